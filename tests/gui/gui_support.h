// What the window tests share: a wx application without a main loop, a bounded
// event pump, and modal-dialog expectations that fail the running test.
#pragma once
#include <functional>

#include <gtest/gtest.h>
#include <wx/wx.h>

// Unexpected dialogs fail the test and are answered with Cancel instead of
// being shown, so that a wrong dialog can never block a test run.
class GTestModalHook;
#define wxTEST_DIALOG_HOOK_CLASS GTestModalHook
#include <wx/testing.h>

#include "ui/dlgScan.h"
#include "ui/dlgSettings.h"

class GTestModalHook : public wxTestingModalHook {
public:
    GTestModalHook(const char *file, int line, const char *func) : wxTestingModalHook(file, line, func) {}

protected:
    int Enter(wxDialog *dialog) override
    {
        int answer = wxTestingModalHook::Enter(dialog);
        return answer == wxID_NONE ? wxID_CANCEL : answer;
    }
    void ReportFailure(const wxString &message) override { ADD_FAILURE() << message.utf8_string(); }
};

// Runs code with the hook in place but no dialog expected.
#define wxTEST_NO_DIALOG(codeToRun)                                    \
    {                                                                  \
        GTestModalHook wx_hook(__FILE__, __LINE__, __WXFUNCTION__);    \
        codeToRun;                                                     \
        wx_hook.CheckUnmetExpectations();                              \
    }

namespace guitest {

// Dispatches events and idle passes until done() holds or timeoutMs passed;
// true when done() held.
bool RunUntil(const std::function<bool()> &done, int timeoutMs);

// A message box with exactly this text and style, answered with answer.
class ExpectMessage : public wxExpectModalBase<wxMessageDialog, ExpectMessage> {
public:
    // pumpMs: idle passes run that long while the box is "open", as the
    // toolkit may deliver them; they must not show a second box.
    // below: the text under the message (the box's extended message); empty: none.
    ExpectMessage(const char *utf8Text, long style, int answer = wxID_OK, int pumpMs = 0, const char *below = "")
        : text(wxString::FromUTF8(utf8Text)), style(style), answer(answer), pumpMs(pumpMs),
          below(wxString::FromUTF8(below))
    {
    }

protected:
    int OnInvoked(wxMessageDialog *dialog) const override
    {
        EXPECT_EQ(dialog->GetMessage().utf8_string(), text.utf8_string());
        EXPECT_EQ(dialog->GetExtendedMessage().utf8_string(), below.utf8_string());
        EXPECT_EQ(dialog->GetMessageDialogStyle(), style);
        EXPECT_TRUE(dialog->GetCaption().empty());
        if (pumpMs > 0)
            RunUntil([] { return false; }, pumpMs);
        return answer;
    }

private:
    wxString text;
    long style;
    int answer;
    int pumpMs;
    wxString below;
};

// Sends a button click with the given id to the window, as a press would.
void Click(wxWindow *window, int id);

}  // namespace guitest

// The scan dialog as the window opens it: presses Scan up to `presses` times
// (each press runs the dialog's own scan function to its end) and then ends as the dialog
// would: wxID_OK after a successful scan, else as Cancel.
template <>
class wxExpectModal<dlgScan> : public wxExpectModalBase<dlgScan> {
public:
    explicit wxExpectModal(int presses = 1) : presses(presses) {}

protected:
    int OnInvoked(dlgScan *dialog) const override
    {
        for (int i = 0; i < presses; ++i) {
            dialog->SetReturnCode(0);
            guitest::Click(dialog, dlgScan::ID_SCAN);
            // The search runs on a thread of its own; its end is an event.
            EXPECT_TRUE(guitest::RunUntil([dialog] { return !dialog->IsScanning(); }, 15000));
            if (dialog->GetReturnCode() == wxID_OK)
                return wxID_OK;
        }
        return wxID_CANCEL;
    }

private:
    int presses;
};

namespace guitest {
// Switches the message language as the start-up would have decided it.
void SetGerman(bool german);
}  // namespace guitest
