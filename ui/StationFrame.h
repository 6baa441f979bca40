// The station window (ordelink --station FILE): one tile per port of the
// bench, the file and the shift's figures above them, and the label field
// a keyboard-wedge scanner types into.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/string.h>

#include "ui/StationBoard.h"

class wxScrolledWindow;
class wxStaticText;
class wxTextCtrl;

// What the window asks of the station it shows. Called on the GUI thread;
// the station's side may hand the calls on to its own thread.
class StationControl {
public:
    virtual ~StationControl() = default;
    // One stop, as a Ctrl-C of the terminal's station: the first ends the
    // listening and stops the updates before their erase, the second stops
    // every update.
    virtual void Stop() = 0;
    // A label scanned: the next unit heard gets it.
    virtual void GiveLabel(const std::string &label) = 0;
};

// One port's tile: its lines, the result in colour and in words.
class StationTilePanel : public wxPanel {
public:
    // say: hands what changed to a screen reader; typed: a key pressed on the
    // tile, which belongs to the label field.
    StationTilePanel(wxWindow *parent, int width, std::function<void(const wxString &)> say,
                     std::function<void(wxKeyEvent &)> typed);
    // Shows the tile; a change of its result or advice is said to a screen reader.
    void Present(const StationTile &tile);
    const StationTile &Shown() const { return tile; }
    // The lines as shown, top to bottom, one per line (empty lines left out).
    wxString ShownLines() const;
    // The lines' controls, for the fit tests.
    std::vector<wxStaticText *> LineControls() const;

    // Tab goes from tile to tile: a reader reads each as it gets the focus.
    bool AcceptsFocus() const override { return true; }
    bool AcceptsFocusFromKeyboard() const override { return true; }

private:
    void OnPaint(wxPaintEvent &event);
    void OnFocus(wxFocusEvent &event);
    void OnDpiChanged(wxDPIChangedEvent &event);
    void OnChar(wxKeyEvent &event);
    void SetLine(wxStaticText *line, const std::string &text);
    int Room() const;

    StationTile tile;
    int width;
    wxStaticText *head, *advice, *result, *step, *resent, *port;
    std::function<void(const wxString &)> say;
    std::function<void(wxKeyEvent &)> typed;
    std::string spoken;    // the result and advice last said
};

class StationFrame : public wxFrame {
public:
    enum { ID_LABEL = 6101 };

    StationFrame(const wxString &title, const StationHeader &header, const std::vector<StationTile> &tiles);
    ~StationFrame() override;

    // The station it shows, which the window keeps until it is destroyed;
    // null: none (the window only shows).
    void SetControl(std::unique_ptr<StationControl> control) { this->control = std::move(control); }

    // GUI thread: a tile's values, the header's, a text of the station's
    // own, and the station's end (its exit status). A label that a tile
    // shows for the first time is no longer waiting.
    void ShowTile(size_t index, const StationTile &tile);
    void ShowHeader(const StationHeader &header);
    // The labels handed in and not yet bound to a unit, in the order the
    // units will get them.
    void ShowWaitingLabels(const std::vector<std::string> &labels);
    void ShowNote(const std::string &text);
    void StationEnded(int status);
    // Any thread: the same, carried to the GUI thread.
    void PostTile(size_t index, const StationTile &tile);
    void PostHeader(const StationHeader &header);
    void PostNote(const std::string &text);
    void PostEnded(int status);

    // For tests and the layout report.
    size_t TileCount() const { return tiles.size(); }
    StationTilePanel *TileAt(size_t index) const { return tiles[index]; }
    wxTextCtrl *LabelField() const { return labelField; }
    wxString HeaderLines() const;
    wxString StatusLine() const;
    wxString WaitingLabelsLine() const;
    int StopsGiven() const { return stopsGiven; }
    bool HasEnded() const { return ended; }
    // The header's, the field's and the status line's controls, for the fit tests.
    std::vector<wxStaticText *> TextControls() const;

private:
    void OnClose(wxCloseEvent &event);
    void OnLabelEnter(wxCommandEvent &event);
    void OnQuitKey(wxCommandEvent &event);
    void OnDpiChanged(wxDPIChangedEvent &event);
    void GiveStop();
    void SetStatusLine(const wxString &text);
    void Grow();

    void Say(const wxString &text);

    std::unique_ptr<StationControl> control;
    StationHeader header;
    std::vector<StationTilePanel *> tiles;
    wxScrolledWindow *tileArea;   // scrolls where the screen is too small for every tile
    wxStaticText *fileLine, *countsLine, *figuresLine, *nextLabelLine, *statusLine;
    wxTextCtrl *labelField;
    // Never shown: each carries one news to a reader, so that news of
    // several tiles at once reach it each with its own text; the last four.
    wxWindow *notices[4];
    int nextNotice = 0;
    wxWindow *noticeParent = nullptr;
    std::vector<std::string> waitingLabels;
    int stopsGiven = 0;
    bool ended = false;
    bool closeWhenEnded = false;
    int endStatus = 0;

    wxDECLARE_EVENT_TABLE();
};
