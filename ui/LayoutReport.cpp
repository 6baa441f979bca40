#include "ui/LayoutReport.h"

#include <algorithm>

#include <wx/bmpbuttn.h>
#include <wx/choice.h>
#include <wx/ffile.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/tokenzr.h>

#include "engine/portinfo.h"
#include "ui/Display.h"
#include "ui/MyFrame.h"
#include "ui/dlgScan.h"
#include "ui/dlgSettings.h"

namespace {

// The size a control's content needs in physical pixels: its picture, its
// widest entry, or its label line by line; 0 x 0 for a control with none.
wxSize ContentSize(wxWindow *control)
{
    wxSize need;
    if (auto *picture = dynamic_cast<wxBitmapButton *>(control)) {
        // The picture of this screen's scale, as large as the button shows it.
        wxBitmap shown = picture->GetBitmap();
        if (shown.IsOk())
            need = shown.GetLogicalSize();
    } else if (auto *choice = dynamic_cast<wxChoice *>(control)) {
        for (const wxString &entry : choice->GetStrings()) {
            wxSize extent = control->GetTextExtent(entry);
            need.x = std::max(need.x, extent.x);
            need.y = std::max(need.y, extent.y);
        }
    } else if (dynamic_cast<wxButton *>(control) || dynamic_cast<wxStaticText *>(control)) {
        for (const wxString &line : wxStringTokenize(control->GetLabel(), wxString::FromUTF8("\n"),
                                                     wxTOKEN_RET_EMPTY_ALL)) {
            wxSize extent = control->GetTextExtent(line);
            need.x = std::max(need.x, extent.x);
            need.y += extent.y;
        }
    }
    return control->ToPhys(need);
}

// One line a control: "control OWNER ID CLASS WIDTH HEIGHT NEEDWIDTH NEEDHEIGHT".
void WriteControls(wxFFile &out, const char *owner, wxWindow *parent)
{
    for (wxWindow *child : parent->GetChildren()) {
        wxSize size = child->ToPhys(child->GetSize());
        wxSize need = ContentSize(child);
        out.Write(wxString::Format(wxString::FromUTF8("control %s %d %s %d %d %d %d\n"), owner,
                                   child->GetId(), child->GetClassInfo()->GetClassName(), size.x,
                                   size.y, need.x, need.y));
    }
}

}  // namespace

int WriteLayoutReport(MyFrame *frame, const wxString &path)
{
    wxFFile out;
    {
        wxLogNull quiet;   // the caller reports a failure; no message box
        if (!out.Open(path, "w"))
            return -1;
    }
    Display *display = frame->GetDisplay();
    wxSize client = frame->ToPhys(frame->GetClientSize());
    wxBitmap picture = display->Compose();
    out.Write(wxString::Format(wxString::FromUTF8("scale %g\n"), frame->GetDPIScaleFactor()));
    out.Write(wxString::Format(wxString::FromUTF8("client %d %d\n"), client.x, client.y));
    out.Write(wxString::Format(wxString::FromUTF8("picture %d %d\n"), picture.GetWidth(),
                               picture.GetHeight()));
    out.Write(wxString::Format(wxString::FromUTF8("text %d\n"), display->TextHeight()));
    WriteControls(out, "main", frame);

    PortInfo info{};
    dlgScan scan(frame, wxString::FromUTF8("autoscan powermeter"), wxDefaultPosition,
                 frame->FromDIP(wxSize(200, 150)), wxDEFAULT_DIALOG_STYLE, &info);
    WriteControls(out, "scan", &scan);
    dlgSettings settings(frame, wxString::FromUTF8("transfer settings"), wxDefaultPosition,
                         frame->FromDIP(wxSize(200, 150)), wxDEFAULT_DIALOG_STYLE);
    WriteControls(out, "settings", &settings);
    return out.Close() ? 0 : -1;
}
