// The status panel's picture: bar geometry and colours, labels by language.
#include <wx/image.h>

#include "platform/language.h"
#include "tests/gui/gui_support.h"
#include "ui/Display.h"

namespace {

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override { guitest::SetGerman(false); }
    void TearDown() override
    {
        guitest::SetGerman(false);
        frame->Destroy();
    }

    wxImage Picture() { return display->Compose().ConvertToImage(); }

    wxString port, time, state;
    int load = 0;
    wxFrame *frame = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("display test"));
    Display *display = new Display(frame, wxID_ANY, wxPoint(0, 0), wxSize(230, 70), port, time,
                                   state, load);
};

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream &operator<<(std::ostream &out, const Rgb &c)
{
    return out << "(" << c.r << "," << c.g << "," << c.b << ")";
}
Rgb At(const wxImage &image, int x, int y)
{
    return {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)};
}
const Rgb kBlack{0, 0, 0}, kGreen{0, 255, 0}, kRed{255, 0, 0};

// Pixels in the rectangle that carry any colour.
int Lit(const wxImage &image, int x0, int y0, int x1, int y1)
{
    int lit = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            lit += !(At(image, x, y) == kBlack);
    return lit;
}

TEST_F(DisplayTest, BarIsGreenUpToTheLoadAndRedAfterOnBlack)
{
    for (int percent : {0, 37, 100}) {
        SCOPED_TRACE(percent);
        load = percent;
        wxImage image = Picture();
        ASSERT_EQ(image.GetWidth(), 230);
        ASSERT_EQ(image.GetHeight(), 70);
        for (int y = 19; y <= 28; ++y) {
            for (int x = 70; x < 70 + percent; ++x)
                ASSERT_EQ(At(image, x, y), kGreen) << "x " << x << " y " << y;
            for (int x = 70 + percent; x <= 169; ++x)
                ASSERT_EQ(At(image, x, y), kRed) << "x " << x << " y " << y;
        }
        // Ground around the bar: the rows above and below and the columns beside it.
        for (int x = 69; x <= 170; ++x) {
            EXPECT_EQ(At(image, x, 18), kBlack) << "x " << x;
            EXPECT_EQ(At(image, x, 29), kBlack) << "x " << x;
        }
        for (int y = 19; y <= 28; ++y) {
            EXPECT_EQ(At(image, 69, y), kBlack);
            EXPECT_EQ(At(image, 170, y), kBlack);
        }
        EXPECT_EQ(At(image, 229, 69), kBlack);
        EXPECT_GT(Lit(image, 180, 18, 229, 31), 0) << "the percentage text";
    }
}

TEST_F(DisplayTest, TextsAreGreenAndEveryPaintShowsTheCurrentValues)
{
    wxImage empty = Picture();
    EXPECT_EQ(Lit(empty, 70, 2, 229, 15), 0) << "empty port text draws nothing";
    EXPECT_EQ(Lit(empty, 70, 32, 229, 45), 0);
    EXPECT_EQ(Lit(empty, 70, 47, 229, 69), 0);
    EXPECT_GT(Lit(empty, 2, 2, 69, 69), 0) << "labels are drawn";

    port = wxString::FromUTF8("com3 19200 8N1");
    time = wxString::FromUTF8("00:01:05");
    state = wxString::FromUTF8("this state text is far too long for the panel's width");
    wxImage full = Picture();
    EXPECT_GT(Lit(full, 70, 2, 229, 15), 0);
    EXPECT_GT(Lit(full, 70, 32, 229, 45), 0);
    EXPECT_GT(Lit(full, 70, 47, 229, 60), 0);
    EXPECT_GT(Lit(full, 220, 47, 229, 60), 0) << "a long state runs to the right edge";
    // Text is drawn in pure green, antialiased against black: never red or blue.
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 230; ++x)
            if (y < 19 || y > 28 || x < 70 || x > 169) {
                Rgb c = At(full, x, y);
                ASSERT_TRUE(c.r == 0 && c.b == 0) << "x " << x << " y " << y << " " << c;
            }

    port.clear();
    wxImage again = Picture();
    EXPECT_EQ(Lit(again, 70, 2, 229, 15), 0) << "the cleared value is gone at the next paint";
}

TEST_F(DisplayTest, LabelsFollowTheLanguage)
{
    wxImage english = Picture();
    guitest::SetGerman(true);
    wxImage german = Picture();
    // Each label row differs ("Port"/"Anschluss", "Load"/"Geladen", ...).
    for (int y : {2, 18, 32, 47}) {
        SCOPED_TRACE(y);
        int differing = 0;
        for (int yy = y; yy < y + 12; ++yy)
            for (int x = 0; x < 70; ++x)
                differing += !(At(english, x, yy) == At(german, x, yy));
        EXPECT_GT(differing, 0);
    }
    // "Anschluss" is wider than "Port".
    EXPECT_GT(Lit(german, 30, 2, 69, 14), Lit(english, 30, 2, 69, 14));
}

// Every text the panel shows, in both languages, fits whole into its room at
// the screen's scale: measured with the panel's own fitting, and seen in the
// picture, whose last column stays dark. ctest runs this at 100 %, at a text
// size of 150 % (GDK_DPI_SCALE) and at 200 % (GDK_SCALE).
TEST(DisplayFitTest, EveryTextFitsWholeInItsRoomInBothLanguages)
{
    struct Text {
        const char *english, *german;
    } texts[] = {
        // The update's state texts.
        {"cannot open given port", "Kann ser. Port nicht öffnen"},
        {"Communication error", "Übertragungsfehler"},
        {"open fails", "Kann Datei nicht öffnen"},
        {"file length fails", "ungültige Datei"},
        {"Set transfer rate", "Setze Übertragungsrate"},
        {"cannot switch baudrate", "Baudrate nicht umschaltbar"},
        {"cannot set baudrate", "ungültige Baudrate"},
        {"no response", "Gerät antwortet nicht"},
        {"Erase flash memory", "Lösche QD9 Firmware"},
        {"erase flash stopped", "Löschen unterbrochen"},
        {"transfer compressed data", "Übertrage komprimierte Daten"},
        {"transfer data", "Daten werden übertragen"},
        {"data transfer interrupted", "Datenübertragung unterbrochen"},
        {"Start qd9", "Starte qd9"},
        {"start failed", "Start fehlgeschlagen"},
        {"all data transfered", "alle Daten übertragen"},
        // The window's own.
        {"select an update file", "select an update file"},
        {"autoscan connection", "Automatische Erkennung"},
        {"autoscan connection OK", "Verbindung erfolgreich"},
        {"autoscan fails", "Verbindung fehlgeschlagen"},
        {"115200 baud selected", "115200 baud eingestellt"},
        // Port and time lines.
        {"com3 115200 8N1", "com3 115200 8N1"},
        {"/dev/ttyUSB0 115200 8N1", "/dev/ttyUSB0 115200 8N1"},
        {"00:00:14 total", "00:00:14 insg."},
        {"99:59:59", "99:59:59"},
    };
    for (bool german : {false, true}) {
        SCOPED_TRACE(german ? "de" : "en");
        guitest::SetGerman(german);
        wxString port, time, state;
        int load = 100;
        wxFrame *frame = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("fit test"));
        Display *display = new Display(frame, wxID_ANY, wxPoint(0, 0), frame->FromDIP(wxSize(230, 70)), port,
                                       time, state, load);
        EXPECT_LE(display->LabelWidth(), display->LabelRoom()) << "a label runs into its value";
        EXPECT_LE(display->TextHeight(), display->ToPhys(display->FromDIP(14))) << "a row runs into the next";
        for (const Text &t : texts) {
            const wxString text = wxString::FromUTF8(german ? t.german : t.english);
            SCOPED_TRACE(text.utf8_string());
            Display::Fitted fit = display->FitValue(text);
            EXPECT_EQ(fit.text, text) << "shortened";
            EXPECT_LE(fit.width, display->ValueRoom());
            EXPECT_GE(fit.font.GetFractionalPointSize(), 5.0);
            // Each row in the picture: nothing reaches the last column.
            for (wxString *row : {&port, &time, &state}) {
                port.clear(), time.clear(), state.clear();
                *row = text;
                wxImage image = display->Compose().ConvertToImage();
                ASSERT_EQ(image.GetWidth(), display->ToPhys(display->FromDIP(230)));
                EXPECT_EQ(Lit(image, image.GetWidth() - 1, 0, image.GetWidth() - 1, image.GetHeight() - 1), 0)
                    << "cut at the right edge";
            }
        }
        frame->Destroy();
    }
    guitest::SetGerman(false);
}

// A value too long even at the smallest size keeps both its ends and still
// fits; the screen reader's text keeps it whole.
TEST(DisplayFitTest, ATextTooLongForAnySizeIsShortenedInItsMiddle)
{
    wxString port = wxString::FromUTF8(
        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0-and-a-little-longer 115200 8N1");
    wxString time, state;
    int load = 0;
    wxFrame *frame = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("fit test"));
    Display *display = new Display(frame, wxID_ANY, wxPoint(0, 0), wxSize(230, 70), port, time, state, load);
    Display::Fitted fit = display->FitValue(port);
    EXPECT_LE(fit.width, display->ValueRoom());
    EXPECT_EQ(fit.text.Left(5), wxString::FromUTF8("/dev/"));
    EXPECT_EQ(fit.text.Right(3), wxString::FromUTF8("8N1"));
    EXPECT_LT(fit.text.length(), port.length());
    EXPECT_NE(display->Lines().Find(port), wxNOT_FOUND);
    frame->Destroy();
}

// The rows go to a screen reader when a row but the load changes or the load
// reaches another tenth, never every percent; what goes out is exact.
TEST_F(DisplayTest, RowsGoToTheReaderAtEachTenthAndEveryOtherChange)
{
    struct Step {
        int percent;
        const char *time, *state;
        const char *loadRow;   // the load row the reader has then
    };
    const Step steps[] = {
        {0, "", "transfer data", "Load: 0%"},
        {3, "", "transfer data", "Load: 0%"},
        {9, "", "transfer data", "Load: 0%"},
        {12, "", "transfer data", "Load: 12%"},
        {14, "00:00:07", "transfer data", "Load: 14%"},   // the time changed
        {17, "00:00:07", "transfer data", "Load: 14%"},
        {17, "00:00:07", "Start qd9", "Load: 17%"},        // the state changed
        {100, "00:00:07", "Start qd9", "Load: 100%"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.percent);
        load = step.percent;
        time = wxString::FromUTF8(step.time);
        state = wxString::FromUTF8(step.state);
        display->UpdateReader();
        EXPECT_NE(display->ReaderLines().Find(wxString::FromUTF8(step.loadRow) + wxString::FromUTF8("\n")),
                  wxNOT_FOUND)
            << display->ReaderLines().utf8_string();
        EXPECT_TRUE(display->ReaderLines().EndsWith(wxString::FromUTF8(step.state)));
    }
}

}  // namespace

// A screen reader hears each new state text and each further tenth of the
// load, not every percent; a new run starts counting from its own 0 %.
TEST(StatusAnnouncerTest, AnnouncesStatesAndTenthsOnly)
{
    struct Step {
        const char *state;
        int percent;
        const char *heard;
    };
    const Step steps[] = {
        {"", 0, ""},                              // nothing yet
        {"erase flash", 0, "erase flash"},
        {"erase flash", 0, ""},                   // the same again
        {"transfer data", 3, "transfer data"},
        {"transfer data", 9, ""},
        {"transfer data", 10, "Load 10%"},
        {"transfer data", 19, ""},
        {"transfer data", 47, "Load 40%"},        // one announcement for a jump
        {"transfer data", 49, ""},
        {"all data transfered", 100, "all data transfered"},   // the state wins over the load
        {"all data transfered", 100, ""},
        {"transfer data", 0, "transfer data"},    // the next run
        {"transfer data", 12, "Load 10%"},
    };
    StatusAnnouncer announcer;
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string(step.state) + " " + std::to_string(step.percent));
        EXPECT_EQ(announcer.Next(wxString::FromUTF8(step.state), step.percent, wxString::FromUTF8("Load")),
                  wxString::FromUTF8(step.heard));
    }
}
