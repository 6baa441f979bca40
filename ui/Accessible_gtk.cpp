// GTK: the names, the role and the text go to the widget's ATK object; the
// accessibility bridge hands them to AT-SPI.
#include "ui/Accessible.h"

#include <gtk/gtk.h>
#include <wx/window.h>

namespace {

AtkObject *AccessibleOf(wxWindow *window)
{
    if (window == nullptr)
        return nullptr;
    GtkWidget *widget = window->GetHandle();
    return widget == nullptr ? nullptr : gtk_widget_get_accessible(widget);
}

}  // namespace

void SetAccessibleName(wxWindow *control, const wxString &name)
{
    if (AtkObject *object = AccessibleOf(control))
        atk_object_set_name(object, name.utf8_str());
}

void SetStatusRole(wxWindow *window, const wxString &name)
{
    if (AtkObject *object = AccessibleOf(window)) {
        atk_object_set_role(object, ATK_ROLE_STATUSBAR);
        atk_object_set_name(object, name.utf8_str());
    }
}

void SetStatusText(wxWindow *window, const wxString &text)
{
    if (AtkObject *object = AccessibleOf(window))
        atk_object_set_description(object, text.utf8_str());
}

void Announce(wxWindow *window, const wxString &text)
{
    // ATK 2.46's announcement signal; the bridge sends it as object:announcement.
    if (AtkObject *object = AccessibleOf(window))
        g_signal_emit_by_name(object, "announcement", static_cast<const char *>(text.utf8_str()));
}

void SetDialogRole(wxWindow *dialog, const wxString &description)
{
    // GTK gives a dialog window the frame role, for which a reader says only
    // the title.
    if (AtkObject *object = AccessibleOf(dialog)) {
        atk_object_set_role(object, ATK_ROLE_DIALOG);
        atk_object_set_description(object, description.utf8_str());
    }
}

void SetNoticeRole(wxWindow *notice)
{
    if (AtkObject *object = AccessibleOf(notice))
        atk_object_set_role(object, ATK_ROLE_NOTIFICATION);
}

void Notify(wxWindow *notice, const wxString &text)
{
    // A reader speaks a notification when it becomes showing: its name. The
    // control itself stays hidden; only its accessible object tells.
    if (AtkObject *object = AccessibleOf(notice)) {
        atk_object_set_name(object, text.utf8_str());
        atk_object_notify_state_change(object, ATK_STATE_SHOWING, FALSE);
        atk_object_notify_state_change(object, ATK_STATE_SHOWING, TRUE);
    }
}
