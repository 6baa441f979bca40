// Windows: each control gets a wxAccessible of its own that answers MSAA (and
// UI Automation through its MSAA proxy) with the name, the role and the text;
// everything else is the system's answer for the window. The window text is left alone, so
// a picture button still draws only its picture.
#include "ui/Accessible.h"

#include <wx/access.h>
#include <wx/window.h>

namespace {

// Answers only what it was given; every other question goes to the system's
// own object for the window (a Button stays a push button, and so on).
class ReaderInfo : public wxAccessible {
public:
    explicit ReaderInfo(wxWindow *window) : wxAccessible(window) {}

    wxAccStatus GetName(int childId, wxString *text) override
    {
        if (childId != wxACC_SELF || name.empty())
            return wxACC_NOT_IMPLEMENTED;
        *text = name;
        return wxACC_OK;
    }
    wxAccStatus GetRole(int childId, wxAccRole *role) override
    {
        if (childId != wxACC_SELF || !status)
            return wxACC_NOT_IMPLEMENTED;
        *role = wxROLE_SYSTEM_STATUSBAR;
        return wxACC_OK;
    }
    wxAccStatus GetValue(int childId, wxString *text) override
    {
        if (childId != wxACC_SELF || !status)
            return wxACC_NOT_IMPLEMENTED;
        *text = lines;
        return wxACC_OK;
    }
    wxAccStatus GetDescription(int childId, wxString *text) override
    {
        if (childId != wxACC_SELF || !status)
            return wxACC_NOT_IMPLEMENTED;
        *text = lines;
        return wxACC_OK;
    }

    wxString name, lines;
    bool status = false;
};

// The window's ReaderInfo. wx makes a default accessible for a window at the
// first question a reader asks; that one is replaced.
ReaderInfo *InfoOf(wxWindow *window)
{
    if (window == nullptr)
        return nullptr;
    ReaderInfo *info = dynamic_cast<ReaderInfo *>(window->GetAccessible());
    if (info == nullptr) {
        info = new ReaderInfo(window);
        window->SetAccessible(info);
    }
    return info;
}

}  // namespace

void SetAccessibleName(wxWindow *control, const wxString &name)
{
    if (ReaderInfo *info = InfoOf(control)) {
        info->name = name;
        wxAccessible::NotifyEvent(wxACC_EVENT_OBJECT_NAMECHANGE, control, wxOBJID_CLIENT, wxACC_SELF);
    }
}

void SetStatusRole(wxWindow *window, const wxString &name)
{
    if (ReaderInfo *info = InfoOf(window)) {
        info->name = name;
        info->status = true;
    }
}

void SetStatusText(wxWindow *window, const wxString &text)
{
    if (ReaderInfo *info = InfoOf(window)) {
        info->lines = text;
        wxAccessible::NotifyEvent(wxACC_EVENT_OBJECT_VALUECHANGE, window, wxOBJID_CLIENT, wxACC_SELF);
    }
}

void Announce(wxWindow *, const wxString &)
{
    // MSAA has no announcement: a reader that follows the status display hears
    // its value change, which SetStatusText raises. UI Automation's own
    // notification event would need a provider of ours; there is none yet.
}
