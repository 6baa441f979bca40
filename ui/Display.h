// The instrument-like status panel: port, load bar, remaining time, state.
#pragma once
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/panel.h>
#include <wx/string.h>

// Which changes of the panel a screen reader hears: each new state text, and
// the load at each further tenth, never every percent.
class StatusAnnouncer {
public:
    // What to announce for the panel's current state text and load, or an
    // empty text; loadLabel is the load row's label.
    wxString Next(const wxString &state, int percent, const wxString &loadLabel);

private:
    wxString lastState;
    int lastTenth = 0;
};

class Display : public wxPanel {
public:
    Display(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size,
            const wxString &portText, const wxString &timeText, const wxString &stateText,
            const int &loadPercent);
    ~Display() override;

    // Composes the picture from the current values without touching the screen
    // and returns a copy of it (the paint handler copies the same picture).
    wxBitmap Compose();

    // The four rows as a screen reader reads them, one line each.
    wxString Lines() const;
    // Hands the current rows to a screen reader and announces what changed;
    // the owner calls it after changing the values. The rows go out when any
    // row but the load changed, or the load reached another tenth: each
    // change is an event that a reader must take in, and one every percent
    // floods an older reader's queue until it drops what it should say.
    void UpdateReader();
    // The rows as last handed to a screen reader.
    const wxString &ReaderLines() const { return readerLines; }

    // The panel takes no focus: a screen reader reads it as the window's status
    // display, and Tab goes from button to button.
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

    // The height of a line of the panel's text in physical pixels.
    int TextHeight();

    // How a value (port, remaining time, state) is drawn right of x 70: in
    // the panel's font, or in a smaller one where it would not fit whole
    // into the room up to the picture's right edge. Only a text too long even
    // at the smallest size is shortened, in its middle. Widths are in the
    // surface's units, as the room.
    struct Fitted {
        wxString text;   // as drawn: the value itself unless shortened
        wxFont font;
        int width = 0;
    };
    Fitted FitValue(const wxString &value);
    int ValueRoom() const { return FromDIP(Width - ValueX - 2); }
    // The widest label and the room for the labels, in the surface's units.
    int LabelWidth() { return WidestLabel(); }
    int LabelRoom() const { return FromDIP(ValueX - 2 - 4); }

    // The picture's size in device-independent pixels.
    static constexpr int Width = 230;
    static constexpr int Height = 70;
    static constexpr int ValueX = 70;   // where the values begin

private:
    void OnPaint(wxPaintEvent &event);
    void OnDpiChanged(wxDPIChangedEvent &event);
    void Rescale();
    void DrawFields(wxDC &dc);
    void DrawLoad(wxDC &dc, int percent);
    void DrawValue(wxDC &dc, const wxString &value, int y);
    int WidestLabel();
    // The rows as Lines() gives them, with the load at percent.
    wxString RowsAt(int percent) const;

    const wxString &portText;
    const wxString &stateText;
    const wxString &timeText;
    const int &loadPercent;
    wxMemoryDC *surface;
    wxBitmap *image;
    wxFont font;        // the panel's font at the current scale
    double scale = 0;   // the window's DPI scale the image was made for
    wxString readerLines;   // the rows as last handed to a screen reader
    wxString readerKey;     // the same with the load in tenths
    // Never shown: each carries a new state text to a reader, in turn, so
    // that states in quick succession reach it each with its own text.
    wxWindow *notices[4];
    int nextNotice = 0;
    StatusAnnouncer announcer;

    wxDECLARE_EVENT_TABLE();
};
