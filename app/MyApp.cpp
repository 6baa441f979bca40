// The application object: start-up of the window and the end of the worker.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/app.h>

#include "app/options.h"
#include "platform/language.h"
#include "platform/settings.h"
#include "ordelink_version.h"
#include "ui/LayoutReport.h"
#include "ui/MyFrame.h"
#include "ui/StationRun.h"
#include "ui/ToolkitLanguage.h"

class MyApp : public wxApp {
public:
    bool Initialize(int &argc, wxChar **argv) override;
    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;

private:
    bool OpenStation(const StationStart &start);
    bool station = false;   // the station window, whose station's status is the program's
    int stationStatus = 0;  // the station's status when it never ran
    bool refused = false;   // the station never ran: its file or its positions were refused
};

wxIMPLEMENT_APP(MyApp);

// Runs before the toolkit sets up its display: "-h" works without one, as
// over SSH.
bool MyApp::Initialize(int &argc, wxChar **argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.emplace_back(wxString(argv[i]).utf8_str());
    // The station's options first: ones that cannot be used end the program
    // here, with 64, as a command line that cannot be used does.
    StationStart start;
    std::string error;
    if (TakeStationOptions(&arguments, &start, &error) < 0) {
        std::fprintf(stderr, "ordelink: %s\n", error.c_str());
        std::exit(64);
    }
    std::vector<const char *> pointers;
    for (const std::string &argument : arguments)
        pointers.push_back(argument.c_str());
    if (AsksForUsage(static_cast<int>(arguments.size()), pointers.data())) {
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
    StationStart start;
    std::string error;
    TakeStationOptions(&arguments, &start, &error);   // refused in Initialize when it fails
    std::vector<char *> pointers;
    for (std::string &argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    ReadStartupOptions(static_cast<int>(arguments.size()), pointers.data());
    // The stock buttons and the file dialog in the program's language.
    if (UseToolkitLanguage() != 0)
        DebugPrint("no German locale on this system: the toolkit's own buttons stay English\n");

    if (start.on)
        return OpenStation(start);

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

// The station window: the file from --station, or the update file named
// after the options ("--station --label ask fw.mot").
bool MyApp::OpenStation(const StationStart &start)
{
    station = true;
    StationOptions options;
    for (const auto &position : start.positions)
        options.positions.push_back({position.first, position.second});
    options.repeat = true;
    options.labels = start.labels == "ask" ? LABELS_ASK : LABELS_OPTIONAL;
    options.report = start.report;
    const std::string file = start.file.empty() ? CommandLineFile : start.file;
    const wxString title = wxString::FromUTF8(ChooseText("ordelink station ", "ordelink Prüfplatz ")) +
                           wxString::FromUTF8(ORDELINK_VERSION);
    StationFrame *frame = OpenStationWindow(title, file, options, &stationStatus);
    if (frame == nullptr) {
        refused = true;   // OnRun ends with the status, without a main loop
        return true;
    }
    SetTopWindow(frame);
    return true;
}

int MyApp::OnRun()
{
    if (refused)
        return stationStatus;
    const int code = wxApp::OnRun();
    if (!station)
        return code;
    const int status = LastStationStatus();
    return status >= 0 ? status : stationStatus;
}

int MyApp::OnExit()
{
    // A window not yet destroyed still holds its run: stop it and wait for it.
    if (auto *frame = dynamic_cast<MyFrame *>(GetTopWindow()))
        frame->StopRun();
    return 1;
}
