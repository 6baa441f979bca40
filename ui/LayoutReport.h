// The sizes of the windows as built on this screen, for the scale tests: the
// program writes them instead of running when ORDELINK_LAYOUT_REPORT names a file.
#pragma once
#include <wx/string.h>

class MyFrame;

// Writes the main window's and both dialogs' sizes in physical pixels to the
// file at path; 0 or -1 when the file cannot be written.
int WriteLayoutReport(MyFrame *frame, const wxString &path);
