#include "ui/dlgScan.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/thread.h>

#include "platform/language.h"
#include "ui/Accessible.h"
#include "ui/DialogLayout.h"
#include "ui/Text.h"

wxBEGIN_EVENT_TABLE(dlgScan, wxDialog)
    EVT_BUTTON(dlgScan::ID_SCAN, dlgScan::OnScan)
    EVT_BUTTON(wxID_CANCEL, dlgScan::OnCancel)
    EVT_THREAD(dlgScan::ID_SCAN, dlgScan::OnScanEnded)
wxEND_EVENT_TABLE()

wxSizer *ScanDialogLayout(wxWindow *window, bool fit, bool install)
{
    // Sizes and borders in device-independent pixels.
    const int border = window->FromDIP(5);
    wxBoxSizer *root = new wxBoxSizer(wxVERTICAL);

    wxStaticText *instruction = new wxStaticText(
        window, dlgScan::ID_INSTRUCTION,
        Text("Link the power meter COM A connector with\na serial port of your pc. Use a standard 1:1\n"
             "serial cable.\nPRESS the SCAN Button and SWITCH ON\nthe power meter for setting the "
             "connection\nautomatically.",
             "Verbinden Sie die Buchse COM A des Geräts\nmit einem seriellen Anschluß Ihres PC's.\n"
             "Benutzen Sie ein serielles 1:1 Standard Kabel.\nDRÜCKEN Sie den SUCHEN Knopf, danach "
             "SCHALTEN\nSie das Gerät ein, um die Verbindung\nautomatisch aufzubauen."),
        wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
    root->Add(instruction, 0, wxGROW | wxALL, window->FromDIP(15));

    // What the search is doing, or what to do after it failed: hidden until Scan.
    wxStaticText *progress = new wxStaticText(window, dlgScan::ID_PROGRESS, wxString());
    progress->Hide();
    root->Add(progress, 0, wxGROW | wxLEFT | wxRIGHT | wxBOTTOM, window->FromDIP(15));

    wxStaticLine *line = new wxStaticLine(window, dlgScan::ID_LINE, wxDefaultPosition,
                                          window->FromDIP(wxSize(270, -1)), wxLI_HORIZONTAL);
    root->Add(line, 0, wxALIGN_CENTER | wxALL, border);

    wxBoxSizer *buttons = new wxBoxSizer(wxHORIZONTAL);
    root->Add(buttons, 0, wxALIGN_CENTER | wxALL, border);

    wxButton *scan = new wxButton(window, dlgScan::ID_SCAN, Text("Scan", "Suchen"));
    scan->SetDefault();
    buttons->Add(scan, 0, wxALIGN_CENTER | wxALL, border);

    wxButton *cancel = new wxButton(window, wxID_CANCEL, Text("Cancel", "Abbrechen"));
    buttons->Add(cancel, 0, wxALIGN_CENTER | wxALL, border);

    if (install)
        InstallDialogLayout(window, root, fit);
    return root;
}

dlgScan::dlgScan(wxWindow *parent, const wxString &title, const wxPoint &pos, const wxSize &size,
                 long, PortInfo *target)
    : wxDialog(parent, wxID_ANY, title, pos, size, wxDEFAULT_DIALOG_STYLE,
               wxString::FromUTF8("dialog")),
      target(target), scanFunction(nullptr)
{
    ScanDialogLayout(this, true, true);
    FindWindow(ID_SCAN)->Disable();
    // A reader says the instructions with the title when the dialog opens:
    // in the window they are the Scan button's label, which a reader skips.
    SetDialogRole(this, FindWindow(ID_INSTRUCTION)->GetLabel());
    // Carries what the search does to readers that know no announcements.
    wxWindow *notice = new wxWindow(this, ID_NOTICE, wxDefaultPosition, wxSize(1, 1));
    notice->Hide();
    SetNoticeRole(notice);
}

dlgScan::~dlgScan()
{
    // The search cannot be interrupted; it ends within its five seconds.
    if (searcher.joinable())
        searcher.join();
}

void dlgScan::SetScanFunction(ScanFunction function)
{
    scanFunction = function;
    FindWindow(ID_SCAN)->Enable();
}

// The text below the instructions, and the same to a screen reader; the
// dialog grows to hold it.
void dlgScan::ShowProgress(const wxString &text)
{
    wxWindow *progress = FindWindow(ID_PROGRESS);
    progress->SetLabel(text);
    progress->Show(!text.empty());
    GetSizer()->SetSizeHints(this);
    Layout();
    Announce(this, text);
    Notify(FindWindow(ID_NOTICE), text);
}

void dlgScan::OnScan(wxCommandEvent &)
{
    if (IsScanning() || scanFunction == nullptr)
        return;
    wxWindow *scan = FindWindow(ID_SCAN);
    scan->Disable();
    FindWindow(wxID_CANCEL)->SetFocus();   // the one thing to do while it listens
    cancelled = false;
    ShowProgress(Text("Listening on com1 to com9:\nswitch the power meter on now.",
                      "Warte auf com1 bis com9:\nschalten Sie das Gerät jetzt ein."));
    // The search blocks for its five seconds: on a thread of its own, so that
    // the dialog keeps answering. Its end comes back as an event.
    const ScanFunction function = scanFunction;
    PortInfo *record = target;
    searcher = std::thread([this, function, record] {
        found.store(function(record) != 0 ? 1 : 0, std::memory_order_release);
        wxQueueEvent(this, new wxThreadEvent(wxEVT_THREAD, ID_SCAN));
    });
}

void dlgScan::OnScanEnded(wxThreadEvent &)
{
    if (!searcher.joinable())
        return;
    searcher.join();
    wxWindow *scan = FindWindow(ID_SCAN);
    scan->Enable();
    const int result = cancelled ? wxID_CANCEL : found.load(std::memory_order_acquire) != 0 ? wxID_OK : 0;
    if (result != 0) {
        // Tests may answer ShowModal through the modal-dialog hook, in which
        // case the dialog is not in a modal loop and only the code is kept.
        if (IsModal())
            EndModal(result);
        else
            SetReturnCode(result);
        return;
    }
    scan->SetLabel(Text("Scan Again", "Suche neu"));
    scan->SetFocus();
    ShowProgress(Text("The power meter was not heard: check that the\n"
                      "cable is on its COM A connector, press Scan Again\n"
                      "and switch the power meter on while it listens.",
                      "Das Gerät war nicht zu hören: prüfen Sie, ob das\n"
                      "Kabel an seiner Buchse COM A steckt, drücken Sie\n"
                      "Suche neu und schalten Sie das Gerät ein,\n"
                      "während die Suche wartet."));
}

// Cancel, Escape or the close box: at once when no search runs, else as soon
// as the search has ended.
void dlgScan::OnCancel(wxCommandEvent &event)
{
    if (!IsScanning()) {
        event.Skip();   // wxDialog ends the dialog with wxID_CANCEL
        return;
    }
    cancelled = true;
    ShowProgress(Text("Cancelled: the search ends in a moment.", "Abgebrochen: die Suche endet gleich."));
}
