#include "ui/Display.h"

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/graphics.h>

#include "app/language.h"

namespace {
wxString Text(const char *english, const char *german)
{
    return wxString::FromUTF8(ChooseText(english, german));
}
}  // namespace

wxBEGIN_EVENT_TABLE(Display, wxPanel)
    EVT_PAINT(Display::OnPaint)
wxEND_EVENT_TABLE()

Display::Display(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size,
                 const wxString &portText, const wxString &timeText, const wxString &stateText,
                 const int &loadPercent)
    : wxPanel(parent, id, pos, size, wxTAB_TRAVERSAL | wxNO_BORDER, wxString::FromUTF8("panel")),
      portText(portText), stateText(stateText), timeText(timeText), loadPercent(loadPercent)
{
    SetBackgroundColour(wxColour(0, 0, 0));
    surface = new wxMemoryDC();
    image = new wxBitmap(Width, Height);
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
    for (double points = 8; points > 6 && WidestLabel() > 70 - 2 - 4; points -= 0.25) {
        font.SetFractionalPointSize(points - 0.25);
        surface->SetFont(font);
    }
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
    DrawFields(*surface);
    DrawLoad(*surface, loadPercent);
    // A block copy, as the paint handler makes: GetAsBitmap of a cairo memory
    // DC may hand back parts of an earlier picture.
    wxBitmap copy(Width, Height);
    wxMemoryDC target(copy);
    target.Blit(0, 0, Width, Height, surface, 0, 0, wxCOPY, false);
    target.SelectObject(wxNullBitmap);
    return copy;
}

void Display::OnPaint(wxPaintEvent &)
{
    DrawFields(*surface);
    DrawLoad(*surface, loadPercent);
    wxPaintDC dc(this);
    dc.Blit(0, 0, Width, Height, surface, 0, 0, wxCOPY, false);
}

void Display::DrawFields(wxDC &dc)
{
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    dc.SetTextForeground(wxTheColourDatabase->Find(wxString::FromUTF8("GREEN")));
    dc.DrawText(Text("Port", "Anschluss"), 2, 2);
    dc.DrawText(portText, 70, 2);
    dc.DrawText(Text("Remain time", "Zeitdauer"), 2, 32);
    dc.DrawText(timeText, 70, 32);
    dc.DrawText(Text("State", "Status"), 2, 47);
    dc.DrawText(stateText, 70, 47);
}

void Display::DrawLoad(wxDC &dc, int percent)
{
    wxString load = wxString::Format(wxString::FromUTF8("%i%%"), percent);
    dc.SetPen(*wxGREEN_PEN);
    dc.SetBrush(*wxGREEN_BRUSH);
    dc.DrawText(Text("Load", "Geladen"), 2, 18);
    dc.DrawText(load, 180, 18);
    dc.DrawRectangle(70, 19, percent, 10);
    dc.SetPen(*wxRED_PEN);
    dc.SetBrush(*wxRED_BRUSH);
    dc.DrawRectangle(70 + percent, 19, 100 - percent, 10);
}
