// The end of a run: the exit button and the close box, which ask before they
// stop an update, and the message boxes with the run's result.
#include "ui/MyFrame.h"

#include <string>

#include <wx/msgdlg.h>

#include "engine/result.h"
#include "platform/language.h"
#include "platform/trace.h"
#include "ui/Text.h"

namespace {

}  // namespace

void MyFrame::OnClose(wxCloseEvent &event)
{
    // The close box stops a running update only as the exit button does, after
    // the same question. A close that cannot be refused (the session ends) stops
    // it without one.
    if (!closing && QueryWorker() == 1) {
        if (event.CanVeto()) {
            if (!AskToStop()) {
                event.Veto();
                return;
            }
            run.Stop();
            EndWithFinalMessage();
            return;
        }
        run.Stop();
    }
    event.Skip();
}

bool MyFrame::AskToStop()
{
    int answer = ShowMessage(
        Text("CAUTION! Program update in progress!\nPress OK will stop the data transfer and\n"
             "leaves the powermeter invalid!\nReally stop it?",
             "ACHTUNG! Update Vorgang läuft noch!\nMit JA wird der Vorgang abgebrochen\nund MUSS "
             "wiederholt werden, um ein\neinwandfreies Funktionieren des Geräts\nzu "
             "gewährleisten!\nWirklich abbrechen?"),
        wxYES_NO | wxNO_DEFAULT | wxICON_ERROR);
    return answer == wxID_YES;
}

void MyFrame::OnExitButton(wxCommandEvent &)
{
    if (QueryWorker() == 1) {
        if (!AskToStop())
            return;
        run.Stop();
    }
    EndWithFinalMessage();
}

// Shows the message of the worker's final result, if it is not out yet, and
// closes. Idle events may never reach a window that is pending deletion, so
// the message cannot be left to the next idle pass.
void MyFrame::EndWithFinalMessage()
{
    if (closing)
        return;
    int state = QueryWorker();
    if (state == 2)
        ShowSuccessMessage();
    else if (state < 0)
        ShowResultMessage(state);
    closing = true;
    Destroy();
}

int MyFrame::ShowMessage(const wxString &text, long style, const wxString &below)
{
    // While a box is open the toolkit may still deliver idle events; they must
    // not show the result a second time.
    ++messagesOpen;
    wxMessageDialog box(this, text, wxString(), style);
    if (!below.empty())
        box.SetExtendedMessage(below);
    int answer = box.ShowModal();
    --messagesOpen;
    return answer;
}

bool MyFrame::ShowResultMessage(int state)
{
    const int code = state < 0 ? -state : state;
    RunOutcome outcome = run.Outcome();
    if (outcome.result != code) {
        // Not the end of the window's run (a file the dialog refused): nothing was erased.
        outcome = RunOutcome();
        outcome.result = code;
    }
    return ShowResultMessage(state, outcome);
}

bool MyFrame::ShowResultMessage(int state, const RunOutcome &outcome)
{
    int code = state < 0 ? -state : state;
    if (code < 1 || code > 10)
        return true;
    const FinalMessage *message = FinalMessageOf(code);
    if (message->debug != nullptr)
        DebugPrint("%s", message->debug);
    std::string below = OutcomeDetail(outcome, UseGerman);
    while (!below.empty() && below.back() == '\n')
        below.pop_back();
    ShowMessage(Text(message->english, message->german), wxOK | wxICON_ERROR, wxString::FromUTF8(below));
    return code != UPDATE_NOT_RUN;   // after that one the user chooses another file
}

void MyFrame::ShowSuccessMessage()
{
    const FinalMessage *message = FinalMessageOf(UPDATE_OK);
    // wxICON_NONE: GTK would otherwise add an information icon to a plain wxOK box.
    ShowMessage(Text(message->english, message->german), wxOK | wxICON_NONE);
}
