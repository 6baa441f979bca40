#include "ui/Display.h"

#include <algorithm>

#include <wx/control.h>
#include <wx/dcclient.h>
#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/graphics.h>

#include "platform/language.h"
#include "ui/Accessible.h"
#include "ui/Text.h"

namespace {
// The smallest size the panel steps down to, and the step.
constexpr double kSmallestPoints = 5;
constexpr double kStep = 0.25;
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
    // 8 points; a face wider than the instrument's own (GTK's default one is),
    // or a larger text size of the desktop (150 % as a font DPI of 144),
    // would run "Remain time" into its value at x 70 or one row into the
    // next, so it steps down until every label leaves a gap of a few pixels
    // and a line fits into the closest rows' pitch (14).
    font = wxFont(8, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxString(),
                  wxFONTENCODING_DEFAULT);
    surface->SetFont(font);
    for (double points = 8; points > kSmallestPoints &&
                            (WidestLabel() > LabelRoom() ||
                             surface->GetTextExtent(wxString::FromUTF8("Ag")).GetHeight() > FromDIP(14));
         points -= kStep) {
        font.SetFractionalPointSize(points - kStep);
        surface->SetFont(font);
    }
}

Display::Fitted Display::FitValue(const wxString &value)
{
    Fitted fit;
    fit.text = value;
    fit.font = font;
    const int room = ValueRoom();
    wxCoord width = 0, height = 0;
    surface->GetTextExtent(value, &width, &height, nullptr, nullptr, &fit.font);
    for (double points = fit.font.GetFractionalPointSize(); width > room && points > kSmallestPoints;) {
        points = std::max(kSmallestPoints, points - kStep);
        fit.font.SetFractionalPointSize(points);
        surface->GetTextExtent(value, &width, &height, nullptr, nullptr, &fit.font);
    }
    if (width > room) {
        // Too long even so (a long device path): both ends stay readable.
        surface->SetFont(fit.font);
        fit.text = wxControl::Ellipsize(value, *surface, wxELLIPSIZE_MIDDLE, room);
        surface->GetTextExtent(fit.text, &width, &height, nullptr, nullptr, &fit.font);
        surface->SetFont(font);
    }
    fit.width = width;
    return fit;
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
    DrawValue(dc, portText, 2);
    dc.DrawText(Text("Remain time", "Zeitdauer"), FromDIP(wxPoint(2, 32)));
    DrawValue(dc, timeText, 32);
    dc.DrawText(Text("State", "Status"), FromDIP(wxPoint(2, 47)));
    DrawValue(dc, stateText, 47);
}

// A value in its row, whole: in a smaller size where needed, on the same
// baseline as the row's label.
void Display::DrawValue(wxDC &dc, const wxString &value, int y)
{
    if (value.empty())
        return;
    const Fitted fit = FitValue(value);
    wxCoord height = 0, descent = 0, fitHeight = 0, fitDescent = 0, width = 0;
    dc.GetTextExtent(fit.text, &width, &height, &descent, nullptr, &font);
    dc.GetTextExtent(fit.text, &width, &fitHeight, &fitDescent, nullptr, &fit.font);
    const int lower = (height - descent) - (fitHeight - fitDescent);
    dc.SetFont(fit.font);
    dc.DrawText(fit.text, FromDIP(ValueX), FromDIP(y) + lower);
    dc.SetFont(font);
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
