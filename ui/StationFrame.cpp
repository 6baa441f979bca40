// The station window: the header, the label field and a tile per port. The
// station runs on a thread of its own; what it tells reaches the window on
// the GUI thread (the Post calls), and the window asks it only to stop and
// to take a label.
#include "ui/StationFrame.h"

#include <algorithm>
#include <cmath>

#include <wx/dcclient.h>
#include <wx/accel.h>
#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "platform/trace.h"
#include "ui/Accessible.h"
#include "ui/Text.h"

namespace {

wxString U(const std::string &text) { return wxString::FromUTF8(text); }

// The result's colour; the words beside it say the same. A port to check
// keeps its result's colour and gets a dark frame.
wxColour GroundOf(TileResult result)
{
    switch (result) {
    case TileResult::RUNNING:
        return wxColour(200, 220, 255);
    case TileResult::OK:
        return wxColour(170, 230, 170);
    case TileResult::FAILED:
        return wxColour(250, 185, 185);
    case TileResult::NONE:
        break;
    }
    return wxColour(228, 228, 228);
}

constexpr int kBorder = 6;   // inside a tile, device-independent pixels
constexpr int kTileWidth = 240;

}  // namespace

// ---- a tile ----

StationTilePanel::StationTilePanel(wxWindow *parent, int width, std::function<void(const wxString &)> say,
                                   std::function<void(wxKeyEvent &)> typed)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS | wxBORDER_NONE),
      width(width), say(std::move(say)), typed(std::move(typed))
{
    wxBoxSizer *lines = new wxBoxSizer(wxVERTICAL);
    auto add = [&](bool bold) {
        wxStaticText *line = new wxStaticText(this, wxID_ANY, wxString());
        line->SetForegroundColour(*wxBLACK);
        if (bold) {
            wxFont font = line->GetFont();
            font.SetWeight(wxFONTWEIGHT_BOLD);
            line->SetFont(font);
        }
        lines->Add(line, 0, wxLEFT | wxRIGHT | wxTOP, FromDIP(kBorder / 2));
        return line;
    };
    head = add(true);
    advice = add(true);
    result = add(true);
    step = add(false);
    resent = add(false);
    port = add(false);
    wxBoxSizer *outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(lines, 1, wxALL | wxEXPAND, FromDIP(kBorder / 2));
    SetSizer(outer);
    SetMinSize(wxSize(Room() + 2 * FromDIP(kBorder), -1));
    Bind(wxEVT_PAINT, &StationTilePanel::OnPaint, this);
    Bind(wxEVT_SET_FOCUS, &StationTilePanel::OnFocus, this);
    Bind(wxEVT_KILL_FOCUS, &StationTilePanel::OnFocus, this);
    Bind(wxEVT_CHAR, &StationTilePanel::OnChar, this);
    Bind(wxEVT_DPI_CHANGED, &StationTilePanel::OnDpiChanged, this);
    SetStatusRole(this, wxString());
    Present(tile);
}

// The width the lines wrap at: the tile's, and wider where the text is
// larger than the screen's scale (a desktop's text size of 150 %), so that a
// line holds as many words at every text size.
int StationTilePanel::Room() const
{
    return std::max(FromDIP(width - 2 * kBorder), 30 * GetCharWidth());
}

// Each line wraps at the tile's width: a long German text takes two lines
// instead of being cut.
void StationTilePanel::SetLine(wxStaticText *line, const std::string &text)
{
    const wxString label = U(text);
    line->SetLabel(label);
    line->Wrap(Room());
    line->Show(!text.empty());   // no gap where a tile has nothing to say
}

void StationTilePanel::Present(const StationTile &shown)
{
    tile = shown;
    const TileTexts texts = TextsOf(tile);
    SetLine(head, texts.head);
    SetLine(advice, texts.advice);
    SetLine(result, texts.result);
    SetLine(step, texts.step);
    SetLine(resent, texts.resent);
    // A port's path has no blanks to wrap at: shortened in its middle, whole in its tool tip.
    port->SetLabel(wxControl::Ellipsize(U(texts.port), wxClientDC(port), wxELLIPSIZE_MIDDLE,
                                        Room()));
    port->SetToolTip(U(texts.port));
    port->Show(!texts.port.empty());
    SetBackgroundColour(GroundOf(ResultOf(tile)));
    SetAccessibleName(this, U(texts.head));
    SetStatusText(this, U(ReaderText(tile)));
    // A reader hears a unit's start and end and what the operator must do, once each.
    std::string news;
    if (ResultOf(tile) != TileResult::NONE)
        news = texts.result;   // a unit heard ("running"), and its end
    if (!texts.advice.empty())
        news += (news.empty() ? "" : ", ") + texts.advice;
    if (news != spoken) {
        spoken = news;
        if (!news.empty() && say)
            say(U(tile.position + ": " + news));
    }
    Layout();
    Refresh();
}

wxString StationTilePanel::ShownLines() const
{
    wxString out;
    for (const wxStaticText *line : LineControls()) {
        if (!line->IsShown())
            continue;
        wxString text = line->GetLabel();
        text.Replace(wxString::FromUTF8("\n"), wxString::FromUTF8(" "));
        if (text.empty())
            continue;
        if (!out.empty())
            out += wxString::FromUTF8("\n");
        out += text;
    }
    return out;
}

std::vector<wxStaticText *> StationTilePanel::LineControls() const
{
    return {head, advice, result, step, resent, port};
}

void StationTilePanel::OnPaint(wxPaintEvent &)
{
    wxPaintDC dc(this);
    // The frame says where the keyboard is; a port to check has a dark one.
    const bool focused = HasFocus();
    if (!focused && !tile.checkPort)
        return;
    const int thick = FromDIP(focused ? 3 : 2);
    dc.SetPen(wxPen(focused ? wxColour(0, 0, 0) : wxColour(160, 0, 0), thick));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    const wxSize size = GetClientSize();
    dc.DrawRectangle(thick / 2, thick / 2, size.x - thick + 1, size.y - thick + 1);
}

void StationTilePanel::OnFocus(wxFocusEvent &event)
{
    Refresh();
    event.Skip();
}

void StationTilePanel::OnChar(wxKeyEvent &event)
{
    // Tab moves on; what a scanner types belongs to the label field.
    if (event.GetKeyCode() == WXK_TAB || !typed) {
        event.Skip();
        return;
    }
    typed(event);
}

void StationTilePanel::OnDpiChanged(wxDPIChangedEvent &event)
{
    SetMinSize(wxSize(Room() + 2 * FromDIP(kBorder), -1));
    Present(tile);
    event.Skip();
}

// ---- the window ----

wxBEGIN_EVENT_TABLE(StationFrame, wxFrame)
    EVT_CLOSE(StationFrame::OnClose)
    EVT_MENU(wxID_EXIT, StationFrame::OnQuitKey)
    EVT_TEXT_ENTER(StationFrame::ID_LABEL, StationFrame::OnLabelEnter)
    EVT_DPI_CHANGED(StationFrame::OnDpiChanged)
wxEND_EVENT_TABLE()

StationFrame::StationFrame(const wxString &title, const StationHeader &header, const std::vector<StationTile> &shown)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE), header(header)
{
    wxPanel *root = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxBoxSizer *top = new wxBoxSizer(wxVERTICAL);
    const int gap = FromDIP(8);

    fileLine = new wxStaticText(root, wxID_ANY, wxString());
    countsLine = new wxStaticText(root, wxID_ANY, wxString());
    figuresLine = new wxStaticText(root, wxID_ANY, wxString());
    wxFont bold = countsLine->GetFont();
    bold.SetWeight(wxFONTWEIGHT_BOLD);
    countsLine->SetFont(bold);
    top->Add(fileLine, 0, wxLEFT | wxRIGHT | wxTOP, gap);
    top->Add(countsLine, 0, wxLEFT | wxRIGHT | wxTOP, gap);
    top->Add(figuresLine, 0, wxLEFT | wxRIGHT | wxTOP, gap);

    // The field a keyboard-wedge scanner types into, with the focus at the start.
    wxBoxSizer *labelRow = new wxBoxSizer(wxHORIZONTAL);
    wxStaticText *labelName = new wxStaticText(root, wxID_ANY, Text("Label of the next unit:", "Etikett des nächsten Geräts:"));
    labelField = new wxTextCtrl(root, ID_LABEL, wxString(), wxDefaultPosition, wxSize(FromDIP(220), -1),
                                wxTE_PROCESS_ENTER);
    SetAccessibleName(labelField, Text("Label of the next unit", "Etikett des nächsten Geräts"));
    labelRow->Add(labelName, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
    labelRow->Add(labelField, 1, wxALIGN_CENTER_VERTICAL);
    top->Add(labelRow, 0, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, gap);
    nextLabelLine = new wxStaticText(root, wxID_ANY, wxString());
    top->Add(nextLabelLine, 0, wxLEFT | wxRIGHT | wxTOP, gap);

    // Up to four tiles a row.
    const int count = static_cast<int>(shown.size());
    const int columns = std::max(1, std::min(4, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))))));
    tileArea = new wxScrolledWindow(root, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                    wxVSCROLL | wxHSCROLL | wxTAB_TRAVERSAL);
    tileArea->SetScrollRate(FromDIP(10), FromDIP(10));
    wxGridSizer *grid = new wxGridSizer(columns, gap, gap);
    auto say = [this](const wxString &text) { Say(text); };
    auto typed = [this](wxKeyEvent &event) {
        labelField->SetFocus();
        if (event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER) {
            wxCommandEvent enter(wxEVT_TEXT_ENTER, ID_LABEL);
            OnLabelEnter(enter);
        } else if (event.GetUnicodeKey() >= 32) {
            labelField->AppendText(wxString(event.GetUnicodeKey()));
        }
    };
    for (size_t i = 0; i < shown.size(); ++i) {
        StationTilePanel *panel = new StationTilePanel(tileArea, kTileWidth, say, typed);
        grid->Add(panel, 0, wxEXPAND);
        tiles.push_back(panel);
    }
    tileArea->SetSizer(grid);
    // Small enough for any screen; Grow makes it as large as the tiles need.
    tileArea->SetMinSize(wxSize(FromDIP(kTileWidth) + 2 * gap, FromDIP(120)));
    top->Add(tileArea, 1, wxALL | wxEXPAND, gap);

    statusLine = new wxStaticText(root, wxID_ANY, wxString());
    top->Add(statusLine, 0, wxLEFT | wxRIGHT | wxBOTTOM, gap);
    noticeParent = root;
    for (wxWindow *&carrier : notices)
        carrier = nullptr;

    root->SetSizer(top);
    for (size_t i = 0; i < shown.size(); ++i)
        tiles[i]->Present(shown[i]);
    ShowHeader(header);
    ShowWaitingLabels({});
    wxBoxSizer *whole = new wxBoxSizer(wxVERTICAL);
    whole->Add(root, 1, wxEXPAND);
    SetSizer(whole);
    whole->SetSizeHints(this);
    Grow();
    // Ctrl+Q closes as the close box does, also where no window manager gives one.
    wxAcceleratorEntry quit(wxACCEL_CTRL, 'Q', wxID_EXIT);
    SetAcceleratorTable(wxAcceleratorTable(1, &quit));
    labelField->SetFocus();
}

StationFrame::~StationFrame()
{
    // The station's thread ends before the window it tells goes.
    control.reset();
}

void StationFrame::Say(const wxString &text)
{
    DebugPrint("station: %s\n", static_cast<const char *>(text.utf8_str()));
    Announce(this, text);
    // Each news on a carrier of its own: Orca keeps the name of a carrier it
    // has spoken, and would say the old news again for one used anew. The
    // oldest of four goes, so that a shift does not pile them up.
    if (notices[nextNotice] != nullptr)
        notices[nextNotice]->Destroy();
    wxWindow *carrier = new wxWindow(noticeParent, wxID_ANY, wxDefaultPosition, wxSize(1, 1));
    carrier->Hide();
    SetNoticeRole(carrier);
    Notify(carrier, text);
    notices[nextNotice] = carrier;
    nextNotice = (nextNotice + 1) % 4;
}

// The window grows when its texts need more room, and never shrinks under the operator.
void StationFrame::Grow()
{
    if (GetSizer() == nullptr)
        return;   // still being built
    tileArea->FitInside();
    // What the window needs with every tile in sight: its least size, with
    // the tiles' area at its least, plus what the tiles need beyond that.
    const wxSize least = GetSizer()->ComputeFittingClientSize(this);
    const wxSize tilesNeed = tileArea->GetSizer()->GetMinSize();
    const wxSize areaLeast = tileArea->GetMinSize();
    wxSize need(least.x + std::max(0, tilesNeed.x - areaLeast.x), least.y + std::max(0, tilesNeed.y - areaLeast.y));
    // No larger than the screen: the tiles' area scrolls then.
    const int display = wxDisplay::GetFromWindow(this);
    const wxRect screen = wxDisplay(display == wxNOT_FOUND ? 0 : static_cast<unsigned>(display)).GetClientArea();
    const wxSize frame = ClientToWindowSize(wxSize(0, 0));
    need.x = std::min(need.x, screen.width - frame.x);
    need.y = std::min(need.y, screen.height - frame.y);
    SetMinClientSize(least);
    const wxSize now = GetClientSize();
    if (need.x > now.x || need.y > now.y)
        SetClientSize(wxSize(std::max(need.x, now.x), std::max(need.y, now.y)));
    GetSizer()->Layout();
}

void StationFrame::ShowTile(size_t index, const StationTile &tile)
{
    if (index >= tiles.size())
        return;
    // A unit heard got the first label waiting.
    if (!tile.label.empty() && tile.label != tiles[index]->Shown().label) {
        auto bound = std::find(waitingLabels.begin(), waitingLabels.end(), tile.label);
        if (bound != waitingLabels.end()) {
            waitingLabels.erase(bound);
            ShowWaitingLabels(waitingLabels);
        }
    }
    tiles[index]->Present(tile);
    Grow();
}

void StationFrame::ShowHeader(const StationHeader &shown)
{
    header = shown;
    const HeaderTexts texts = TextsOf(header);
    fileLine->SetLabel(U(texts.file));
    fileLine->SetToolTip(U(header.file + (header.sha256.empty() ? "" : "\nSHA-256 " + header.sha256)));
    countsLine->SetLabel(U(texts.counts));
    figuresLine->SetLabel(U(texts.figures));
    SetAccessibleName(countsLine, U(texts.counts));
    if (stopsGiven > 0 && !ended && header.running > 0)
        SetStatusLine(U(FinishingText(header.running)));
    Grow();
}

void StationFrame::ShowWaitingLabels(const std::vector<std::string> &labels)
{
    waitingLabels = labels;
    wxString text = Text("No label waiting.", "Kein Etikett wartet.");
    wxString spoken = text;
    if (!labels.empty()) {
        // The line names the next one; a reader hears them all.
        text = Text("The next unit gets: ", "Das nächste Gerät bekommt: ") + U(labels.front());
        spoken = text;
        for (size_t i = 1; i < labels.size(); ++i)
            spoken += (i == 1 ? Text(", then ", ", danach ") : wxString::FromUTF8(", ")) + U(labels[i]);
        if (labels.size() > 1)
            text += wxString::Format(Text(", then %d more", ", danach %d weitere"), static_cast<int>(labels.size() - 1));
    }
    nextLabelLine->SetLabel(text);
    SetAccessibleName(nextLabelLine, spoken);
    Grow();
}

void StationFrame::ShowNote(const std::string &text)
{
    if (stopsGiven > 0 && !ended)
        return;   // the window's own line of the stop stays
    // The station's notes are written for a terminal: one line, without its line end.
    wxString line = U(text);
    line.Trim(true);
    line.Replace(wxString::FromUTF8("\n"), wxString::FromUTF8(" "));
    SetStatusLine(line);
}

wxString StationFrame::HeaderLines() const
{
    return fileLine->GetLabel() + wxString::FromUTF8("\n") + countsLine->GetLabel() + wxString::FromUTF8("\n") +
           figuresLine->GetLabel();
}

wxString StationFrame::WaitingLabelsLine() const
{
    return nextLabelLine->GetLabel();
}

wxString StationFrame::StatusLine() const
{
    return statusLine->GetLabel();
}

std::vector<wxStaticText *> StationFrame::TextControls() const
{
    return {fileLine, countsLine, figuresLine, nextLabelLine, statusLine};
}

void StationFrame::SetStatusLine(const wxString &text)
{
    if (statusLine->GetLabel() == text)
        return;
    statusLine->SetLabel(text);
    if (!text.empty())
        Say(text);
    Grow();
}

void StationFrame::StationEnded(int status)
{
    ended = true;
    endStatus = status;
    if (closeWhenEnded) {
        Destroy();
        return;
    }
    SetStatusLine(wxString::Format(Text("The station has ended (exit status %d).",
                                        "Der Prüfplatz ist beendet (Rückgabewert %d)."),
                                   status));
}

void StationFrame::PostTile(size_t index, const StationTile &tile)
{
    CallAfter([this, index, tile] { ShowTile(index, tile); });
}

void StationFrame::PostHeader(const StationHeader &shown)
{
    CallAfter([this, shown] { ShowHeader(shown); });
}

void StationFrame::PostNote(const std::string &text)
{
    CallAfter([this, text] { ShowNote(text); });
}

void StationFrame::PostEnded(int status)
{
    CallAfter([this, status] { StationEnded(status); });
}

void StationFrame::GiveStop()
{
    ++stopsGiven;
    if (control)
        control->Stop();
}

void StationFrame::OnClose(wxCloseEvent &event)
{
    if (ended) {
        event.Skip();   // destroyed
        return;
    }
    if (!event.CanVeto()) {
        // The session ends: a first stop, as SIGTERM; the window's end waits
        // for the station (the destructor).
        if (stopsGiven == 0)
            GiveStop();
        event.Skip();
        return;
    }
    event.Veto();
    const CloseStep step = NextCloseStep(stopsGiven, header.running);
    if (step == CloseStep::ASK_FIRST || step == CloseStep::ASK_SECOND) {
        wxMessageDialog box(this, U(CloseQuestion(step, header.running)), wxString(),
                            wxYES_NO | wxNO_DEFAULT | (step == CloseStep::ASK_SECOND ? wxICON_ERROR : wxICON_QUESTION));
        if (box.ShowModal() != wxID_YES)
            return;
    }
    if (step == CloseStep::WAIT)
        return;
    closeWhenEnded = true;
    GiveStop();
    if (ended) {
        Destroy();   // the station ended while the question was open
        return;
    }
    SetStatusLine(header.running > 0 && stopsGiven == 1
                      ? U(FinishingText(header.running))
                      : Text("Stopping: waiting for the station to end.", "Abbruch: warte auf das Ende des Prüfplatzes."));
}

void StationFrame::OnQuitKey(wxCommandEvent &)
{
    Close();
}

void StationFrame::OnLabelEnter(wxCommandEvent &)
{
    wxString label = labelField->GetValue();
    label.Trim(true).Trim(false);
    labelField->Clear();
    if (label.empty())
        return;
    const std::string utf8(label.utf8_str());
    std::vector<std::string> labels = waitingLabels;
    labels.push_back(utf8);
    ShowWaitingLabels(labels);
    if (control)
        control->GiveLabel(utf8);
}

void StationFrame::OnDpiChanged(wxDPIChangedEvent &event)
{
    SetMinSize(wxDefaultSize);
    Grow();
    event.Skip();
}
