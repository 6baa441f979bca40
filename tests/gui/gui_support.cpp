#include "tests/gui/gui_support.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/evtloop.h>

#include "platform/language.h"

namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override
    {
        SetExitOnFrameDelete(false);
        return true;
    }
};

void FailOnAssert(const wxString &file, int line, const wxString &func, const wxString &cond,
                  const wxString &msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line) << "wx assertion in " << func.utf8_string() << ": "
                                          << cond.utf8_string() << " " << msg.utf8_string();
}

// Without a display (a plain ctest in a terminal without X, a build
// machine), the test starts a virtual one of its own and ends it when it
// ends. The X server's number comes back through -displayfd.
class OwnDisplay {
public:
    ~OwnDisplay()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }

    // True when DISPLAY names a display afterwards.
    bool StartIfNone()
    {
        const char *display = std::getenv("DISPLAY");
        if (display != nullptr && *display != '\0')
            return true;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            // Ended with the test however the test ends, killed by its time-out too.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(fds[1], 3);   // the one descriptor left open: the number's way back
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd wait = {fds[0], POLLIN, 0};
        char c = 0;
        // Xvfb writes its number once it accepts clients; 20 s bounds a start
        // that never comes.
        while (pid > 0 && number.find('\n') == std::string::npos && poll(&wait, 1, 20000) == 1 &&
               read(fds[0], &c, 1) == 1)
            number += c;
        close(fds[0]);
        if (number.empty() || number.back() != '\n')
            return false;
        number.pop_back();
        setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }

private:
    pid_t pid = -1;
};

}  // namespace

namespace guitest {

bool RunUntil(const std::function<bool()> &done, int timeoutMs)
{
    std::unique_ptr<wxGUIEventLoop> own;
    std::unique_ptr<wxEventLoopActivator> activator;
    wxEventLoopBase *loop = wxEventLoopBase::GetActive();
    if (loop == nullptr) {
        own.reset(new wxGUIEventLoop);
        activator.reset(new wxEventLoopActivator(own.get()));
        loop = own.get();
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        while (loop->Pending())
            loop->Dispatch();
        wxTheApp->ProcessPendingEvents();
        if (!wxTheApp->ProcessIdle())
            wxMilliSleep(1);   // nothing asked for more idle time
    }
    return true;
}

void SetGerman(bool german)
{
    Language = german ? 2 : 1;
    UseGerman = german;
}

void Click(wxWindow *window, int id)
{
    wxWindow *button = window->FindWindow(id);
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    window->GetEventHandler()->ProcessEvent(click);
}

}  // namespace guitest

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    // No settings daemon and no accessibility bus under a test display.
    setenv("GSETTINGS_BACKEND", "memory", 0);
    setenv("NO_AT_BRIDGE", "1", 0);
    OwnDisplay display;
    if (!display.StartIfNone()) {
        std::fprintf(stderr, "no DISPLAY, and Xvfb did not start\n");
        return 1;
    }
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot open the display %s\n", std::getenv("DISPLAY"));
        return 1;
    }
    wxTheApp->CallOnInit();
    wxSetAssertHandler(FailOnAssert);
    int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
