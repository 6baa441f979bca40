// The exit button pressed at moments of a run chosen at random (seeded; set
// ORDELINK_EXIT_SEED to repeat): before the worker, in the erase wait, while
// lines go out, while the instrument has gone silent, after the end. The window
// must always close within the wait the worker may need, with the message of
// the worker's final result.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <thread>
#include <vector>

#include <wx/weakref.h>

#include "platform/settings.h"
#include "engine/thread.h"
#include "ordelink_version.h"
#include "sim/instrument.h"
#include "tests/gui/gui_support.h"
#include "tests/support/firmware.h"
#include "tests/support/ports.h"
#include "ui/MyFrame.h"

namespace {

namespace fs = std::filesystem;
using guitest::Click;
using guitest::ExpectMessage;
using guitest::RunUntil;

const char kSuccess[] = "Update process successful!\nprogram exit!";
const char kAborted[] = "Update process not successful!\nprogram exit!";
const char kStartFails[] = "Program start after firmware update fails!\nPlease try again!\n";
// Under each failure here: every one came after the erase.
const char kErased[] =
    "The instrument was erased and needs a complete update: switch it off and on, and run the update again.";
const char kQuestion[] =
    "CAUTION! Program update in progress!\nPress OK will stop the data transfer and\n"
    "leaves the powermeter invalid!\nReally stop it?";
constexpr long kAsk = wxYES_NO | wxNO_DEFAULT | wxICON_ERROR;
constexpr int kLimitMs = 20000;   // one exchange with the instrument
constexpr int kSilentLine = 40;

enum class Moment { BeforeTheWorker, EraseWait, Transfer, SilentLine, AfterTheEnd };

struct ExitCase {
    const char *name = "";
    Moment moment = Moment::BeforeTheWorker;
    sim::Config config;
    int answer = wxID_YES;       // to the stop question
    const char *message = "";    // the final message; empty: none
    long style = wxOK | wxICON_ERROR;
    const char *below = "";      // the text under it
    int waitMs = 0;              // the longest the worker may need after the press
};

void PrintTo(const ExitCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<ExitCase> Cases()
{
    std::vector<ExitCase> cases;
    ExitCase c;
    c.name = "BeforeTheWorker";
    c.moment = Moment::BeforeTheWorker;
    cases.push_back(c);

    c = ExitCase();
    c.name = "InTheEraseWait";
    c.moment = Moment::EraseWait;
    c.config.eraseMs = 600000;
    c.message = kAborted;
    c.below = kErased;
    c.waitMs = 200;   // one pass of the erase wait
    cases.push_back(c);

    c = ExitCase();
    c.name = "WhileLinesGoOut";
    c.moment = Moment::Transfer;
    c.config.replyDelayMs = 4;
    c.message = kAborted;
    c.below = kErased;
    c.waitMs = 1000;
    cases.push_back(c);

    c.name = "WhileLinesGoOutAnsweredNo";
    c.answer = wxID_NO;
    c.message = kSuccess;
    c.style = wxOK | wxICON_NONE;
    c.below = "";
    c.waitMs = kLimitMs;   // the run goes on to its end
    cases.push_back(c);

    // The press comes while the worker waits for a line that gets no answer:
    // the stop ends that wait within a second, not at the exchange's limit.
    c = ExitCase();
    c.name = "WhileTheInstrumentIsSilent";
    c.moment = Moment::SilentLine;
    c.config.silentLine = kSilentLine;
    c.message = kAborted;
    c.below = kErased;
    c.waitMs = 1000;
    cases.push_back(c);

    c = ExitCase();
    c.name = "AfterASuccessfulEnd";
    c.moment = Moment::AfterTheEnd;
    c.message = kSuccess;
    c.style = wxOK | wxICON_NONE;
    cases.push_back(c);

    c.name = "AfterAFailedEnd";
    c.config.goReply = '?';
    c.message = kStartFails;
    c.style = wxOK | wxICON_ERROR;
    c.below = kErased;
    cases.push_back(c);
    return cases;
}

int ScanFindsCom3(PortInfo *info)
{
    std::strcpy(info->name, "com3");
    info->baud = 19200;
    return 1;
}

unsigned Seed()
{
    static const unsigned seed = [] {
        const char *v = std::getenv("ORDELINK_EXIT_SEED");
        unsigned s = v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10))
                             : static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count() %
                                                     1000000007);
        std::printf("exit moments: seed %u (ORDELINK_EXIT_SEED repeats them)\n", s);
        return s;
    }();
    return seed;
}

class ExitFault : public ::testing::TestWithParam<ExitCase> {
protected:
    void SetUp() override
    {
        guitest::SetGerman(false);
        Priority = 1;
        DefaultDebugChannel().SetOn(false);
        CommandLineFile.clear();
        home = fs::current_path();
        dir = testsupport::ScratchPath(std::string("exit.") + GetParam().name);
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
        if (instrument)
            instrument->Stop();
        fs::current_path(home);
    }

    bool Gone() { return frame.get() == nullptr; }

    fs::path home, dir;
    wxWeakRef<MyFrame> frame;
    std::unique_ptr<sim::Instrument> instrument;
};

TEST_P(ExitFault, WindowClosesInTimeWithTheFinalMessage)
{
    const ExitCase &c = GetParam();
    std::mt19937 gen(Seed() ^ static_cast<unsigned>(std::hash<std::string>()(c.name)));

    sim::Config config = c.config;
    config.powerOn = false;
    instrument = std::make_unique<sim::Instrument>(config);
    ASSERT_EQ(instrument->Start(), 0);
    testsupport::PointPorts({{3, instrument->SlavePath()}});
    const testsupport::Firmware fw = testsupport::MakeSyntheticFirmware((dir / "fw.mot").string(), 32 * 120);
    ASSERT_FALSE(fw.path.empty());
    CommandLineFile = fw.path;

    MyFrame *f = new MyFrame(wxString::FromUTF8("ordelink " ORDELINK_VERSION), wxPoint(0, 0), wxSize(300, 120));
    f->SetScanFunction(ScanFindsCom3);
    f->Show(true);
    frame = f;

    if (c.moment != Moment::BeforeTheWorker) {
        wxTEST_DIALOG(f->RunStage(), wxExpectModal<dlgScan>(1));
        ASSERT_TRUE(f->GetRun().HasRun());
    }
    switch (c.moment) {
    case Moment::BeforeTheWorker:
        break;
    case Moment::EraseWait: {
        ASSERT_TRUE(RunUntil([&] { return f->GetStateText() == wxString::FromUTF8("Erase flash memory"); }, 10000));
        // The text is posted just before "ERASE" goes out: the stop must come after it.
        ASSERT_TRUE(RunUntil(
            [&] {
                for (const sim::Received &r : instrument->Commands())
                    if (r.text == "ERASE")
                        return true;
                return false;
            },
            10000));
        const int extraMs = static_cast<int>(gen() % 500);
        RunUntil([] { return false; }, extraMs);   // somewhere in the wait
        break;
    }
    case Moment::Transfer: {
        const int percent = 1 + static_cast<int>(gen() % 60);
        SCOPED_TRACE("at " + std::to_string(percent) + " %");
        ASSERT_TRUE(RunUntil([&] { return f->GetLoadPercent() >= percent; }, 30000));
        break;
    }
    case Moment::SilentLine:
        // The unanswered line has arrived; the worker now waits out its limit.
        ASSERT_TRUE(RunUntil(
            [&] {
                const std::vector<sim::Received> got = instrument->Commands();
                return instrument->LinesAccepted() == kSilentLine - 1 && !got.empty() &&
                       got.back().text[0] == 'S' && got.back().reply == 0;
            },
            30000));
        break;
    case Moment::AfterTheEnd:
        // The worker has finished, and no idle pass has shown its result yet.
        auto ended = [&] {
            const int state = f->GetRun().Query();
            return state == 2 || state < 0;
        };
        for (int i = 0; i < 3000 && !ended(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(ended());
        break;
    }

    const bool hadRun = f->GetRun().HasRun();
    const bool running = f->GetRun().Query() == 1;
    const auto pressed = std::chrono::steady_clock::now();
    auto press = [&] {
        Click(f, MyFrame::ID_EXIT);
        EXPECT_TRUE(RunUntil([&] { return Gone(); }, c.waitMs + 10000)) << "the window stays";
    };
    if (c.moment == Moment::BeforeTheWorker) {
        wxTEST_NO_DIALOG(press());
    } else if (!running) {
        wxTEST_DIALOG(press(), ExpectMessage(c.message, c.style, wxID_OK, 0, c.below));
    } else if (c.answer == wxID_YES) {
        wxTEST_DIALOG(press(), ExpectMessage(kQuestion, kAsk, wxID_YES), ExpectMessage(c.message, c.style, wxID_OK, 0, c.below));
    } else {
        // No: the run goes on and ends by itself with its own message.
        wxTEST_DIALOG(
            {
                Click(f, MyFrame::ID_EXIT);
                EXPECT_FALSE(Gone());
                EXPECT_TRUE(RunUntil([&] { return Gone(); }, c.waitMs + 10000));
            },
            ExpectMessage(kQuestion, kAsk, wxID_NO), ExpectMessage(c.message, c.style, wxID_OK, 0, c.below));
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed).count();
    EXPECT_TRUE(Gone());
    EXPECT_LE(ms, c.waitMs + 10000);
    if (c.moment == Moment::AfterTheEnd) {
        EXPECT_FALSE(running);
    }
    // The run ended with the window (its message told which way).
    if (hadRun) {
        if (std::strcmp(c.message, kSuccess) == 0)
            EXPECT_EQ(instrument->FlashImage(), fw.image);
        else
            EXPECT_FALSE(instrument->Started());
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, ExitFault, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ExitCase> &info) { return info.param.name; });

}  // namespace
