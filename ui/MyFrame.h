// The program's one window: the status panel above the row of five buttons,
// and the control of one update run.
#pragma once
#include <memory>
#include <string>

#include <wx/bmpbndl.h>
#include <wx/frame.h>
#include <wx/string.h>

#include "engine/portinfo.h"
#include "ui/RunControl.h"

class Display;
class wxBitmapButton;
class wxButton;
class wxGauge;

class MyFrame : public wxFrame {
public:
    enum {
        ID_SETTINGS = 6001,
        ID_START = 6002,
        ID_FILENAME = 6004,
        ID_CHOOSE_FILE = 6005,
        ID_EXIT = 6007,
        ID_PROGRESS = 6008,
    };
    enum {
        STAGE_CHOOSE_FILE = 0,
        STAGE_AUTOSCAN = 1,
        STAGE_START = 2,
        STAGE_RUNNING = 3,
    };

    MyFrame(const wxString &title, const wxPoint &pos, const wxSize &size);
    ~MyFrame() override;

    void SetUpdateFile(const wxString &path);
    bool AskUpdateFile(wxString &path);
    wxString FindUpdateFile();

    void RunStage();
    void UpdateButtons();
    void StartWorker(const wxString &file, const PortInfo &to);
    int QueryWorker();
    // Asks a running update to stop and waits for it: the program's exit.
    void StopRun();
    // The window's one run, for tests.
    const RunControl &GetRun() const { return run; }
    // The message box of a run's end (state as QueryWorker gives it); true
    // when the window is to close after it. Below the message the box says
    // what became of the instrument, from the run's outcome when the window's
    // run ended so, else from the code alone (nothing erased).
    bool ShowResultMessage(int state);
    bool ShowResultMessage(int state, const RunOutcome &outcome);

    // The search the scan dialog runs; AutoScan unless a test hands in another.
    void SetScanFunction(ScanFunction function) { scanFunction = function; }

    // Read-only views for tests and the panel's owner.
    int GetStage() const { return stage; }
    int GetTransferRate() const { return transferRate; }
    int GetLoadPercent() const { return loadPercent; }
    const wxString &GetUpdateFile() const { return updateFile; }
    const wxString &GetPortText() const { return portText; }
    const wxString &GetStateText() const { return stateText; }
    const wxString &GetTimeText() const { return timeText; }
    Display *GetDisplay() const { return display; }
    // The load as a progress bar, in tenths: what every screen reader follows.
    wxGauge *GetProgressBar() const { return progressBar; }

private:
    void OnChooseFile(wxCommandEvent &event);
    void OnStart(wxCommandEvent &event);
    void OnSettings(wxCommandEvent &event);
    void OnExitButton(wxCommandEvent &event);
    void OnClose(wxCloseEvent &event);
    void OnDpiChanged(wxDPIChangedEvent &event);
    void OnIdle(wxIdleEvent &event);

    void PollStatus();
    bool CheckUpdateFile(const wxString &path);
    void ShowProgress();
    void ShowFileName(const wxString &path);
    void ChooseAnotherFile();
    bool AskToStop();
    void ShowSuccessMessage();
    void EndWithFinalMessage();
    // below: the smaller text under the message (the box's extended message); empty: none.
    int ShowMessage(const wxString &text, long style, const wxString &below = wxString());

    wxString updateFile;
    wxString portText;
    wxString stateText;
    wxString timeText;
    int loadPercent;
    int transferRate;
    Display *display;
    wxGauge *progressBar;
    wxButton *fileNameButton;
    wxBitmapButton *exitButton;
    wxBitmapButton *startButton;
    wxBitmapButton *chooseFileButton;
    wxBitmapButton *settingsButton;
    wxBitmapBundle startImage;
    wxBitmapBundle chooseFileImage;
    wxBitmapBundle settingsImage;
    wxBitmapBundle exitImage;
    RunControl run;
    // The update file as read and checked when it was chosen or found: what
    // the update sends. Null while no file has passed the check.
    std::shared_ptr<const UpdateImage> checkedImage;
    wxString checkedFile;
    PortInfo port = {};   // the instrument's, once the scan found it
    std::string portLine, timeLine, stateLine;   // the receiver's UTF-8 lines
    wxString paintedRows;   // the panel's values when it was last asked to repaint
    int stage;

    ScanFunction scanFunction;
    int messagesOpen = 0;         // message boxes on screen: idle passes wait
    bool closing = false;         // the final message is out; Destroy has been called

    wxDECLARE_EVENT_TABLE();
};
