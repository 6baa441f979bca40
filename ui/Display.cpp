#include "ui/Display.h"

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/graphics.h>

#include "platform/language.h"
#include "ui/Accessible.h"

namespace {
wxString Text(const char *english, const char *german)
{
    return wxString::FromUTF8(ChooseText(english, german));
}
}  // namespace

wxBEGIN_EVENT_TABLE(Display, wxPanel)
    EVT_PAINT(Display::OnPaint)
    EVT_DPI_CHANGED(Display::OnDpiChanged)
wxEND_EVENT_TABLE()

Display::Display(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size,
                 const wxString &portText, const wxString &timeText, const wxString &stateText,
                 const int &loadPercent)
    : wxPanel(parent, id, pos, size, wxTAB_TRAVERSAL | wxNO_BORDER, wxString::FromUTF8("panel")),
      portText(portText), stateText(stateText), timeText(timeText), loadPercent(loadPercent)
{
    SetBackgroundColour(wxColour(0, 0, 0));
    surface = new wxMemoryDC();
    image = new wxBitmap();
    Rescale();
    // Drawn by hand, so its rows reach a screen reader as the status display's text.
    SetStatusRole(this, Text("Status display", "Statusanzeige"));
    for (wxWindow *&notice : notices) {
        notice = new wxWindow(this, wxID_ANY, wxDefaultPosition, wxSize(1, 1));
        notice->Hide();
        SetNoticeRole(notice);
    }
    UpdateReader();
}

wxString StatusAnnouncer::Next(const wxString &state, int percent, const wxString &loadLabel)
{
    const int tenth = percent / 10;
    if (state != lastState) {
        lastState = state;
        lastTenth = tenth;
        return state;
    }
    if (tenth < lastTenth)   // a new run begins at 0 %
        lastTenth = tenth;
    if (tenth <= lastTenth)
        return wxString();
    lastTenth = tenth;
    return wxString::Format(wxString::FromUTF8("%s %i%%"), loadLabel, tenth * 10);
}

wxString Display::Lines() const
{
    return RowsAt(loadPercent);
}

wxString Display::RowsAt(int percent) const
{
    const wxString row = wxString::FromUTF8("%s: %s\n");
    return wxString::Format(row, Text("Port", "Anschluss"), portText) +
           wxString::Format(wxString::FromUTF8("%s: %i%%\n"), Text("Load", "Geladen"), percent) +
           wxString::Format(row, Text("Remain time", "Zeitdauer"), timeText) +
           wxString::Format(wxString::FromUTF8("%s: %s"), Text("State", "Status"), stateText);
}

void Display::UpdateReader()
{
    const wxString key = RowsAt(loadPercent / 10 * 10);
    if (key != readerKey) {
        readerKey = key;
        readerLines = Lines();
        SetStatusText(this, readerLines);
    }
    const wxString news = announcer.Next(stateText, loadPercent, Text("Load", "Geladen"));
    if (news.empty())
        return;
    Announce(this, news);
    // Readers without announcements hear the state as a notification; the
    // load they follow on the window's progress bar.
    if (news == stateText) {
        Notify(notices[nextNotice], news);
        nextNotice = (nextNotice + 1) % 4;
    }
}

// The image has the picture's size times the window's DPI scale in pixels, and
// that scale, so that the surface scales the font with it: its coordinates are
// the window's own (device-independent on GTK, physical on Windows).
void Display::Rescale()
{
    scale = GetDPIScaleFactor();
    surface->SelectObject(wxNullBitmap);
    image->CreateWithDIPSize(wxSize(Width, Height), scale);
    surface->SelectObject(*image);
    // Square pixels at the bar's edges, as an instrument display has them.
    if (wxGraphicsContext *context = surface->GetGraphicsContext())
        context->SetAntialiasMode(wxANTIALIAS_NONE);
    // 8 points; a face wider than the instrument's own (GTK's default one is)
    // would run "Remain time" into its value at x 70, so it steps down until
    // every label leaves a gap of a few pixels.
    wxFont font(8, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxString(),
                wxFONTENCODING_DEFAULT);
    surface->SetFont(font);
    for (double points = 8; points > 6 && WidestLabel() > FromDIP(70 - 2 - 4); points -= 0.25) {
        font.SetFractionalPointSize(points - 0.25);
        surface->SetFont(font);
    }
}

void Display::OnDpiChanged(wxDPIChangedEvent &event)
{
    Rescale();
    Refresh(false);
    event.Skip();
}

int Display::WidestLabel()
{
    int widest = 0;
    for (const wxString &label : {Text("Port", "Anschluss"), Text("Load", "Geladen"),
                                  Text("Remain time", "Zeitdauer"), Text("State", "Status")})
        widest = std::max(widest, surface->GetTextExtent(label).GetWidth());
    return widest;
}

Display::~Display()
{
    surface->SelectObject(wxNullBitmap);
    delete surface;
    delete image;
}

wxBitmap Display::Compose()
{
    if (scale != GetDPIScaleFactor())
        Rescale();
    DrawFields(*surface);
    DrawLoad(*surface, loadPercent);
    // A block copy, as the paint handler makes: GetAsBitmap of a cairo memory
    // DC may hand back parts of an earlier picture.
    wxBitmap copy;
    copy.CreateWithDIPSize(wxSize(Width, Height), image->GetScaleFactor());
    wxMemoryDC target(copy);
    target.Blit(0, 0, FromDIP(Width), FromDIP(Height), surface, 0, 0, wxCOPY, false);
    target.SelectObject(wxNullBitmap);
    return copy;
}

int Display::TextHeight()
{
    return ToPhys(surface->GetTextExtent(wxString::FromUTF8("Ag")).GetHeight());
}

void Display::OnPaint(wxPaintEvent &)
{
    // GTK sends no DPI event when the window moves to a screen of another scale.
    if (scale != GetDPIScaleFactor())
        Rescale();
    DrawFields(*surface);
    DrawLoad(*surface, loadPercent);
    wxPaintDC dc(this);
    dc.Blit(0, 0, FromDIP(Width), FromDIP(Height), surface, 0, 0, wxCOPY, false);
}

void Display::DrawFields(wxDC &dc)
{
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    dc.SetTextForeground(wxTheColourDatabase->Find(wxString::FromUTF8("GREEN")));
    dc.DrawText(Text("Port", "Anschluss"), FromDIP(wxPoint(2, 2)));
    dc.DrawText(portText, FromDIP(wxPoint(70, 2)));
    dc.DrawText(Text("Remain time", "Zeitdauer"), FromDIP(wxPoint(2, 32)));
    dc.DrawText(timeText, FromDIP(wxPoint(70, 32)));
    dc.DrawText(Text("State", "Status"), FromDIP(wxPoint(2, 47)));
    dc.DrawText(stateText, FromDIP(wxPoint(70, 47)));
}

void Display::DrawLoad(wxDC &dc, int percent)
{
    wxString load = wxString::Format(wxString::FromUTF8("%i%%"), percent);
    // Each part's edges are the scaled edges, so that both parts together are
    // the whole bar at any scale, without a gap or an overlap.
    const int left = FromDIP(70), split = FromDIP(70 + percent), right = FromDIP(170);
    const int top = FromDIP(19), height = FromDIP(10);
    dc.SetPen(*wxGREEN_PEN);
    dc.SetBrush(*wxGREEN_BRUSH);
    dc.DrawText(Text("Load", "Geladen"), FromDIP(wxPoint(2, 18)));
    dc.DrawText(load, FromDIP(wxPoint(180, 18)));
    dc.DrawRectangle(left, top, split - left, height);
    dc.SetPen(*wxRED_PEN);
    dc.SetBrush(*wxRED_BRUSH);
    dc.DrawRectangle(split, top, right - split, height);
}
