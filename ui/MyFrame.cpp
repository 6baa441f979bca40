// The main window: the status display above a row of buttons, and the stages
// of a run (file, search, update) that the start button steps through.
#include "ui/MyFrame.h"

#include <cstdio>

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/icon.h>
#include <wx/log.h>
#include <wx/sizer.h>

#include "platform/language.h"
#include "platform/settings.h"
#include "engine/filecheck.h"
#include "engine/instrument.h"
#include "engine/result.h"
#include "engine/resultcode.h"
#include "files/updatefile.h"
#include "platform/timer.h"
#include "platform/trace.h"
#include "ui/Accessible.h"
#include "ui/Display.h"
#include "ui/UpdateFileSearch.h"
#include "ui/dlgScan.h"
#include "ui/dlgSettings.h"
#include "ui/Text.h"

#include "resources/choosefile.xpm"
#include "resources/exit.xpm"
#ifndef wxHAS_IMAGES_IN_RESOURCES   // Windows takes the icon from the resource file
#include "resources/ordelink.xpm"
#endif
#include "resources/settings.xpm"
#include "resources/start.xpm"
// The same pictures at twice the size, made by the build.
#include "choosefile_2x.xpm"
#include "exit_2x.xpm"
#include "settings_2x.xpm"
#include "start_2x.xpm"

namespace {

// The part of path after its last native separator, or the whole path.
wxString FileLabel(const wxString &path)
{
    size_t cut = path.find_last_of(wxFILE_SEP_PATH);
    return cut == wxString::npos ? path : path.substr(cut + 1);
}

// A button picture as drawn and at twice its size, pixel for pixel: each
// screen gets the one nearer its scale.
wxBitmapBundle Picture(const char *const *drawn, const char *const *doubled)
{
    return wxBitmapBundle::FromBitmaps(wxBitmap(drawn), wxBitmap(doubled));
}

// A bitmap button whose picture fills it. The GTK theme pads buttons so much
// that a 30 x 30 button would show only a strip of a 24-pixel picture.
class PictureButton : public wxBitmapButton {
public:
    PictureButton(wxWindow *parent, wxWindowID id, const wxBitmapBundle &picture, const wxPoint &pos,
                  const wxSize &size, long style)
        : wxBitmapButton(parent, id, picture, pos, size, style)
    {
#ifdef __WXGTK3__
        GTKApplyCssStyle("* { padding: 0px; }");
#endif
    }
};

// The load as a real progress bar, which a screen reader follows. GTK's theme
// draws one as a line of two pixels; this one is a bar of a few.
class ProgressBar : public wxGauge {
public:
    ProgressBar(wxWindow *parent, wxWindowID id, const wxSize &size)
        : wxGauge(parent, id, 100, wxDefaultPosition, size, wxGA_HORIZONTAL | wxGA_SMOOTH)
    {
#ifdef __WXGTK3__
        GTKApplyCssStyle("trough, progress { min-height: 6px; }");
#endif
    }
};

// The window's search: the "readed:" line of each text heard goes to standard output.
struct ShownTexts : DebugChannel {
    ShownTexts()
    {
        SetOn(true);
        SetSink(WriteLineToStandardOutput, nullptr);
    }
};

int ScanShowingTexts(PortInfo *info)
{
    static ShownTexts shown;
    return AutoScan(info, shown);
}

// The pause between two idle passes, cut short as soon as the toolkit has an
// event waiting: a key, or a screen reader's question, which waited for the
// whole pause otherwise (a reader asks a dozen of them for one thing it says).
void PauseUnlessEventWaits(int milliseconds)
{
    wxEventLoopBase *loop = wxEventLoopBase::GetActive();
    for (int waited = 0; waited < milliseconds; ++waited) {
        if (loop != nullptr && loop->Pending())
            return;
        SleepMs(1);
    }
}

}  // namespace

wxBEGIN_EVENT_TABLE(MyFrame, wxFrame)
    EVT_BUTTON(MyFrame::ID_CHOOSE_FILE, MyFrame::OnChooseFile)
    EVT_BUTTON(MyFrame::ID_START, MyFrame::OnStart)
    EVT_BUTTON(MyFrame::ID_SETTINGS, MyFrame::OnSettings)
    EVT_BUTTON(MyFrame::ID_EXIT, MyFrame::OnExitButton)
    EVT_CLOSE(MyFrame::OnClose)
    EVT_IDLE(MyFrame::OnIdle)
    EVT_DPI_CHANGED(MyFrame::OnDpiChanged)
wxEND_EVENT_TABLE()

MyFrame::MyFrame(const wxString &title, const wxPoint &pos, const wxSize &size)
    : wxFrame(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_FRAME_STYLE),
      portText(wxString::FromUTF8("------")),
      loadPercent(0),
      transferRate(kDefaultRate),
      startImage(Picture(start_xpm, start_2x)),
      chooseFileImage(Picture(choosefile_xpm, choosefile_2x)),
      settingsImage(Picture(settings_xpm, settings_2x)),
      exitImage(Picture(exit_xpm, exit_2x)),
      stage(STAGE_CHOOSE_FILE),
      scanFunction(ScanShowingTexts)
{
    SetIcon(wxICON(ordelink));

    // Every size in device-independent pixels: the window scales with the screen.
    display = new Display(this, wxID_ANY, wxPoint(0, 0),
                          FromDIP(wxSize(Display::Width, Display::Height)), portText, timeText,
                          stateText, loadPercent);
    wxBoxSizer *top = new wxBoxSizer(wxVERTICAL);
    top->Add(display, 1, wxEXPAND | wxALL, 0);

    // The load once more as a real progress bar: readers speak its value as
    // it changes, where the panel's own bar is only a picture. It moves in
    // tenths, so that a reader says at most one line a tenth.
    progressBar = new ProgressBar(this, ID_PROGRESS, FromDIP(wxSize(Display::Width, 8)));
    SetAccessibleName(progressBar, Text("Load", "Geladen"));
    top->Add(progressBar, 0, wxEXPAND | wxALL, 0);

    wxBoxSizer *row = new wxBoxSizer(wxHORIZONTAL);
    const wxSize pictureButton = FromDIP(wxSize(30, 30));
    const long pictureStyle = wxBU_AUTODRAW;

    exitButton = new PictureButton(this, ID_EXIT, exitImage, wxDefaultPosition, pictureButton,
                                    pictureStyle);
    exitButton->SetToolTip(Text("Exit Program", "Beende Programm"));
    SetAccessibleName(exitButton, exitButton->GetToolTipText());
    row->Add(exitButton, 0, wxALIGN_CENTER, 0);

    settingsButton = new PictureButton(this, ID_SETTINGS, settingsImage, wxDefaultPosition,
                                        pictureButton, pictureStyle);
    settingsButton->SetToolTip(Text("Preferences", "Einstellungen"));
    SetAccessibleName(settingsButton, settingsButton->GetToolTipText());
    row->Add(settingsButton, 0, wxALIGN_CENTER, 0);

    startButton = new PictureButton(this, ID_START, startImage, wxDefaultPosition, pictureButton,
                                     pictureStyle);
    startButton->SetToolTip(Text("Starts the updating process", "Startet die Programm Übertragung"));
    SetAccessibleName(startButton, startButton->GetToolTipText());
    row->Add(startButton, 0, wxALIGN_CENTER, 0);

    fileNameButton = new wxButton(this, ID_FILENAME, Text("choose a file -->", "Dateiauswahl -->"),
                                  wxDefaultPosition, FromDIP(wxSize(120, 30)), 0);
    fileNameButton->SetToolTip(
        Text("shows the selected update file", "Anzeige der ausgewählen Update Datei"));
    SetAccessibleName(fileNameButton, Text("Update file: none", "Update Datei: keine"));
    row->Add(fileNameButton, 0, wxEXPAND | wxALL, 0);

    chooseFileButton = new PictureButton(this, ID_CHOOSE_FILE, chooseFileImage, wxDefaultPosition,
                                          pictureButton, pictureStyle);
    chooseFileButton->SetToolTip(Text("Selecting an update mot file", "Auswahl der Update Datei"));
    SetAccessibleName(chooseFileButton, chooseFileButton->GetToolTipText());
    row->Add(chooseFileButton, 0, wxALIGN_CENTER | wxALL, 0);

    top->Add(row, 0, wxALIGN_CENTER | wxALL, 0);

    SetAutoLayout(true);
    SetSizer(top);
    top->Fit(this);
    top->SetSizeHints(this);

    if (!CommandLineFile.empty())
        SetUpdateFile(wxString::FromUTF8(CommandLineFile));
}

MyFrame::~MyFrame() = default;

// The file button shows the file's name; a screen reader also hears what it is.
void MyFrame::ShowFileName(const wxString &path)
{
    const wxString name = FileLabel(path);
    fileNameButton->SetLabel(name);
    SetAccessibleName(fileNameButton, Text("Update file: ", "Update Datei: ") + name);
}

void MyFrame::SetUpdateFile(const wxString &path)
{
    if (path.empty())
        return;
    updateFile = path;
    ShowFileName(path);
    if (stage == STAGE_CHOOSE_FILE)
        stage = STAGE_AUTOSCAN;
}

bool MyFrame::AskUpdateFile(wxString &path)
{
    // The dialog lets the user type any name: one the update would not run is
    // refused here, and the dialog opens again in its folder.
    wxString folder;
    for (;;) {
        wxFileDialog dialog(this, Text("Open file dialog", "Dateiauswahl Dialog"), folder, wxString(),
                            wxString::FromUTF8(UpdateFileWildcard(UseGerman)), 0, wxDefaultPosition);
        if (dialog.ShowModal() != wxID_OK)
            return false;
        const wxString chosen = dialog.GetPath();
        folder = dialog.GetDirectory();
        if (UpdateFileKindOf(chosen.utf8_str()) == UPDATE_FILE_NONE) {
            ShowResultMessage(-UPDATE_NOT_RUN);
            continue;
        }
        if (CheckUpdateFile(chosen)) {
            path = chosen;
            return true;
        }
    }
}

// Reads and checks the update file once, as soon as it is chosen, found or
// named, before the instrument is switched on: a damaged file is refused at
// once, with the line and what is wrong there, and the instrument has not
// been touched. The records that passed are what the update sends. A file
// that cannot be opened, or whose name is no update file's, is left to the
// update, whose message says so. False when the file was refused.
bool MyFrame::CheckUpdateFile(const wxString &path)
{
    checkedImage.reset();
    checkedFile.clear();
    std::shared_ptr<const UpdateImage> image;
    ImageFault fault;
    const int code = ReadUpdateImage(path.utf8_str(), &image, &fault);
    if (!fault.trace.empty())
        DebugPrint("%s", fault.trace.c_str());
    if (code == UPDATE_OK) {
        checkedImage = std::move(image);
        checkedFile = path;
        return true;
    }
    if (code != UPDATE_INVALID_FILE)
        return true;
    const wxString text = wxString::Format(
        Text("Update file is invalid or damaged!\n%s: %s\nThe instrument is unchanged: nothing has been "
             "sent to it.\nPlease choose another update file.",
             "Update Datei ist nicht gültig oder beschädigt!\n%s: %s\nDas Gerät ist unverändert: es "
             "wurde nichts übertragen.\nBitte wählen Sie eine andere Update Datei."),
        FileLabel(path), wxString::FromUTF8(fault.text));
    stateText = wxString::FromUTF8("select an update file");
    ShowMessage(text, wxOK | wxICON_ERROR);
    return false;
}

wxString MyFrame::FindUpdateFile()
{
    const wxString here = wxString::FromUTF8(".");
    const UpdateFileSearch found = SearchUpdateFile(".");
    // "finded files" is the system's own text, kept as it is: FrameTest.OneSearchedFileOpensTheScanAndAFailedScanSearchesAgain.
    std::printf("finded files: %i\n", found.count);
    std::fflush(stdout);
    if (found.count != 1)
        return wxString();
    return here + wxFILE_SEP_PATH + wxString::FromUTF8(found.name);
}

void MyFrame::OnChooseFile(wxCommandEvent &)
{
    wxString path;
    if (AskUpdateFile(path))
        SetUpdateFile(path);
    if (startButton->IsEnabled())
        startButton->SetFocus();   // the next step
}

// On a screen of another DPI the controls have their new sizes already; the
// window cannot be made smaller than its new fitted size.
void MyFrame::OnDpiChanged(wxDPIChangedEvent &event)
{
    SetMinSize(wxDefaultSize);
    GetSizer()->SetSizeHints(this);
    event.Skip();   // wx then moves the window into the rectangle the system proposes
}

// ---- update run control ----

void MyFrame::RunStage()
{
    switch (stage) {
    case STAGE_CHOOSE_FILE: {
        stateText = wxString::FromUTF8("select an update file");
        wxString path = FindUpdateFile();
        if (!path.empty() && !CheckUpdateFile(path))
            path.clear();   // refused: the file dialog follows
        if (path.empty() && AskUpdateFile(path))
            stage = STAGE_AUTOSCAN;
        if (path.empty()) {
            UpdateButtons();
            return;
        }
        ShowFileName(path);
        updateFile = path;
    }
        [[fallthrough]];
    case STAGE_AUTOSCAN: {
        // A file named on the command line is checked here, before the scan;
        // one chosen or found has been checked just now.
        const bool checked = checkedImage && checkedFile == updateFile;
        if (!checked && !CheckUpdateFile(updateFile)) {
            wxString path;
            if (!AskUpdateFile(path)) {
                UpdateButtons();
                return;
            }
            SetUpdateFile(path);
        }
        stateText = Text("autoscan connection", "Automatische Erkennung");
        dlgScan scan(this, Text("autoscan powermeter", "Suche Instrument"), wxDefaultPosition,
                     FromDIP(wxSize(200, 150)), wxDEFAULT_DIALOG_STYLE, &port);
        scan.SetScanFunction(scanFunction);
        if (scan.ShowModal() != wxID_OK) {
            stateText = Text("autoscan fails", "Verbindung fehlgeschlagen");
            UpdateButtons();
            startButton->SetFocus();   // the next step: a new search
            return;
        }
        stateText = Text("autoscan connection OK", "Verbindung erfolgreich");
        stage = STAGE_START;
        portText = wxString::Format(wxString::FromUTF8("%s %li 8N1"),
                                    wxString::FromUTF8(port.name),
                                    static_cast<long>(port.baud));
    }
        [[fallthrough]];
    case STAGE_START:
        StartWorker(updateFile, port);
        stage = STAGE_RUNNING;
        UpdateButtons();
        exitButton->SetFocus();   // the one step left while it runs: a stop
        break;
    default:
        UpdateButtons();
        break;
    }
}

void MyFrame::UpdateButtons()
{
    switch (stage) {
    case STAGE_CHOOSE_FILE:
    case STAGE_AUTOSCAN:
    case STAGE_START:
        startButton->Enable();
        break;
    case STAGE_RUNNING:
        settingsButton->Disable();
        startButton->Disable();
        chooseFileButton->Disable();
        break;
    default:
        break;
    }
}

void MyFrame::OnStart(wxCommandEvent &)
{
    RunStage();
}

void MyFrame::StartWorker(const wxString &file, const PortInfo &to)
{
    // Names travel as UTF-8; the readers open them with the platform's own calls.
    // The file as checked when it was chosen: sent without reading it again.
    std::shared_ptr<const UpdateImage> image = file == checkedFile ? checkedImage : nullptr;
    if (run.Start(std::string(file.utf8_str()), to, transferRate, std::move(image)) != 0)
        wxLogError(wxString::FromUTF8("Can't allocate memory for tranfer thread check"));
}

int MyFrame::QueryWorker()
{
    return run.Query(&loadPercent);
}

void MyFrame::StopRun()
{
    run.Stop();
}

void MyFrame::PollStatus()
{
    switch (run.PollStatus(portLine, timeLine, stateLine)) {
    case 0:
        break;
    case '0':
        portText = wxString::FromUTF8(portLine);
        break;
    case '2':
        timeText = wxString::FromUTF8(timeLine);
        break;
    default:
        stateText = wxString::FromUTF8(stateLine);
        break;
    }
}

void MyFrame::OnIdle(wxIdleEvent &event)
{
    if (messagesOpen > 0)
        return;   // a box is open: its answer decides what happens next
    if (!closing) {
        int state = QueryWorker();
        ShowProgress();
        if (state < 0) {
            if (ShowResultMessage(state)) {
                closing = true;
                Destroy();
            } else {
                ChooseAnotherFile();
            }
        } else if (state == 2) {
            ShowSuccessMessage();
            closing = true;
            Destroy();
        }
    }
    PollStatus();
    display->UpdateReader();
    // Repainted when a value changed: a repaint asked for is an event that
    // waits, and would end every pause at once.
    const wxString rows = display->Lines();
    if (rows != paintedRows) {
        paintedRows = rows;
        display->Refresh(false);
    }
    PauseUnlessEventWaits(Priority);
    event.RequestMore();
}

void MyFrame::ShowProgress()
{
    const int tenths = loadPercent / 10 * 10;
    if (progressBar->GetValue() != tenths)
        progressBar->SetValue(tenths);
}

// The worker ended without running the file (its name is no update file's).
// The instrument has been found already: a file from the dialog starts the
// update at once; without one the window waits with its buttons usable.
void MyFrame::ChooseAnotherFile()
{
    // The finished worker goes first: idle passes during the dialog must not
    // find its result again.
    run.Drop();
    stage = STAGE_START;
    stateText = wxString::FromUTF8("select an update file");
    settingsButton->Enable();
    startButton->Enable();
    chooseFileButton->Enable();
    wxString path;
    if (AskUpdateFile(path)) {
        SetUpdateFile(path);
        RunStage();
    }
}

void MyFrame::OnSettings(wxCommandEvent &)
{
    dlgSettings settings(this, Text("transfer settings", "Übertragungs Einstellungen"),
                         wxDefaultPosition, FromDIP(wxSize(200, 150)), wxDEFAULT_DIALOG_STYLE);
    settings.SetRate(transferRate);
    if (settings.ShowModal() != wxID_OK)
        return;
    transferRate = settings.GetRate();
    stateText = wxString::Format(Text("%i baud selected", "%i baud eingestellt"), transferRate);
}
