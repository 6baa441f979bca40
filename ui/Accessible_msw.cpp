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
    wxAccStatus GetRole(int childId, wxAccRole *answer) override
    {
        if (childId != wxACC_SELF || role == wxROLE_NONE)
            return wxACC_NOT_IMPLEMENTED;
        *answer = role;
        return wxACC_OK;
    }
    wxAccStatus GetValue(int childId, wxString *text) override
    {
        if (childId != wxACC_SELF || role != wxROLE_SYSTEM_STATUSBAR)
            return wxACC_NOT_IMPLEMENTED;
        *text = lines;
        return wxACC_OK;
    }
    wxAccStatus GetDescription(int childId, wxString *text) override
    {
        if (childId != wxACC_SELF || lines.empty())
            return wxACC_NOT_IMPLEMENTED;
        *text = lines;
        return wxACC_OK;
    }

    wxString name;
    wxString lines;   // a status display's rows, or a dialog's instructions
    wxAccRole role = wxROLE_NONE;   // none: the system's answer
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
        info->role = wxROLE_SYSTEM_STATUSBAR;
    }
}

void SetStatusText(wxWindow *window, const wxString &text)
{
    if (ReaderInfo *info = InfoOf(window)) {
        info->lines = text;
        wxAccessible::NotifyEvent(wxACC_EVENT_OBJECT_VALUECHANGE, window, wxOBJID_CLIENT, wxACC_SELF);
    }
}

void SetDialogRole(wxWindow *dialog, const wxString &description)
{
    // A Windows dialog has the dialog role already; its description is the
    // instructions a reader says with the title.
    if (ReaderInfo *info = InfoOf(dialog))
        info->lines = description;
}

void Announce(wxWindow *, const wxString &)
{
    // MSAA has no announcement: a reader that follows the status display hears
    // its value change, which SetStatusText raises, and the load is a real
    // progress bar, whose value changes every reader speaks. UI Automation's
    // own notification event would need a provider of ours; there is none yet.
}

void SetNoticeRole(wxWindow *notice)
{
    if (ReaderInfo *info = InfoOf(notice))
        info->role = wxROLE_SYSTEM_ALERT;
}

void Notify(wxWindow *notice, const wxString &text)
{
    // MSAA's alert event: NVDA and Narrator read the alert's name.
    if (ReaderInfo *info = InfoOf(notice)) {
        info->name = text;
        wxAccessible::NotifyEvent(wxACC_EVENT_SYSTEM_ALERT, notice, wxOBJID_CLIENT, wxACC_SELF);
    }
}
