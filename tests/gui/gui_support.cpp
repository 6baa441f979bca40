#include "tests/gui/gui_support.h"

#include <chrono>
#include <cstdlib>
#include <memory>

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
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot open the display (is DISPLAY set?)\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    wxSetAssertHandler(FailOnAssert);
    int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
