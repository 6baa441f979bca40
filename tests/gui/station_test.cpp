// The station window without a station behind it: its tiles and header from
// plain values, the label field, the closing after the station's endings,
// and its texts fitting in German at the test's scale.
#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <wx/display.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "tests/gui/gui_support.h"
#include "ui/StationFrame.h"
#include "ui/StationRun.h"

namespace {

using guitest::ExpectMessage;
using guitest::RunUntil;

// What the window asked of the station.
struct FakeStation : StationControl {
    int *stops;
    std::vector<std::string> *labels;
    FakeStation(int *stops, std::vector<std::string> *labels) : stops(stops), labels(labels) {}
    void Stop() override { ++*stops; }
    void GiveLabel(const std::string &label) override { labels->push_back(label); }
};

std::vector<StationTile> Ports(int count)
{
    std::vector<StationTile> tiles(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        tiles[static_cast<size_t>(i)].position = "A" + std::to_string(i + 1);
        tiles[static_cast<size_t>(i)].port = "com" + std::to_string(i + 3);
    }
    return tiles;
}

class StationWindow : public ::testing::Test {
protected:
    void SetUp() override { guitest::SetGerman(false); }
    void TearDown() override
    {
        guitest::SetGerman(false);
        if (frame) {
            frame->Destroy();
            RunUntil([this] { return !frame; }, 5000);
        }
    }
    void Open(int ports, int running = 0)
    {
        StationHeader header;
        header.file = "fw.mot";
        header.sha256 = "21953066ffd4f22800dff937d733721b4a7a028767508fa9f2a686882d43b70e";
        header.running = running;
        frame = new StationFrame(wxString::FromUTF8("station"), header, Ports(ports));
        frame->SetControl(std::make_unique<FakeStation>(&stops, &labels));
        frame->Show();
        RunUntil([] { return false; }, 50);
    }
    void SetRunning(int running)
    {
        StationHeader header;
        header.file = "fw.mot";
        header.running = running;
        frame->ShowHeader(header);
    }

    wxWeakRef<StationFrame> frame;
    int stops = 0;
    std::vector<std::string> labels;
};

// Every result a tile shows is said in words beside its colour, and no two
// results share a colour; in both languages.
TEST_F(StationWindow, EachResultHasItsColourAndItsWords)
{
    struct Case {
        TilePhase phase;
        int result;
        const char *english, *german;   // what the tile's result line begins with
    };
    const Case cases[] = {
        {TilePhase::LISTENING, -1, "", ""},
        {TilePhase::UPDATING, -1, "running", "läuft"},
        {TilePhase::HEARD, 0, "running", "läuft"},   // a new unit on a port whose last one was updated
        {TilePhase::WAITING_LABEL, -1, "running", "läuft"},
        {TilePhase::QUIETING, 0, "updated (0)", "aktualisiert (0)"},
        {TilePhase::ENDED, 7, "failed (7)", "fehlgeschlagen (7)"},
    };
    Open(1);
    for (bool german : {false, true}) {
        guitest::SetGerman(german);
        std::set<unsigned long> colours;
        for (const Case &c : cases) {
            StationTile tile = Ports(1)[0];
            tile.phase = c.phase;
            tile.result = c.result;
            tile.message = c.result > 0 ? "Update process not successful!" : "";
            frame->ShowTile(0, tile);
            const wxString lines = frame->TileAt(0)->ShownLines();
            SCOPED_TRACE(lines.utf8_string());
            const std::string word = german ? c.german : c.english;
            if (!word.empty()) {
                EXPECT_NE(lines.Find(wxString::FromUTF8("\n" + word)), wxNOT_FOUND);
            }
            colours.insert(frame->TileAt(0)->GetBackgroundColour().GetRGB());
        }
        // Running after an update takes the running colour: four results, four colours.
        EXPECT_EQ(colours.size(), 4u);
    }
}

// What the operator must do stands on the tile, in words: a port that kept
// failing, a unit heard without its label; and a reader hears it once.
TEST_F(StationWindow, TheTileSaysWhatToDo)
{
    struct Case {
        bool checkPort, scanLabel;
        const char *english, *german;
    };
    const Case cases[] = {
        {false, false, nullptr, nullptr},
        {true, false, "check this port", "diesen Port prüfen"},
        {false, true, "scan the label", "Etikett scannen"},
        {true, true, "check this port, scan the label", "diesen Port prüfen, Etikett scannen"},
    };
    Open(2);
    for (bool german : {false, true}) {
        guitest::SetGerman(german);
        for (const Case &c : cases) {
            StationTile tile = Ports(2)[1];
            tile.phase = TilePhase::HEARD;
            tile.checkPort = c.checkPort;
            tile.scanLabel = c.scanLabel;
            tile.failuresInRow = c.checkPort ? 3 : 0;
            frame->ShowTile(1, tile);
            const wxString lines = frame->TileAt(1)->ShownLines();
            const wxString advice = wxString::FromUTF8(german ? c.german : c.english);
            SCOPED_TRACE(lines.utf8_string());
            if (c.english == nullptr) {
                EXPECT_EQ(lines.Find(wxString::FromUTF8("check")), wxNOT_FOUND);
                EXPECT_EQ(lines.Find(wxString::FromUTF8("scan")), wxNOT_FOUND);
            } else {
                // The second line, under the position, where it is seen first.
                EXPECT_EQ(lines.AfterFirst('\n').BeforeFirst('\n'), advice);
            }
        }
    }
}

// The header: the file and the start of its SHA-256, the counts, the figures.
TEST_F(StationWindow, HeaderShowsTheFileAndTheShift)
{
    Open(2);
    StationHeader header;
    header.file = "kxm720.mot";
    header.sha256 = "21953066ffd4f22800dff937d733721b4a7a028767508fa9f2a686882d43b70e";
    header.updated = 41;
    header.failed = 3;
    header.running = 2;
    header.unitsPerHour = 38.25;
    header.firstPassYield = 0.9318;
    struct Case {
        bool german;
        const char *lines;
    };
    const Case cases[] = {
        {false, "File: kxm720.mot  SHA-256 21953066ffd4…\nupdated 41, failed 3, running 2\n"
                "units per hour 38.2, first-pass yield 93 %"},
        {true, "Datei: kxm720.mot  SHA-256 21953066ffd4…\naktualisiert 41, fehlgeschlagen 3, laufend 2\n"
               "Geräte pro Stunde 38.2, Erstausbeute 93 %"},
    };
    for (const Case &c : cases) {
        guitest::SetGerman(c.german);
        frame->ShowHeader(header);
        EXPECT_EQ(frame->HeaderLines().utf8_string(), c.lines);
    }
    // Before the first unit the figures are not known, and say so.
    guitest::SetGerman(false);
    frame->ShowHeader(StationHeader());
    EXPECT_NE(frame->HeaderLines().Find(wxString::FromUTF8("units per hour –, first-pass yield –")), wxNOT_FOUND);
}

// A label typed into the field and ended with Enter goes to the station,
// once, trimmed; and what is typed while a tile has the focus lands in the
// field too, as a scanner types it.
TEST_F(StationWindow, ALabelEndedWithEnterGoesToTheStation)
{
    Open(3);
    wxTextCtrl *field = frame->LabelField();
    EXPECT_TRUE(field->HasFocus() || !frame->IsActive()) << "the field has the focus at the start";
    auto enter = [&] {
        wxCommandEvent event(wxEVT_TEXT_ENTER, StationFrame::ID_LABEL);
        event.SetEventObject(field);
        field->GetEventHandler()->ProcessEvent(event);
    };
    field->ChangeValue(wxString::FromUTF8("  SN-0042 \t"));
    enter();
    field->ChangeValue(wxString());
    enter();   // an empty Enter gives nothing
    EXPECT_EQ(labels, std::vector<std::string>{"SN-0042"});
    EXPECT_TRUE(field->GetValue().empty());

    // Typed on a tile: each character and the Enter.
    StationTilePanel *tile = frame->TileAt(2);
    for (int key : {int('S'), int('N'), int('-'), int('7'), int(WXK_RETURN)}) {
        wxKeyEvent press(wxEVT_CHAR);
        press.m_keyCode = key;
        press.m_uniChar = key == WXK_RETURN ? 13 : key;
        press.SetEventObject(tile);
        tile->GetEventHandler()->ProcessEvent(press);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"SN-0042", "SN-7"}));

    // Waiting in turn until a unit shows its label.
    EXPECT_EQ(frame->WaitingLabelsLine().utf8_string(), "The next unit gets: SN-0042, then 1 more");
    StationTile heard = Ports(3)[1];
    heard.phase = TilePhase::HEARD;
    heard.label = "SN-0042";
    frame->ShowTile(1, heard);
    EXPECT_EQ(frame->WaitingLabelsLine().utf8_string(), "The next unit gets: SN-7");
    frame->ShowTile(1, heard);   // shown again: nothing more bound
    EXPECT_EQ(frame->WaitingLabelsLine().utf8_string(), "The next unit gets: SN-7");
    heard.label = "SN-7";
    frame->ShowTile(0, heard);
    EXPECT_EQ(frame->WaitingLabelsLine().utf8_string(), "No label waiting.");
}

// Closing follows the station's endings: nothing running closes after the
// station's end; with updates running it asks, and only a yes is the first
// stop, after which the window stays until the updates past the erase have
// ended; a close after that asks again before the second stop.
TEST_F(StationWindow, ClosingFollowsTheStationsEndings)
{
    const char *first = "2 update(s) are running.\nStop the station? No new instrument is taken; updates before "
                        "their erase stop, leaving their instruments unchanged, and those past it run to their end.";
    const char *firstGerman = "2 Update(s) laufen.\nPrüfplatz beenden? Kein neues Gerät wird angenommen; Updates "
                              "vor dem Löschen brechen ab und lassen ihre Geräte unverändert, die nach dem Löschen "
                              "laufen zu Ende.";
    const char *second = "CAUTION! 1 update(s) past the erase are still running.\nStopping them leaves those "
                         "instruments without firmware.\nReally stop them?";
    const long ask = wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION;
    const long warn = wxYES_NO | wxNO_DEFAULT | wxICON_ERROR;
    struct Close {
        const char *question;   // null: none asked
        long style;
        int answer;
        int runningAfter;       // the station's running updates after the answer
    };
    struct Case {
        const char *name;
        bool german;
        int running;
        std::vector<Close> closes;
        int stops;              // stops the station got
        bool open;              // the window is still there before the station ends
    };
    const Case cases[] = {
        {"nothing running: a stop, closed at the station's end", false, 0, {{nullptr, 0, 0, 0}}, 1, true},
        {"running, no: nothing happens", false, 2, {{first, ask, wxID_NO, 2}}, 0, true},
        {"running, yes: the first stop, the window stays", false, 2, {{first, ask, wxID_YES, 1}}, 1, true},
        {"in German", true, 2, {{firstGerman, ask, wxID_YES, 1}}, 1, true},
        {"yes, then a second close, no: still one stop", false, 2,
         {{first, ask, wxID_YES, 1}, {second, warn, wxID_NO, 1}}, 1, true},
        {"yes, then a second close, yes: the second stop", false, 2,
         {{first, ask, wxID_YES, 1}, {second, warn, wxID_YES, 0}}, 2, true},
        {"both stops given, a third close while they end: nothing asked, nothing more", false, 2,
         {{first, ask, wxID_YES, 1}, {second, warn, wxID_YES, 1}, {nullptr, 0, 0, 1}}, 2, true},
        {"yes, the updates ended, a second close: nothing more to stop", false, 2,
         {{first, ask, wxID_YES, 0}, {nullptr, 0, 0, 0}}, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        guitest::SetGerman(c.german);
        stops = 0;
        Open(2, c.running);
        for (const Close &close : c.closes) {
            if (close.question != nullptr) {
                wxTEST_DIALOG(frame->Close(), ExpectMessage(close.question, close.style, close.answer));
            } else {
                wxTEST_NO_DIALOG(frame->Close());
            }
            SetRunning(close.runningAfter);
        }
        EXPECT_EQ(stops, c.stops);
        RunUntil([] { return false; }, 50);
        EXPECT_EQ(static_cast<bool>(frame), c.open);
        if (c.stops == 1 && c.closes.back().runningAfter > 0) {
            // The window says that the updates past the erase go on, and how many.
            EXPECT_EQ(frame->StatusLine().utf8_string(),
                      c.german ? "Abbruch: 1 Update(s) nach dem Löschen laufen zu Ende; dann schließt das Fenster."
                               : "Stopping: 1 update(s) past the erase go on to their end; the window closes then.");
        }
        // The station's end closes a window that was asked to close, and only that.
        const bool asked = c.stops > 0;
        frame->PostEnded(c.stops > 0 ? 8 : 0);
        RunUntil([this] { return !frame; }, asked ? 5000 : 100);
        EXPECT_EQ(static_cast<bool>(frame), !asked);
        if (frame) {
            frame->Destroy();
            RunUntil([this] { return !frame; }, 5000);
        }
    }
}

// The station's thread tells the window through the Post calls; the window
// shows it on the GUI thread, in the order it was told.
TEST_F(StationWindow, WhatTheStationsThreadPostsIsShownInOrder)
{
    Open(2);
    std::atomic<bool> done{false};
    std::thread station([this, &done] {
        StationTile tile = Ports(2)[0];
        tile.phase = TilePhase::UPDATING;
        tile.step = "transfer data";
        for (int percent = 0; percent <= 100; ++percent) {
            tile.percent = percent;
            frame->PostTile(0, tile);
        }
        frame->PostNote("listening");
        done.store(true, std::memory_order_release);
    });
    station.join();
    EXPECT_TRUE(RunUntil(
        [this] { return frame->TileAt(0)->ShownLines().Find(wxString::FromUTF8("transfer data 100%")) != wxNOT_FOUND; },
        5000));
    EXPECT_TRUE(done.load(std::memory_order_acquire));
}

// Every text of the window fits whole in German, the longest of each kind,
// at this test's scale (CMake runs it at 100, 150 and 200 %): no line is
// wider than its tile, no tile cut by the window, no line of the header cut.
TEST(StationFitTest, EveryTextFitsInGerman)
{
    guitest::SetGerman(true);
    StationHeader header;
    header.file = "/srv/firmware/kxm720-production-2026-12.mot";
    header.sha256 = "21953066ffd4f22800dff937d733721b4a7a028767508fa9f2a686882d43b70e";
    header.updated = 12345;
    header.failed = 678;
    header.running = 9;
    header.unitsPerHour = 123.4;
    header.firstPassYield = 0.5;
    std::vector<StationTile> tiles = Ports(9);
    for (size_t i = 0; i < tiles.size(); ++i) {
        StationTile &t = tiles[i];
        t.port = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:" + std::to_string(i + 1) + ":1.0-port0";
        t.label = "SN-2026-12-000" + std::to_string(i);
        t.checkPort = i % 2 == 0;
        t.scanLabel = true;
        t.resent = 12345;
        t.result = static_cast<int>(i);
        t.message = "Update process not successful!";
        const TilePhase phases[] = {TilePhase::UPDATING, TilePhase::QUIETING, TilePhase::HEARD,
                                    TilePhase::WAITING_LABEL};
        t.phase = phases[i % 4];
        t.noAnswer = true;
        t.tooSoon = true;
        t.step = "Übertrage komprimierte Daten";
        t.percent = 100;
        t.timeLeft = "99:59:59";
    }
    StationFrame *frame = new StationFrame(wxString::FromUTF8("fit"), header, tiles);
    frame->Show();
    frame->ShowWaitingLabels({"SN-2026-12-000999", "SN-2026-12-001000", "SN-2026-12-001001"});
    // The longest line under the tiles: the updates running to their end.
    wxTEST_DIALOG(frame->Close(), ExpectMessage(CloseQuestion(CloseStep::ASK_FIRST, 9).c_str(),
                                                wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, wxID_YES));
    RunUntil([] { return false; }, 100);
    EXPECT_NE(frame->StatusLine().Find(wxString::FromUTF8("9 Update(s) nach dem Löschen")), wxNOT_FOUND);
    const wxSize client = frame->GetClientSize();
    // On this 1280 x 1024 screen at 100 % every tile is in sight; larger
    // texts make the tiles' area scroll, and the window stays on the screen.
    const bool scaled = std::getenv("GDK_SCALE") != nullptr || std::getenv("GDK_DPI_SCALE") != nullptr;
    const wxRect screen = wxDisplay(0u).GetClientArea();
    EXPECT_LE(frame->GetSize().x, screen.width);
    EXPECT_LE(frame->GetSize().y, screen.height);
    for (size_t i = 0; i < frame->TileCount(); ++i) {
        StationTilePanel *tile = frame->TileAt(i);
        SCOPED_TRACE(tile->ShownLines().utf8_string());
        const wxRect inFrame(frame->ScreenToClient(tile->GetScreenPosition()), tile->GetSize());
        if (!scaled) {
            EXPECT_TRUE(wxRect(client).Contains(inFrame)) << "tile " << i << " is out of sight";
        }
        for (wxStaticText *line : tile->LineControls()) {
            if (!line->IsShown())
                continue;
            const wxRect at = line->GetRect();
            EXPECT_LE(at.GetRight(), tile->GetClientSize().x) << line->GetLabel().utf8_string();
            EXPECT_LE(at.GetBottom(), tile->GetClientSize().y) << line->GetLabel().utf8_string();
            EXPECT_GE(at.width, line->GetBestSize().x) << line->GetLabel().utf8_string();
            EXPECT_GE(at.height, line->GetBestSize().y) << line->GetLabel().utf8_string();
        }
    }
    for (wxStaticText *line : frame->TextControls()) {
        const wxRect inFrame(frame->ScreenToClient(line->GetScreenPosition()), line->GetSize());
        EXPECT_TRUE(wxRect(client).Contains(inFrame)) << line->GetLabel().utf8_string();
        EXPECT_GE(line->GetSize().x, line->GetBestSize().x) << line->GetLabel().utf8_string();
    }
    frame->Destroy();
    RunUntil([] { return false; }, 50);
    guitest::SetGerman(false);
}

}  // namespace

namespace {

// What the station tells of a unit, as its tile shows it; and the figures
// as the header shows them (unknown before the first end).
TEST(StationWindowView, UnitsAndFiguresAsTheWindowShowsThem)
{
    guitest::SetGerman(false);
    struct Case {
        const char *name;
        StationState state;
        int result;                 // the record's
        const char *resultText;     // in the user's language; empty before an end
        bool checkPort;
        const char *lines;          // the tile's lines
    };
    const Case cases[] = {
        {"listening", STATION_LISTENING, 0, "", false, "A1\nwaiting for an instrument\ncom3"},
        {"waits for its label", STATION_WAITING_LABEL, 0, "", false,
         "A1\nscan the label\nrunning\nanswered, waits for its label; nothing erased\nlines sent again: 0\ncom3"},
        {"failed the third time", STATION_QUIETING, 7, "A communication problem occurs!", true,
         "A1\ncheck this port\nfailed (7): A communication problem occurs!\nwaiting for the next instrument\n"
         "lines sent again: 2\ncom3"},
        {"updated, done", STATION_DONE, 0, "Update process successful!", false,
         "A1\nupdated (0): Update process successful!\ndone\nlines sent again: 2\ncom3"},
    };
    StationFrame *frame = new StationFrame(wxString::FromUTF8("view"), StationHeader(), Ports(1));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StationUnit unit;
        unit.position = "A1";
        unit.port = "com3";
        unit.state = c.state;
        unit.record.result = c.result;
        unit.record.resent = c.state == STATION_QUIETING || c.state == STATION_DONE ? 2 : 0;
        unit.resultText = c.resultText;
        unit.checkPort = c.checkPort;
        unit.failuresInRow = c.checkPort ? 3 : 0;
        frame->ShowTile(0, TileOf(unit));
        EXPECT_EQ(frame->TileAt(0)->ShownLines().utf8_string(), c.lines);
    }
    // A final message whose first sentence takes two lines: the whole sentence.
    guitest::SetGerman(true);
    StationUnit lost;
    lost.position = "A1";
    lost.port = "com3";
    lost.state = STATION_QUIETING;
    lost.record.result = 7;
    lost.resultText = "Ein Kommunikations Problem ist";
    frame->ShowTile(0, TileOf(lost));
    EXPECT_NE(frame->TileAt(0)->ShownLines().Find(
                  wxString::FromUTF8("fehlgeschlagen (7): Ein Kommunikations Problem ist aufgetreten!")),
              wxNOT_FOUND)
        << frame->TileAt(0)->ShownLines().utf8_string();
    guitest::SetGerman(false);
    frame->Destroy();

    StationFigures figures;
    StationHeader none = HeaderOf("fw.mot", "ab", figures);
    EXPECT_LT(none.unitsPerHour, 0);
    EXPECT_LT(none.firstPassYield, 0);
    figures.updated = 3;
    figures.failed = 1;
    figures.running = 2;
    figures.firstPasses = 4;
    figures.firstPassOk = 3;
    figures.hours = 0.5;
    const StationHeader some = HeaderOf("fw.mot", "ab", figures);
    EXPECT_EQ(some.updated, 3);
    EXPECT_EQ(some.failed, 1);
    EXPECT_EQ(some.running, 2);
    EXPECT_DOUBLE_EQ(some.unitsPerHour, 8.0);
    EXPECT_DOUBLE_EQ(some.firstPassYield, 0.75);
}

}  // namespace
