// One update run driven in the process: the stages from the file choice to the
// final message, the messages of every result, the exit button and settings.
#include <cstring>
#include <filesystem>
#include <set>
#include <unistd.h>

#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/weakref.h>

#include "platform/language.h"
#include "platform/settings.h"
#include "engine/filecheck.h"
#include "engine/thread.h"
#include "files/fifo.h"
#include "ordelink_version.h"
#include "sim/instrument.h"
#include "tests/gui/gui_support.h"
#include "tests/support/firmware.h"
#include "tests/support/ports.h"
#include "tests/support/worker.h"
#include "ui/Display.h"
#include "ui/MyFrame.h"

namespace {

namespace fs = std::filesystem;
using guitest::Click;
using guitest::ExpectMessage;
using guitest::RunUntil;

const char kSuccess[] = "Update process successful!\nprogram exit!";
const char kAborted[] = "Update process not successful!\nprogram exit!";
// Under a failure's message: what became of the instrument, in both languages.
const char kUnchanged[] = "The instrument's firmware is unchanged.";
const char kUnchangedGerman[] = "Die Firmware des Geräts ist unverändert.";
const char kErased[] =
    "The instrument was erased and needs a complete update: switch it off and on, and run the update again.";
const char kErasedGerman[] = "Das Gerät wurde gelöscht und braucht ein vollständiges Update: schalten Sie es aus "
                             "und wieder ein und starten Sie das Update erneut.";
const char kQuestion[] =
    "CAUTION! Program update in progress!\nPress OK will stop the data transfer and\n"
    "leaves the powermeter invalid!\nReally stop it?";
const char kNotRun[] = "The update file was not run: its name must end in\n.mot, .mz, .s19, .s28, .s37, .srec or .sx.";
const char kNotRunGerman[] =
    "Die Update Datei wurde nicht verwendet: ihr Name muss\nauf .mot, .mz, .s19, .s28, .s37, .srec oder .sx enden.";

int scanCalls = 0;
int ScanFindsCom3(PortInfo *info)
{
    ++scanCalls;
    std::strcpy(info->name, "com3");
    info->baud = 19200;
    return 1;
}
int ScanFails(PortInfo *)
{
    ++scanCalls;
    return 0;
}

// The file dialog, answered with a file that exists. GTK selects it in the
// dialog only once the folder has loaded, so events run until it has.
class ChooseFile : public wxExpectModalBase<wxFileDialog, ChooseFile> {
public:
    explicit ChooseFile(const std::string &path, wxString *wildcard = nullptr)
        : path(wxString::FromUTF8(path)), wildcard(wildcard)
    {
    }

protected:
    int OnInvoked(wxFileDialog *dialog) const override
    {
        EXPECT_EQ(dialog->GetMessage(), wxString::FromUTF8(UseGerman ? "Dateiauswahl Dialog" : "Open file dialog"));
        EXPECT_EQ(dialog->GetFilterIndex(), 0);
        if (wildcard != nullptr)
            *wildcard = dialog->GetWildcard();
        dialog->SetPath(path);
        EXPECT_TRUE(RunUntil([&] { return dialog->GetPath() == path; }, 5000));
        return wxID_OK;
    }

private:
    wxString path;
    wxString *wildcard;
};

// The settings dialog: checks the preselected entry, picks one, answers.
class ChooseRate : public wxExpectModalBase<dlgSettings, ChooseRate> {
public:
    ChooseRate(const char *preselected, const char *entry, int answer)
        : preselected(preselected), entry(entry), answer(answer)
    {
    }

protected:
    int OnInvoked(dlgSettings *dialog) const override
    {
        wxChoice *rates = static_cast<wxChoice *>(dialog->FindWindow(dlgSettings::ID_RATE));
        EXPECT_EQ(rates->GetStringSelection().utf8_string(), preselected);
        rates->SetStringSelection(wxString::FromUTF8(entry));
        wxCommandEvent event(wxEVT_CHOICE, dlgSettings::ID_RATE);
        event.SetEventObject(rates);
        event.SetInt(rates->GetSelection());
        event.SetString(rates->GetStringSelection());
        rates->GetEventHandler()->ProcessEvent(event);
        return answer;
    }

private:
    const char *preselected, *entry;
    int answer;
};

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::SetGerman(false);
        Priority = 1;
        DefaultDebugChannel().SetOn(false);
        CommandLineFile.clear();
        scanCalls = 0;
        testsupport::PointPorts({});
        home = fs::current_path();
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = testsupport::ScratchPath(std::string(info->test_suite_name()) + "." + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
    }

    void TearDown() override
    {
        if (frame.get() != nullptr) {
            frame->Destroy();
            RunUntil([this] { return frame.get() == nullptr; }, 5000);
        }
        fs::current_path(home);
        guitest::SetGerman(false);
    }

    MyFrame *NewFrame(ScanFunction scan = ScanFindsCom3)
    {
        MyFrame *f = new MyFrame(wxString::FromUTF8("ordelink " ORDELINK_VERSION), wxPoint(0, 0), wxSize(300, 120));
        f->SetScanFunction(scan);
        f->Show(true);
        frame = f;
        return f;
    }
    bool Gone() { return frame.get() == nullptr; }
    bool Enabled(int id) { return frame->FindWindow(id)->IsEnabled(); }
    wxString Label() { return frame->FindWindow(MyFrame::ID_FILENAME)->GetLabel(); }

    // The virtual instrument on com3, answering at once (the scan is a fake).
    void StartInstrument(sim::Config config = sim::Config())
    {
        config.powerOn = false;
        instrument.reset(new sim::Instrument(config));
        ASSERT_EQ(instrument->Start(), 0);
        testsupport::PointPorts({{3, instrument->SlavePath()}});
    }

    fs::path home, dir;
    wxWeakRef<MyFrame> frame;
    std::unique_ptr<sim::Instrument> instrument;
};

TEST_F(FrameTest, WindowHoldsThePanelAboveFiveButtonsInBothLanguages)
{
    struct Button {
        int id;
        wxSize size;
        const char *english, *german;
    } buttons[] = {
        {MyFrame::ID_EXIT, {30, 30}, "Exit Program", "Beende Programm"},
        {MyFrame::ID_SETTINGS, {30, 30}, "Preferences", "Einstellungen"},
        {MyFrame::ID_START, {30, 30}, "Starts the updating process", "Startet die Programm Übertragung"},
        {MyFrame::ID_FILENAME, {120, 30}, "shows the selected update file", "Anzeige der ausgewählen Update Datei"},
        {MyFrame::ID_CHOOSE_FILE, {30, 30}, "Selecting an update mot file", "Auswahl der Update Datei"},
    };
    for (bool german : {false, true}) {
        SCOPED_TRACE(german);
        guitest::SetGerman(german);
        MyFrame *f = NewFrame();
        EXPECT_EQ(f->GetTitle(), wxString::FromUTF8("ordelink " ORDELINK_VERSION));
        EXPECT_EQ(Label().utf8_string(), german ? "Dateiauswahl -->" : "choose a file -->");
        wxSizer *top = f->GetSizer();
        ASSERT_EQ(top->GetItemCount(), 3u);
        EXPECT_EQ(top->GetItem(size_t(0))->GetWindow(), static_cast<wxWindow *>(f->GetDisplay()));
        EXPECT_EQ(top->GetItem(size_t(0))->GetFlag(), wxEXPAND | wxALL);
        EXPECT_EQ(top->GetItem(size_t(0))->GetProportion(), 1);
        EXPECT_GE(f->GetDisplay()->GetSize().GetWidth(), 230);
        EXPECT_GE(f->GetDisplay()->GetSize().GetHeight(), 70);
        // The load as a progress bar under the panel, as wide as it.
        EXPECT_EQ(top->GetItem(size_t(1))->GetWindow(), static_cast<wxWindow *>(f->GetProgressBar()));
        EXPECT_EQ(top->GetItem(size_t(1))->GetFlag(), wxEXPAND | wxALL);
        EXPECT_EQ(f->GetProgressBar()->GetRange(), 100);
        EXPECT_EQ(f->GetProgressBar()->GetValue(), 0);
        EXPECT_EQ(f->GetProgressBar()->GetSize().GetWidth(), f->GetDisplay()->GetSize().GetWidth());
        EXPECT_EQ(top->GetItem(size_t(2))->GetFlag(), wxALIGN_CENTER | wxALL);
        wxSizer *row = top->GetItem(size_t(2))->GetSizer();
        ASSERT_EQ(row->GetItemCount(), 5u);
        for (size_t i = 0; i < 5; ++i) {
            SCOPED_TRACE(buttons[i].id);
            wxWindow *button = row->GetItem(i)->GetWindow();
            EXPECT_EQ(button->GetId(), buttons[i].id);
            EXPECT_EQ(button->GetSize(), buttons[i].size);
            EXPECT_EQ(button->GetToolTipText().utf8_string(), german ? buttons[i].german : buttons[i].english);
            EXPECT_TRUE(button->IsEnabled());
        }
        EXPECT_EQ(f->GetStage(), MyFrame::STAGE_CHOOSE_FILE);
        EXPECT_EQ(f->GetPortText(), wxString::FromUTF8("------"));
        EXPECT_EQ(f->GetTransferRate(), 115200);
        // Fitted to its contents, and no smaller than that.
        EXPECT_EQ(f->GetClientSize(), top->GetMinSize());
        EXPECT_EQ(f->GetMinClientSize(), f->GetClientSize());
        f->Destroy();
        RunUntil([&] { return Gone(); }, 5000);
    }
}

TEST_F(FrameTest, CommandLineFileGoesFromScanToWorkerToSuccess)
{
    StartInstrument();
    testsupport::Firmware fw = testsupport::MakeSyntheticFirmware((dir / "fw.mot").string(), 6000);
    CommandLineFile = fw.path;
    MyFrame *f = NewFrame();
    EXPECT_EQ(f->GetStage(), MyFrame::STAGE_AUTOSCAN);
    EXPECT_EQ(Label(), wxString::FromUTF8("fw.mot"));

    int highestLoad = 0;
    bool sawTime = false, barOff = false;
    std::set<int> barValues;
    wxTEST_DIALOG(
        {
            f->RunStage();
            EXPECT_EQ(f->GetStage(), MyFrame::STAGE_RUNNING);
            EXPECT_EQ(f->GetPortText(), wxString::FromUTF8("com3 19200 8N1"));
            EXPECT_EQ(f->GetStateText(), wxString::FromUTF8("autoscan connection OK"));
            EXPECT_FALSE(Enabled(MyFrame::ID_START));
            EXPECT_FALSE(Enabled(MyFrame::ID_SETTINGS));
            EXPECT_FALSE(Enabled(MyFrame::ID_CHOOSE_FILE));
            EXPECT_TRUE(Enabled(MyFrame::ID_EXIT));
            EXPECT_TRUE(Enabled(MyFrame::ID_FILENAME));
            EXPECT_TRUE(RunUntil(
                [&] {
                    if (Gone())
                        return true;
                    highestLoad = std::max(highestLoad, f->GetLoadPercent());
                    sawTime = sawTime || !f->GetTimeText().empty();
                    // The progress bar follows the load in whole tenths.
                    const int bar = f->GetProgressBar()->GetValue();
                    barValues.insert(bar);
                    if (bar % 10 != 0 || bar > f->GetLoadPercent() || f->GetLoadPercent() - bar >= 10)
                        barOff = true;
                    return false;
                },
                60000));
        },
        wxExpectModal<dlgScan>(1), ExpectMessage(kSuccess, wxOK | wxICON_NONE, wxID_OK, 300));
    EXPECT_EQ(scanCalls, 1);
    EXPECT_GT(highestLoad, 0);
    EXPECT_FALSE(barOff) << "the progress bar left the load's tenth";
    EXPECT_GT(barValues.size(), 2u);
    EXPECT_TRUE(sawTime);
    EXPECT_EQ(instrument->FlashImage(), fw.image);
}

TEST_F(FrameTest, OneSearchedFileOpensTheScanAndAFailedScanSearchesAgain)
{
    testsupport::MakeSyntheticFirmware((dir / "plain.mot").string(), 64);
    ASSERT_TRUE(testsupport::GzipFile((dir / "plain.mot").string(), (dir / "fw.MZ").string()));
    fs::remove(dir / "plain.mot");
    MyFrame *f = NewFrame(ScanFails);
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        testsupport::OutputCapture out(1);
        wxTEST_DIALOG(start == 0 ? f->RunStage() : Click(f, MyFrame::ID_START), wxExpectModal<dlgScan>(2));
        EXPECT_EQ(out.Text(), "finded files: 1\n");
        EXPECT_EQ(f->GetStage(), MyFrame::STAGE_CHOOSE_FILE);
        EXPECT_EQ(f->GetUpdateFile(), wxString::FromUTF8("./fw.MZ"));
        EXPECT_EQ(Label(), wxString::FromUTF8("fw.MZ"));
        EXPECT_EQ(f->GetStateText(), wxString::FromUTF8("autoscan fails"));
        EXPECT_TRUE(Enabled(MyFrame::ID_START));
    }
    EXPECT_EQ(scanCalls, 4);
    EXPECT_FALSE(f->GetRun().HasRun());
}

TEST_F(FrameTest, TwoFilesOpenTheFileDialogThenTheScanComesDirectly)
{
    testsupport::MakeSyntheticFirmware((dir / "a.mot").string(), 64);
    testsupport::MakeSyntheticFirmware((dir / "b.mot").string(), 64);
    const std::string chosen = (dir / "b.mot").string();
    MyFrame *f = NewFrame(ScanFails);
    {
        testsupport::OutputCapture out(1);
        wxTEST_DIALOG(f->RunStage(), ChooseFile(chosen),
                      wxExpectModal<dlgScan>(1));
        EXPECT_EQ(out.Text(), "finded files: 2\n");
    }
    EXPECT_EQ(f->GetStage(), MyFrame::STAGE_AUTOSCAN);
    EXPECT_EQ(f->GetUpdateFile().utf8_string(), chosen);
    EXPECT_EQ(Label(), wxString::FromUTF8("b.mot"));

    testsupport::OutputCapture out(1);
    wxTEST_DIALOG(Click(f, MyFrame::ID_START), wxExpectModal<dlgScan>(1));
    EXPECT_EQ(out.Text(), "") << "no new search at STAGE_AUTOSCAN";
    EXPECT_EQ(f->GetStage(), MyFrame::STAGE_AUTOSCAN);
}

TEST_F(FrameTest, CancelledFileDialogWaitsAndChooseFileOnlyChooses)
{
    MyFrame *f = NewFrame();
    wxTEST_DIALOG(f->RunStage(), wxExpectModal<wxFileDialog>(wxString(), wxID_CANCEL));
    EXPECT_EQ(f->GetStage(), MyFrame::STAGE_CHOOSE_FILE);
    EXPECT_EQ(f->GetStateText(), wxString::FromUTF8("select an update file"));
    EXPECT_EQ(Label(), wxString::FromUTF8("choose a file -->"));
    for (int id : {MyFrame::ID_EXIT, MyFrame::ID_SETTINGS, MyFrame::ID_START, MyFrame::ID_FILENAME,
                   MyFrame::ID_CHOOSE_FILE})
        EXPECT_TRUE(Enabled(id)) << id;

    const std::string chosen = (dir / "new.mot").string();
    testsupport::MakeSyntheticFirmware(chosen, 64);
    wxTEST_DIALOG(Click(f, MyFrame::ID_CHOOSE_FILE), ChooseFile(chosen));
    EXPECT_EQ(f->GetStage(), MyFrame::STAGE_AUTOSCAN);
    EXPECT_EQ(f->GetUpdateFile().utf8_string(), chosen);
    EXPECT_EQ(scanCalls, 0) << "choosing a file starts nothing";

    // At STAGE_AUTOSCAN the choose-file button replaces the file, the stage stays.
    testsupport::GzipFile(chosen, (dir / "other.mz").string());
    wxTEST_DIALOG(Click(f, MyFrame::ID_CHOOSE_FILE), ChooseFile((dir / "other.mz").string()));
    EXPECT_EQ(f->GetStage(), MyFrame::STAGE_AUTOSCAN);
    EXPECT_EQ(Label(), wxString::FromUTF8("other.mz"));
}

TEST_F(FrameTest, FindUpdateFileCountsAtMostTwoPerExtensionFilesOnly)
{
    struct Case {
        std::vector<std::string> files, dirs;
        int count;
        const char *result;
    } cases[] = {
        {{}, {}, 0, ""},
        {{"one.mz"}, {}, 1, "./one.mz"},
        {{"ONE.MOT", "readme.txt"}, {}, 1, "./ONE.MOT"},
        {{"a.mz", "b.mot"}, {}, 2, ""},
        {{"a.mz", "b.mz", "c.mz"}, {}, 2, ""},
        {{"a.mz", "b.mz", "c.mot", "d.mot"}, {}, 4, ""},
        {{"fw.mzx", "mz"}, {"old.mz"}, 0, ""},
        {{"fw.S19", "fw.hex", "fw.bin"}, {}, 1, "./fw.S19"},
        {{"a.s28", "b.s37", "c.SRec", "d.sx"}, {}, 4, ""},
        {{"a.srec", "b.srec", "c.srec", "d.sx"}, {}, 3, ""},
    };
    MyFrame *f = NewFrame();
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n);
        fs::path here = dir / std::to_string(n++);
        fs::create_directories(here);
        for (const std::string &name : c.files)
            testsupport::WriteFile((here / name).string(), "S0030000FC\r\n");
        for (const std::string &name : c.dirs)
            fs::create_directories(here / name);
        fs::current_path(here);
        testsupport::OutputCapture out(1);
        EXPECT_EQ(f->FindUpdateFile().utf8_string(), c.result);
        EXPECT_EQ(out.Text(), "finded files: " + std::to_string(c.count) + "\n");
    }
}

TEST_F(FrameTest, EveryResultHasItsMessageAndDebugLine)
{
    struct Case {
        int code;
        const char *english, *german, *debug;
    } cases[] = {
        {1, "Couldn't find or access the given\nupdate file!\n",
         "Kann die ausgewählte Update Datei\nnicht finden bzw. besitze keine\nZugriffsrechte!\n",
         "UPDATE No update file!\n"},
        {2, "Update file is invalid or damaged!\n", "Update Datei ist nicht gültig oder\nbeschädigt!",
         "UPDATE Invalid update file!\n"},
        {3,
         "Couldn't open a serial port!\nPlease check, if there are some running\napplications, using "
         "the serial ports on\nyour system.",
         "Kann keinen seriellen Port öffnen!\nEventuell greifen noch andere Anwendungen\nauf die "
         "seriellen Schnittstellen zu.",
         ""},
        {4, "A communication problem occurs!\nPlease switch OFF the instrument,\nand try it again!",
         "Ein Kommunikations Problem ist\naufgetreten!\nSchalten Sie bitte das Gerät aus,\nund "
         "versuchen Sie es noch einmal!",
         "UPDATE communication error!\n"},
        {7, "A communication problem occurs!\nPlease switch OFF the instrument,\nand try it again!",
         "Ein Kommunikations Problem ist\naufgetreten!\nSchalten Sie bitte das Gerät aus,\nund "
         "versuchen Sie es noch einmal!",
         "UPDATE communication error!\n"},
        {5,
         "Couldn't switch the baudrate!\nUsing a standard serial cable not longer\nas 2m or change the "
         "maximum baudrate in the\nsettings dialog!",
         "Die Baudrate konnte nicht umgeschaltet werden!\nVerwenden Sie ein serielles Standard Kabel "
         "nicht\nlänger als 2m oder schalten Sie die maximale\nÜbertragungsrate im Settings Dialog auf "
         "einen\nniedrigeren Wert!",
         "UPDATE baudrate fails!\n"},
        {6,
         "Couldn't switch the baudrate!\nUsing a standard serial cable not longer\nas 2m or change the "
         "maximum baudrate in the\nsettings dialog!",
         "Die Baudrate konnte nicht umgeschaltet werden!\nVerwenden Sie ein serielles Standard Kabel "
         "nicht\nlänger als 2m oder schalten Sie die maximale\nÜbertragungsrate im Settings Dialog auf "
         "einen\nniedrigeren Wert!",
         "UPDATE baudrate fails!\n"},
        {8, kAborted, "Die Übertragung wurde nicht abgeschlossen!\nProgramm beendet!", "UPDATE aborted!\n"},
        {9, "Program start after firmware update fails!\nPlease try again!\n",
         "Ungültige Firmware oder Übertragung fehlerhaft!\nProbieren Sie es nochmal oder nehmen Sie "
         "Kontakt\nzu Ihrem Händler auf.",
         "UPDATE program start fails!\n"},
        {10, kNotRun, kNotRunGerman, ""},   // the window stays: another file may be chosen
    };
    MyFrame *f = NewFrame();
    for (bool german : {false, true}) {
        guitest::SetGerman(german);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.code) + (german ? " de" : " en"));
            testsupport::DebugCapture debug;
            bool close = false;
            // Without a run of the window's own nothing was erased; 10 is no failure.
            const char *below = c.code == 10 ? "" : german ? kUnchangedGerman : kUnchanged;
            wxTEST_DIALOG(close = f->ShowResultMessage(-c.code),
                          ExpectMessage(german ? c.german : c.english, wxOK | wxICON_ERROR, wxID_OK, 0, below));
            EXPECT_EQ(close, c.code != 10);
            EXPECT_EQ(debug.Text(), c.debug);
        }
    }
    // The text under the message is the run's outcome: whether "ERASE" went
    // out, and the advice of the step it ended in.
    struct Outcome {
        int code, step;
        bool erased;
        const char *english, *german;
    } outcomes[] = {
        {8, STEP_RATE, false, kUnchanged, kUnchangedGerman},   // stopped before the erase
        {8, STEP_ERASE, true, kErased, kErasedGerman},         // stopped in the erase wait
        {8, STEP_TRANSFER, true, kErased, kErasedGerman},      // stopped mid-transfer
        {7, STEP_ERASE, false, kUnchanged, kUnchangedGerman},  // the erase command never went out
        {7, STEP_TRANSFER, true, kErased, kErasedGerman},
        {9, STEP_START, true, kErased, kErasedGerman},
        {7, STEP_RATE, false,
         "No answer at the new transfer rate: try a lower rate (-r, the settings).\nThe instrument's firmware is "
         "unchanged.",
         "Keine Antwort bei der neuen Übertragungsrate: versuchen Sie eine niedrigere Rate (-r, die "
         "Einstellungen).\nDie Firmware des Geräts ist unverändert."},
    };
    for (bool german : {false, true}) {
        guitest::SetGerman(german);
        for (const Outcome &o : outcomes) {
            SCOPED_TRACE(std::to_string(o.code) + " in step " + std::to_string(o.step) + (german ? " de" : " en"));
            RunOutcome outcome;
            outcome.result = o.code;
            outcome.step = o.step;
            outcome.erased = o.erased;
            const FinalMessage *message = FinalMessageOf(o.code);
            wxTEST_DIALOG(f->ShowResultMessage(-o.code, outcome),
                          ExpectMessage(german ? message->german : message->english, wxOK | wxICON_ERROR, wxID_OK, 0,
                                        german ? o.german : o.english));
        }
    }
    guitest::SetGerman(false);
    // Outside 1..10: the window closes without a box.
    for (int state : {0, -11, -100}) {
        testsupport::DebugCapture debug;
        bool close = false;
        wxTEST_NO_DIALOG(close = f->ShowResultMessage(state));
        EXPECT_TRUE(close) << state;
        EXPECT_EQ(debug.Text(), "");
    }
}

// A file the update does not run (given as if from the command line, which
// the start-up would have refused): its message, then the file dialog; the
// instrument is found already, so a chosen file runs without a new scan.
TEST_F(FrameTest, ResultTenShowsItsMessageAndAnotherFileRunsWithoutANewScan)
{
    StartInstrument();
    testsupport::WriteFile((dir / "fw.txt").string(), "S0030000FC\r\n");
    testsupport::Firmware fw = testsupport::MakeSyntheticFirmware((dir / "fw.s37").string(), 3000);
    CommandLineFile = (dir / "fw.txt").string();
    MyFrame *f = NewFrame();
    testsupport::DebugCapture debug;

    // Cancelled: the window waits with its buttons usable, and no worker restarts.
    wxTEST_DIALOG(
        {
            f->RunStage();
            EXPECT_TRUE(RunUntil([&] { return f->GetStage() == MyFrame::STAGE_START; }, 30000));
            RunUntil([] { return false; }, 500);   // idle passes: nothing further may start
        },
        wxExpectModal<dlgScan>(1), ExpectMessage(kNotRun, wxOK | wxICON_ERROR),
        wxExpectModal<wxFileDialog>(wxString(), wxID_CANCEL));
    EXPECT_FALSE(f->GetRun().HasRun());
    EXPECT_EQ(f->GetStateText(), wxString::FromUTF8("select an update file"));
    for (int id : {MyFrame::ID_EXIT, MyFrame::ID_SETTINGS, MyFrame::ID_START, MyFrame::ID_CHOOSE_FILE})
        EXPECT_TRUE(Enabled(id)) << id;

    // Start runs the same file again: the message again, then a file that runs.
    guitest::SetGerman(true);
    wxTEST_DIALOG(
        {
            Click(f, MyFrame::ID_START);
            EXPECT_TRUE(RunUntil([&] { return Gone(); }, 60000));
        },
        ExpectMessage(kNotRunGerman, wxOK | wxICON_ERROR), ChooseFile(fw.path),
        ExpectMessage("Update Übertragung erfolgreich!\nProgramm beendet!", wxOK | wxICON_NONE));
    EXPECT_EQ(scanCalls, 1);
    EXPECT_EQ(instrument->FlashImage(), fw.image);
    std::string text = debug.Text();
    size_t workers = 0;
    for (size_t at = 0; (at = text.find("restart thread\n", at)) != std::string::npos; ++at)
        ++workers;
    EXPECT_EQ(workers, 3u) << text;
}

// A name typed into the file dialog that the update would not run: the
// message, and the dialog again, in both languages.
TEST_F(FrameTest, FileDialogRefusesAFileOfAnotherKindAndAsksAgain)
{
    // In a folder of their own: the working directory holds no update file.
    const fs::path files = dir / "files";
    fs::create_directories(files);
    testsupport::WriteFile((files / "fw.hex").string(), ":00000001FF\r\n");
    testsupport::MakeSyntheticFirmware((files / "fw.srec").string(), 64);
    for (bool german : {false, true}) {
        SCOPED_TRACE(german);
        guitest::SetGerman(german);
        MyFrame *f = NewFrame(ScanFails);
        testsupport::OutputCapture out(1);
        wxTEST_DIALOG(f->RunStage(), ChooseFile((files / "fw.hex").string()),
                      ExpectMessage(german ? kNotRunGerman : kNotRun, wxOK | wxICON_ERROR),
                      ChooseFile((files / "fw.srec").string()), wxExpectModal<dlgScan>(1));
        EXPECT_EQ(f->GetUpdateFile().utf8_string(), (files / "fw.srec").string());
        EXPECT_EQ(f->GetStage(), MyFrame::STAGE_AUTOSCAN);
        EXPECT_FALSE(f->GetRun().HasRun());
        f->Destroy();
        RunUntil([&] { return Gone(); }, 5000);
    }
}

// A damaged update file is refused as soon as it is chosen, found beside the
// program or named on the command line: before the scan, with the check's own
// words, and the instrument is said to be unchanged. The file chosen next is
// checked too, and the update sends exactly what was checked then, even
// though the file has changed on disk since.
TEST_F(FrameTest, DamagedFileIsRefusedBeforeTheScanWhereverItComesFrom)
{
    enum From { DIALOG, FOUND, COMMAND_LINE };
    struct Case {
        From from;
        const char *name;   // the damaged file
        const char *fault;  // how the check's words begin
        bool german;
    } cases[] = {
        {DIALOG, "badsum.mot", "line 5: checksum ", false},
        {FOUND, "cut.mot", "line ", false},
        {COMMAND_LINE, "broken.mz", "", true},
        {DIALOG, "joined.S19", "line ", true},
    };
    StartInstrument();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        guitest::SetGerman(c.german);
        const fs::path here = dir / c.name;
        const fs::path good = here / "good" / "fw.mot";
        fs::create_directories(good.parent_path());
        testsupport::Firmware fw = testsupport::MakeSyntheticFirmware(good.string(), 3000);
        const std::string whole = testsupport::ReadFile(fw.path);
        std::string damaged = whole;
        if (std::strcmp(c.name, "badsum.mot") == 0) {   // line 5's last data digit changed
            size_t at = 0;
            for (int line = 1; line < 5; ++line)
                at = damaged.find('\n', at) + 1;
            const size_t digit = damaged.find('\r', at) - 3;
            damaged[digit] = damaged[digit] == '0' ? '1' : '0';
        } else if (std::strcmp(c.name, "cut.mot") == 0) {   // a download cut at a line end
            damaged = whole.substr(0, whole.rfind('\n', whole.size() / 2) + 1);
        } else if (std::strcmp(c.name, "joined.S19") == 0) {   // two files joined
            damaged = whole + whole;
        }
        const fs::path bad = here / c.name;
        if (std::strcmp(c.name, "broken.mz") == 0) {   // gzip cut short
            ASSERT_TRUE(testsupport::GzipFile(fw.path, bad.string()));
            const std::string gz = testsupport::ReadFile(bad.string());
            testsupport::WriteFile(bad.string(), gz.substr(0, gz.size() / 2));
        } else {
            testsupport::WriteFile(bad.string(), damaged);
        }
        // The check's own words, as --check gives them.
        std::shared_ptr<const UpdateImage> none;
        ImageFault fault;
        ASSERT_EQ(ReadUpdateImage(bad.string().c_str(), &none, &fault), 2);
        ASSERT_EQ(fault.text.rfind(c.fault, 0), 0u) << fault.text;
        const std::string refusal =
            c.german ? "Update Datei ist nicht gültig oder beschädigt!\n" + std::string(c.name) + ": " + fault.text +
                           "\nDas Gerät ist unverändert: es wurde nichts übertragen.\nBitte wählen Sie eine "
                           "andere Update Datei."
                     : "Update file is invalid or damaged!\n" + std::string(c.name) + ": " + fault.text +
                           "\nThe instrument is unchanged: nothing has been sent to it.\nPlease choose another "
                           "update file.";

        fs::current_path(c.from == FOUND ? here : dir);
        CommandLineFile = c.from == COMMAND_LINE ? bad.string() : std::string();
        scanCalls = 0;
        MyFrame *f = NewFrame(ScanFails);
        testsupport::OutputCapture out(1);
        // Refused before any scan; the file dialog follows (and, for a file
        // that was chosen in it, opens again); the next file is checked and scanned for.
        if (c.from == DIALOG) {
            fs::current_path(here / "good");   // nothing is found: the dialog opens first
            fs::remove(fw.path);
            fs::create_directories(here / "elsewhere");
            testsupport::WriteFile((here / "elsewhere" / "fw.mot").string(), whole);
            wxTEST_DIALOG(f->RunStage(), ChooseFile(bad.string()),
                          ExpectMessage(refusal.c_str(), wxOK | wxICON_ERROR),
                          ChooseFile((here / "elsewhere" / "fw.mot").string()), wxExpectModal<dlgScan>(1));
        } else {
            wxTEST_DIALOG(f->RunStage(), ExpectMessage(refusal.c_str(), wxOK | wxICON_ERROR),
                          ChooseFile(fw.path), wxExpectModal<dlgScan>(1));
        }
        EXPECT_EQ(scanCalls, 1) << "one scan, after the good file";
        EXPECT_EQ(f->GetStage(), MyFrame::STAGE_AUTOSCAN);
        EXPECT_NE(f->GetUpdateFile().utf8_string(), bad.string());
        EXPECT_FALSE(f->GetRun().HasRun()) << "nothing was started for the damaged file";

        // The scan finds the instrument now; the update sends the file as it
        // was checked, though it is damaged on disk by then.
        const std::string sent = f->GetUpdateFile().utf8_string();
        testsupport::WriteFile(sent, whole.substr(0, 100));   // cut short
        f->SetScanFunction(ScanFindsCom3);
        wxTEST_DIALOG(
            {
                Click(f, MyFrame::ID_START);
                EXPECT_TRUE(RunUntil([&] { return Gone(); }, 60000));
            },
            wxExpectModal<dlgScan>(1),
            ExpectMessage(c.german ? "Update Übertragung erfolgreich!\nProgramm beendet!" : kSuccess,
                          wxOK | wxICON_NONE));
        EXPECT_EQ(instrument->FlashImage(), fw.image);
        StartInstrument();   // a fresh flash for the next case
    }
}

// The dialog's filters offer every update file name in any letter case, and
// no other; mz is preselected.
TEST_F(FrameTest, FileDialogFiltersFollowTheUpdateFileNames)
{
    testsupport::MakeSyntheticFirmware((dir / "a.mot").string(), 64);
    testsupport::MakeSyntheticFirmware((dir / "b.mot").string(), 64);
    for (bool german : {false, true}) {
        SCOPED_TRACE(german);
        guitest::SetGerman(german);
        MyFrame *f = NewFrame(ScanFails);
        wxString wildcard;
        testsupport::OutputCapture out(1);
        wxTEST_DIALOG(f->RunStage(), ChooseFile((dir / "a.mot").string(), &wildcard), wxExpectModal<dlgScan>(1));
        wxArrayString parts = wxSplit(wildcard, '|', 0);
        std::vector<std::string> labels;
        for (size_t i = 0; i < parts.size(); i += 2)
            labels.push_back(parts[i].utf8_string());
        const std::vector<std::string> english = {"mz files (*.mz)", "mot files (*.mot)",
                                                  "S-record files (*.s19;*.s28;*.s37;*.srec;*.sx)"};
        const std::vector<std::string> deutsch = {"mz Dateien (*.MZ)", "mot Dateien (*.MOT)",
                                                  "S-Record Dateien (*.S19;*.S28;*.S37;*.SREC;*.SX)"};
        EXPECT_EQ(labels, german ? deutsch : english);
        auto offered = [&](const char *name) {
            for (size_t i = 1; i < parts.size(); i += 2)
                for (const wxString &pattern : wxSplit(parts[i], ';', 0))
                    if (wxMatchWild(pattern, wxString::FromUTF8(name), false))
                        return true;
            return false;
        };
        for (const char *name : {"fw.mz", "FW.MZ", "fw.Mot", "fw.s19", "FW.S28", "fw.S37", "fw.sRec", "fw.SX"})
            EXPECT_TRUE(offered(name)) << name;
        for (const char *name : {"fw.hex", "fw.bin", "fw.mzx", "fw.s"})
            EXPECT_FALSE(offered(name)) << name;
        f->Destroy();
        RunUntil([&] { return Gone(); }, 5000);
    }
}

TEST_F(FrameTest, PortThatCannotOpenEndsWithMessageThreeWithoutDebugLine)
{
    testsupport::MakeSyntheticFirmware((dir / "fw.mot").string(), 64);
    CommandLineFile = (dir / "fw.mot").string();   // com3 points at nothing
    MyFrame *f = NewFrame();
    testsupport::DebugCapture debug;
    wxTEST_DIALOG(
        {
            f->RunStage();
            EXPECT_TRUE(RunUntil([&] { return Gone(); }, 30000));
        },
        wxExpectModal<dlgScan>(1),
        ExpectMessage("Couldn't open a serial port!\nPlease check, if there are some running\n"
                      "applications, using the serial ports on\nyour system.",
                      wxOK | wxICON_ERROR, wxID_OK, 0, kUnchanged));
    std::string text = debug.Text();
    EXPECT_EQ(text.rfind("restart ticker\nrestart thread\n", 0), 0u) << text;
    EXPECT_EQ(text.find("UPDATE"), std::string::npos) << text;
}

// The exit button and the window's close box ask the same question.
TEST_F(FrameTest, ExitButtonAndCloseBoxAskWhileTheWorkerRunsNoGoesOnYesShowsTheFinalResultOnce)
{
    for (bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "exit button");
        sim::Config config;
        config.eraseMs = 600000;   // the worker waits in the erase until it is stopped
        StartInstrument(config);
        testsupport::MakeSyntheticFirmware((dir / "fw.mot").string(), 2000);
        CommandLineFile = (dir / "fw.mot").string();
        MyFrame *f = NewFrame();
        wxTEST_DIALOG(f->RunStage(), wxExpectModal<dlgScan>(1));
        ASSERT_TRUE(f->GetRun().HasRun());
        ASSERT_TRUE(RunUntil([&] { return f->GetRun().Query() == 1; }, 10000));
        // In the erase wait: "ERASE" has reached the instrument.
        auto eraseCame = [&] {
            for (const sim::Received &r : instrument->Commands())
                if (r.text == "ERASE")
                    return true;
            return false;
        };
        ASSERT_TRUE(RunUntil(eraseCame, 10000));
        auto press = [&] {
            if (closeBox)
                f->Close();   // as the close box, Alt+F4 or the system menu
            else
                Click(f, MyFrame::ID_EXIT);
        };

        wxTEST_DIALOG(press(), ExpectMessage(kQuestion, wxYES_NO | wxNO_DEFAULT | wxICON_ERROR, wxID_NO));
        RunUntil([] { return false; }, 300);   // some idle passes
        ASSERT_FALSE(Gone());
        EXPECT_EQ(f->GetRun().Query(), 1);

        wxTEST_DIALOG(
            {
                press();
                EXPECT_TRUE(RunUntil([&] { return Gone(); }, 10000));
            },
            ExpectMessage(kQuestion, wxYES_NO | wxNO_DEFAULT | wxICON_ERROR, wxID_YES),
            // Stopped in the erase wait: "ERASE" had gone out.
            ExpectMessage(kAborted, wxOK | wxICON_ERROR, wxID_OK, 300, kErased));
        // The message of code 8 has shown how the run ended; the window took its run along.
        EXPECT_EQ(instrument->FlashImage(), std::vector<uint8_t>()) << "no line was sent";
    }
}

TEST_F(FrameTest, ExitButtonAndCloseBoxWithoutAWorkerEndAtOnce)
{
    for (bool closeBox : {false, true}) {
        MyFrame *f = NewFrame();
        wxTEST_NO_DIALOG({
            if (closeBox)
                f->Close();
            else
                Click(f, MyFrame::ID_EXIT);
            EXPECT_TRUE(RunUntil([&] { return Gone(); }, 5000)) << closeBox;
        });
    }
}

TEST_F(FrameTest, SettingsChangeTheRateTheNextWorkerGets)
{
    StartInstrument();
    testsupport::Firmware fw = testsupport::MakeSyntheticFirmware((dir / "fw.mot").string(), 3000);
    CommandLineFile = fw.path;
    MyFrame *f = NewFrame();
    EXPECT_EQ(f->GetTransferRate(), 115200);

    wxTEST_DIALOG(Click(f, MyFrame::ID_SETTINGS), ChooseRate("115200", "57600", wxID_OK));
    EXPECT_EQ(f->GetTransferRate(), 57600);
    EXPECT_EQ(f->GetStateText(), wxString::FromUTF8("57600 baud selected"));

    wxTEST_DIALOG(Click(f, MyFrame::ID_SETTINGS), ChooseRate("57600", "38400", wxID_CANCEL));
    EXPECT_EQ(f->GetTransferRate(), 57600);
    EXPECT_EQ(f->GetStateText(), wxString::FromUTF8("57600 baud selected"));

    guitest::SetGerman(true);
    wxTEST_DIALOG(Click(f, MyFrame::ID_SETTINGS), ChooseRate("57600", "57600", wxID_OK));
    EXPECT_EQ(f->GetStateText(), wxString::FromUTF8("57600 baud eingestellt"));
    guitest::SetGerman(false);

    wxTEST_DIALOG(
        {
            f->RunStage();
            EXPECT_TRUE(RunUntil([&] { return Gone(); }, 60000));
        },
        wxExpectModal<dlgScan>(1), ExpectMessage(kSuccess, wxOK | wxICON_NONE));
    std::vector<sim::Received> received = instrument->Commands();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().text, "GO");
    EXPECT_EQ(received.back().rate, 57600);
    EXPECT_EQ(instrument->FlashImage(), fw.image);
}

}  // namespace
