#include "ui/dlgScan.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "platform/language.h"
#include "ui/DialogLayout.h"

namespace {
wxString Text(const char *english, const char *german)
{
    return wxString::FromUTF8(ChooseText(english, german));
}
}  // namespace

wxBEGIN_EVENT_TABLE(dlgScan, wxDialog)
    EVT_BUTTON(dlgScan::ID_SCAN, dlgScan::OnScan)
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
}

dlgScan::~dlgScan() = default;

void dlgScan::SetScanFunction(ScanFunction function)
{
    scanFunction = function;
    FindWindow(ID_SCAN)->Enable();
}

void dlgScan::OnScan(wxCommandEvent &)
{
    wxWindow *scan = FindWindow(ID_SCAN);
    scan->Disable();
    if (scanFunction != nullptr && scanFunction(target) != 0) {
        // Tests may answer ShowModal through the modal-dialog hook, in which
        // case the dialog is not in a modal loop and only the code is kept.
        if (IsModal())
            EndModal(wxID_OK);
        else
            SetReturnCode(wxID_OK);
    } else {
        scan->SetLabel(Text("Scan Again", "Suche neu"));
    }
    scan->Enable();
}
