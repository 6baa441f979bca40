// The modal dialog that chooses the highest transfer rate.
#pragma once
#include <wx/dialog.h>

class wxSizer;

// Builds the dialog's controls as children of window and returns the root sizer;
// install makes it the window's sizer, fit then sizes the window to it.
wxSizer *SettingsDialogLayout(wxWindow *window, bool fit, bool install);

class dlgSettings : public wxDialog {
public:
    enum { ID_LABEL = 1, ID_RATE = 10000 };

    dlgSettings(wxWindow *parent, const wxString &title, const wxPoint &pos, const wxSize &size,
                long style);
    ~dlgSettings() override;

    void SetRate(int rate);
    int GetRate() const { return rate; }
    void OnChoice(wxCommandEvent &event);

private:
    int rate = 0;

    wxDECLARE_EVENT_TABLE();
};
