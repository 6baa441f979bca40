// Windows: MSAA and UI Automation take a push button's name from its window
// text, and so does the status display's; a bitmap button draws only its
// picture, so the text is set on the window itself, not as wx's label.
#include "ui/Accessible.h"

#include <windows.h>
#include <wx/window.h>

void SetAccessibleName(wxWindow *control, const wxString &name)
{
    if (control != nullptr)
        ::SetWindowTextW(static_cast<HWND>(control->GetHandle()), name.wc_str());
}

void SetStatusRole(wxWindow *window, const wxString &name)
{
    SetAccessibleName(window, name);
}

void SetStatusText(wxWindow *window, const wxString &text)
{
    if (window != nullptr)
        ::SetWindowTextW(static_cast<HWND>(window->GetHandle()), text.wc_str());
}

void Announce(wxWindow *window, const wxString &)
{
    // A reader follows a live region's name change; the text is set already.
    if (window != nullptr)
        ::NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, static_cast<HWND>(window->GetHandle()), OBJID_CLIENT,
                         CHILDID_SELF);
}
