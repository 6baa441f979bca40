// What a screen reader gets from a control beyond what the toolkit gives it:
// a name, the role of a status display with its text, a dialog's role and
// instructions, and announcements.
// One file per system: Accessible_gtk.cpp (ATK), Accessible_msw.cpp (MSAA/UIA).
#pragma once
#include <wx/string.h>

class wxWindow;

// The name a screen reader says for the control, whatever it shows.
void SetAccessibleName(wxWindow *control, const wxString &name);

// Marks the window as a status display with the given name.
void SetStatusRole(wxWindow *window, const wxString &name);

// The text a screen reader reads for a status display: its lines, one per line.
void SetStatusText(wxWindow *window, const wxString &text);

// Marks a top-level window as a dialog whose description a reader says with
// its title when it opens: what the user is to do there.
void SetDialogRole(wxWindow *dialog, const wxString &description);

// Has a screen reader say text now, without moving the focus, as an
// announcement (read by the newer readers).
void Announce(wxWindow *window, const wxString &text);

// Marks a control that is never shown as the carrier of notices.
void SetNoticeRole(wxWindow *notice);
// Has a screen reader say text now, without moving the focus, as a
// notification appearing: what readers without announcements (Orca 43)
// speak. notice: a control marked by SetNoticeRole.
void Notify(wxWindow *notice, const wxString &text);
