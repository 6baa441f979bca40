// What a screen reader gets from a control beyond what the toolkit gives it:
// a name, the role of a status display with its text, and announcements.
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

// Has a screen reader say text now, without moving the focus.
void Announce(wxWindow *window, const wxString &text);
