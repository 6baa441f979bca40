#include "ui/dlgSettings.h"

#include <cstdlib>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "engine/instrument.h"
#include "ui/DialogLayout.h"

wxBEGIN_EVENT_TABLE(dlgSettings, wxDialog)
    EVT_CHOICE(dlgSettings::ID_RATE, dlgSettings::OnChoice)
wxEND_EVENT_TABLE()

wxSizer *SettingsDialogLayout(wxWindow *window, bool fit, bool install)
{
    // Sizes and borders in device-independent pixels.
    const int border = window->FromDIP(5);
    wxBoxSizer *root = new wxBoxSizer(wxVERTICAL);

    wxBoxSizer *rateRow = new wxBoxSizer(wxHORIZONTAL);
    root->Add(rateRow, 0, wxALIGN_CENTER | wxALL, border);
    wxStaticText *label = new wxStaticText(window, dlgSettings::ID_LABEL,
                                           wxString::FromUTF8("transfer rate"));
    rateRow->Add(label, 0, wxALIGN_CENTER | wxALL, border);
    wxArrayString rates;
    for (const OfferedRate &offered : kOfferedRates)
        rates.Add(wxString::FromUTF8(offered.text));
    wxChoice *choice = new wxChoice(window, dlgSettings::ID_RATE, wxDefaultPosition,
                                    window->FromDIP(wxSize(100, -1)), rates);
    rateRow->Add(choice, 0, wxALIGN_CENTER | wxALL, border);

    // Contributes only its border: space between the rate and the buttons.
    wxBoxSizer *emptyRow = new wxBoxSizer(wxHORIZONTAL);
    root->Add(emptyRow, 0, wxALL, border);

    wxBoxSizer *buttonRow = new wxBoxSizer(wxHORIZONTAL);
    root->Add(buttonRow, 0, wxALIGN_CENTER | wxALL, border);
    wxButton *ok = new wxButton(window, wxID_OK, wxString::FromUTF8("OK"));
    ok->SetDefault();
    buttonRow->Add(ok, 0, wxALIGN_CENTER | wxALL, border);
    wxButton *cancel = new wxButton(window, wxID_CANCEL, wxString::FromUTF8("Cancel"));
    buttonRow->Add(cancel, 0, wxALIGN_CENTER | wxALL, border);

    if (install)
        InstallDialogLayout(window, root, fit);
    return root;
}

dlgSettings::dlgSettings(wxWindow *parent, const wxString &title, const wxPoint &pos,
                         const wxSize &size, long)
    : wxDialog(parent, wxID_ANY, title, pos, size, wxDEFAULT_DIALOG_STYLE,
               wxString::FromUTF8("dialog"))
{
    SettingsDialogLayout(this, true, true);
}

dlgSettings::~dlgSettings() = default;

void dlgSettings::SetRate(int r)
{
    rate = r;
    wxString text = wxString::Format(wxString::FromUTF8("%li"), static_cast<long>(r));
    wxChoice *choice = static_cast<wxChoice *>(FindWindow(ID_RATE));
    choice->SetStringSelection(text);   // no match: the selection stays
}

void dlgSettings::OnChoice(wxCommandEvent &event)
{
    rate = std::atoi(event.GetString().utf8_str());
}
