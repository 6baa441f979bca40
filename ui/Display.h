// The instrument-like status panel: port, load bar, remaining time, state.
#pragma once
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/panel.h>
#include <wx/string.h>

class Display : public wxPanel {
public:
    Display(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size,
            const wxString &portText, const wxString &timeText, const wxString &stateText,
            const int &loadPercent);
    ~Display() override;

    // Composes the picture from the current values without touching the screen
    // and returns a copy of it (the paint handler copies the same picture).
    wxBitmap Compose();

    // The height of a line of the panel's text in physical pixels.
    int TextHeight();

    // The picture's size in device-independent pixels.
    static constexpr int Width = 230;
    static constexpr int Height = 70;

private:
    void OnPaint(wxPaintEvent &event);
    void OnDpiChanged(wxDPIChangedEvent &event);
    void Rescale();
    void DrawFields(wxDC &dc);
    void DrawLoad(wxDC &dc, int percent);
    int WidestLabel();

    const wxString &portText;
    const wxString &stateText;
    const wxString &timeText;
    const int &loadPercent;
    wxMemoryDC *surface;
    wxBitmap *image;
    double scale = 0;   // the window's DPI scale the image was made for

    wxDECLARE_EVENT_TABLE();
};
