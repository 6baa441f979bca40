// What the dialogs' layout functions do with their root sizer once it is built.
#pragma once
#include <wx/sizer.h>
#include <wx/window.h>

// Makes root the window's sizer with automatic layout; with fit, the window
// takes the size its contents need and cannot be made smaller.
inline void InstallDialogLayout(wxWindow *window, wxSizer *root, bool fit)
{
    window->SetSizer(root);
    window->SetAutoLayout(true);
    if (fit) {
        root->Fit(window);
        root->SetSizeHints(window);
    }
}
