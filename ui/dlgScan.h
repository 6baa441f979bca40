// The modal dialog that guides the user through the search for the instrument.
#pragma once
#include <wx/dialog.h>

#include "engine/portinfo.h"

class wxSizer;

// Builds the dialog's controls as children of window and returns the root sizer;
// install makes it the window's sizer, fit then sizes the window to it.
wxSizer *ScanDialogLayout(wxWindow *window, bool fit, bool install);

class dlgScan : public wxDialog {
public:
    enum { ID_SCAN = 1, ID_INSTRUCTION = 10000, ID_LINE = 10001 };

    dlgScan(wxWindow *parent, const wxString &title, const wxPoint &pos, const wxSize &size,
            long style, PortInfo *target);
    ~dlgScan() override;

    void SetScanFunction(ScanFunction function);
    void OnScan(wxCommandEvent &event);

private:
    PortInfo *target;
    ScanFunction scanFunction;

    wxDECLARE_EVENT_TABLE();
};
