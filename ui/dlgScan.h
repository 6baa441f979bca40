// The modal dialog that guides the user through the search for the instrument.
#pragma once
#include <atomic>
#include <thread>

#include <wx/dialog.h>

#include "engine/portinfo.h"

class wxSizer;
class wxThreadEvent;

// Builds the dialog's controls as children of window and returns the root sizer;
// install makes it the window's sizer, fit then sizes the window to it.
wxSizer *ScanDialogLayout(wxWindow *window, bool fit, bool install);

class dlgScan : public wxDialog {
public:
    enum { ID_SCAN = 1, ID_INSTRUCTION = 10000, ID_LINE = 10001, ID_PROGRESS = 10002, ID_NOTICE = 10003 };

    dlgScan(wxWindow *parent, const wxString &title, const wxPoint &pos, const wxSize &size,
            long style, PortInfo *target);
    // Waits for a search still under way.
    ~dlgScan() override;

    void SetScanFunction(ScanFunction function);
    // Starts the search on a thread of its own; the dialog stays answering
    // (Cancel, a screen reader) and shows that it listens.
    void OnScan(wxCommandEvent &event);
    // True from Scan until the search's end has been handled.
    bool IsScanning() const { return searcher.joinable(); }

private:
    void OnScanEnded(wxThreadEvent &event);
    void OnCancel(wxCommandEvent &event);
    void ShowProgress(const wxString &text);

    PortInfo *target;
    ScanFunction scanFunction;
    std::thread searcher;           // the running search, if any
    std::atomic<int> found{0};      // the search's result, published before its end event
    bool cancelled = false;         // Cancel during a search: the dialog ends after it

    wxDECLARE_EVENT_TABLE();
};
