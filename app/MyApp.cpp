// The application object: start-up of the window and the end of the worker.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/app.h>

#include "app/options.h"
#include "platform/settings.h"
#include "ordelink_version.h"
#include "ui/LayoutReport.h"
#include "ui/MyFrame.h"
#include "ui/ToolkitLanguage.h"

class MyApp : public wxApp {
public:
    bool Initialize(int &argc, wxChar **argv) override;
    bool OnInit() override;
    int OnExit() override;
};

wxIMPLEMENT_APP(MyApp);

// Runs before the toolkit sets up its display: "-h" works without one, as
// over SSH.
bool MyApp::Initialize(int &argc, wxChar **argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.emplace_back(wxString(argv[i]).utf8_str());
    std::vector<const char *> pointers;
    for (const std::string &argument : arguments)
        pointers.push_back(argument.c_str());
    if (AsksForUsage(argc, pointers.data())) {
        PrintUsage(stdout);
        std::fflush(stdout);
        std::exit(0);
    }
    return wxApp::Initialize(argc, argv);
}

bool MyApp::OnInit()
{
    // The option parser works on the program's own bytes, as the shell gave them.
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.emplace_back(argv[i].utf8_str());
    std::vector<char *> pointers;
    for (std::string &argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    ReadStartupOptions(argc, pointers.data());
    // The stock buttons and the file dialog in the program's language.
    if (UseToolkitLanguage() != 0)
        DebugPrint("no German locale on this system: the toolkit's own buttons stay English\n");

    wxString title = wxString::FromUTF8("ordelink " ORDELINK_VERSION);
    MyFrame *frame = new MyFrame(title, wxPoint(0, 0), wxSize(300, 120));
    frame->Show(true);
    SetTopWindow(frame);
    // The scale tests read the window's sizes on their screen and end here.
    wxString report;
    if (wxGetEnv(wxString::FromUTF8("ORDELINK_LAYOUT_REPORT"), &report)) {
        int written = WriteLayoutReport(frame, report);
        frame->Destroy();
        if (written != 0)
            std::fprintf(stderr, "ordelink: cannot write the layout report\n");
        return written == 0;
    }
    frame->RunStage();
    DebugPrint("Priority = %i\n", Priority);
    return true;
}

int MyApp::OnExit()
{
    // A window not yet destroyed still holds its run: stop it and wait for it.
    if (auto *frame = dynamic_cast<MyFrame *>(GetTopWindow()))
        frame->StopRun();
    return 1;
}
