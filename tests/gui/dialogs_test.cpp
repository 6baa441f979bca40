// The scan dialog's states and the settings dialog's rate, each run modally.
#include <atomic>
#include <cstring>

#include <wx/choice.h>
#include <wx/statline.h>

#include "platform/language.h"
#include "tests/gui/gui_support.h"

namespace {

using guitest::Click;

int scanCalls = 0;
int ScanFails(PortInfo *)
{
    ++scanCalls;
    return 0;
}
int ScanFindsCom2(PortInfo *info)
{
    ++scanCalls;
    std::strcpy(info->name, "com2");
    info->baud = 19200;
    return 1;
}

// A search that listens until the test lets it end, then finds com2.
std::atomic<bool> searchHeard{false}, searchEntered{false};
int ScanUntilHeard(PortInfo *info)
{
    ++scanCalls;
    searchEntered.store(true, std::memory_order_release);
    while (!searchHeard.load(std::memory_order_acquire))
        wxMilliSleep(1);
    std::strcpy(info->name, "com2");
    info->baud = 19200;
    return 1;
}

// The search runs on its own thread: a click on Scan waits for its end.
void ScanAndWait(dlgScan &dialog)
{
    Click(&dialog, dlgScan::ID_SCAN);
    EXPECT_TRUE(guitest::RunUntil([&dialog] { return !dialog.IsScanning(); }, 10000));
}

// Shows the dialog modally and, once its loop runs, plays the clicks.
int ShowAndClick(wxDialog &dialog, std::vector<int> clicks)
{
    wxTheApp->CallAfter([&dialog, clicks] {
        for (int id : clicks) {
            dlgScan *scan = dynamic_cast<dlgScan *>(&dialog);
            if (scan != nullptr && id == dlgScan::ID_SCAN)
                ScanAndWait(*scan);
            else
                Click(&dialog, id);
        }
    });
    return dialog.ShowModal();
}

class ScanDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scanCalls = 0;
        guitest::SetGerman(false);
    }
    void TearDown() override { guitest::SetGerman(false); }
    wxButton *ScanButton(wxDialog &d) { return static_cast<wxButton *>(d.FindWindow(dlgScan::ID_SCAN)); }
    std::string Progress(wxDialog &d) { return d.FindWindow(dlgScan::ID_PROGRESS)->GetLabel().utf8_string(); }

    PortInfo info{};
};

TEST_F(ScanDialogTest, WithoutAScanFunctionOnlyCancelEndsIt)
{
    dlgScan dialog(nullptr, wxString::FromUTF8("autoscan powermeter"), wxDefaultPosition,
                   wxSize(200, 150), 0, &info);
    EXPECT_FALSE(ScanButton(dialog)->IsEnabled());
    EXPECT_EQ(ScanButton(dialog)->GetLabel(), wxString::FromUTF8("Scan"));
    EXPECT_EQ(ShowAndClick(dialog, {dlgScan::ID_SCAN, wxID_CANCEL}), wxID_CANCEL);
    EXPECT_EQ(scanCalls, 0);
}

TEST_F(ScanDialogTest, FailedScansOfferScanAgainUntilOneSucceeds)
{
    // What the dialog says below its instructions: nothing before a scan, and
    // after a failed one what to do.
    struct Case {
        bool german;
        const char *scan, *again, *advice;
    } cases[] = {
        {false, "Scan", "Scan Again",
         "The power meter was not heard: check that the\ncable is on its COM A connector, press Scan Again\n"
         "and switch the power meter on while it listens."},
        {true, "Suchen", "Suche neu",
         "Das Gerät war nicht zu hören: prüfen Sie, ob das\nKabel an seiner Buchse COM A steckt, drücken Sie\n"
         "Suche neu und schalten Sie das Gerät ein,\nwährend die Suche wartet."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scan);
        guitest::SetGerman(c.german);
        scanCalls = 0;
        dlgScan dialog(nullptr, wxString::FromUTF8("t"), wxDefaultPosition, wxSize(200, 150), 0, &info);
        dialog.SetScanFunction(ScanFails);
        EXPECT_TRUE(ScanButton(dialog)->IsEnabled());
        EXPECT_EQ(ScanButton(dialog)->GetLabel().utf8_string(), c.scan);
        EXPECT_EQ(Progress(dialog), "");
        EXPECT_FALSE(dialog.FindWindow(dlgScan::ID_PROGRESS)->IsShown());
        const wxSize before = dialog.GetClientSize();
        ScanAndWait(dialog);
        ScanAndWait(dialog);
        EXPECT_EQ(scanCalls, 2);
        EXPECT_EQ(ScanButton(dialog)->GetLabel().utf8_string(), c.again);
        EXPECT_TRUE(ScanButton(dialog)->IsEnabled());
        EXPECT_EQ(Progress(dialog), c.advice);
        EXPECT_TRUE(dialog.FindWindow(dlgScan::ID_PROGRESS)->IsShown());
        // The dialog grew to show the advice whole.
        EXPECT_GT(dialog.GetClientSize().GetHeight(), before.GetHeight());
        EXPECT_EQ(dialog.GetClientSize(), dialog.GetSizer()->GetMinSize());

        dialog.SetScanFunction(ScanFindsCom2);
        EXPECT_EQ(ShowAndClick(dialog, {dlgScan::ID_SCAN}), wxID_OK);
        EXPECT_STREQ(info.name, "com2");
    }
}

TEST_F(ScanDialogTest, FirstScanSucceedsAndCancelAfterFailures)
{
    dlgScan found(nullptr, wxString::FromUTF8("t"), wxDefaultPosition, wxSize(200, 150), 0, &info);
    found.SetScanFunction(ScanFindsCom2);
    EXPECT_EQ(ShowAndClick(found, {dlgScan::ID_SCAN}), wxID_OK);
    EXPECT_EQ(ScanButton(found)->GetLabel(), wxString::FromUTF8("Scan"));

    dlgScan failing(nullptr, wxString::FromUTF8("t"), wxDefaultPosition, wxSize(200, 150), 0, &info);
    failing.SetScanFunction(ScanFails);
    EXPECT_EQ(ShowAndClick(failing, {dlgScan::ID_SCAN, dlgScan::ID_SCAN, wxID_CANCEL}), wxID_CANCEL);
    EXPECT_EQ(scanCalls, 3);
}

// While the search listens the dialog answers: it shows that it listens, and
// Cancel ends it, as soon as the search has ended, whatever the search found.
TEST_F(ScanDialogTest, ListensOnItsOwnThreadAndCancelEndsItAfterTheSearch)
{
    for (bool german : {false, true}) {
        SCOPED_TRACE(german);
        guitest::SetGerman(german);
        searchHeard = false;
        searchEntered = false;
        dlgScan dialog(nullptr, wxString::FromUTF8("t"), wxDefaultPosition, wxSize(200, 150), 0, &info);
        dialog.SetScanFunction(ScanUntilHeard);
        std::strcpy(info.name, "none");
        bool openAfterCancel = false;
        wxTheApp->CallAfter([&] {
            Click(&dialog, dlgScan::ID_SCAN);
            EXPECT_TRUE(guitest::RunUntil([] { return searchEntered.load(); }, 5000));
            // The window's thread runs this while the search listens.
            EXPECT_TRUE(dialog.IsScanning());
            EXPECT_FALSE(ScanButton(dialog)->IsEnabled());
            EXPECT_EQ(Progress(dialog), german ? "Warte auf com1 bis com9:\nschalten Sie das Gerät jetzt ein."
                                               : "Listening on com1 to com9:\nswitch the power meter on now.");
            Click(&dialog, wxID_CANCEL);
            EXPECT_EQ(Progress(dialog), german ? "Abgebrochen: die Suche endet gleich."
                                               : "Cancelled: the search ends in a moment.");
            openAfterCancel = dialog.IsModal();
            searchHeard = true;
        });
        EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
        EXPECT_TRUE(openAfterCancel) << "the dialog ended while its search still ran";
        EXPECT_FALSE(dialog.IsScanning());
    }
}

// Proportion, flags and border of every item of a sizer, in order.
struct Item {
    int proportion, flags, border;
};
void ExpectItems(wxSizer *sizer, const std::vector<Item> &expected)
{
    ASSERT_EQ(sizer->GetItemCount(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        wxSizerItem *item = sizer->GetItem(i);
        EXPECT_EQ(item->GetProportion(), expected[i].proportion);
        EXPECT_EQ(item->GetFlag(), expected[i].flags);
        EXPECT_EQ(item->GetBorder(), expected[i].border);
    }
}

TEST_F(ScanDialogTest, LayoutAndFittedSize)
{
    guitest::SetGerman(true);
    dlgScan dialog(nullptr, wxString::FromUTF8("Suche Instrument"), wxDefaultPosition,
                   wxSize(200, 150), wxRESIZE_BORDER, &info);
    EXPECT_EQ(dialog.GetWindowStyleFlag() & wxRESIZE_BORDER, 0) << "the style is always the default";
    EXPECT_EQ(dialog.GetName(), wxString::FromUTF8("dialog"));
    wxSizer *root = dialog.GetSizer();
    ASSERT_NE(root, nullptr);
    ExpectItems(root, {{0, wxGROW | wxALL, 15}, {0, wxGROW | wxLEFT | wxRIGHT | wxBOTTOM, 15},
                       {0, wxALIGN_CENTER | wxALL, 5}, {0, wxALIGN_CENTER | wxALL, 5}});
    ExpectItems(root->GetItem(3)->GetSizer(), {{0, wxALIGN_CENTER | wxALL, 5}, {0, wxALIGN_CENTER | wxALL, 5}});
    EXPECT_EQ(root->GetItem(size_t(1))->GetWindow()->GetId(), dlgScan::ID_PROGRESS);
    EXPECT_EQ(root->GetItem(size_t(0))->GetWindow()->GetId(), dlgScan::ID_INSTRUCTION);
    EXPECT_EQ(root->GetItem(size_t(0))->GetWindow()->GetLabel().utf8_string(),
              "Verbinden Sie die Buchse COM A des Geräts\nmit einem seriellen Anschluß Ihres PC's.\n"
              "Benutzen Sie ein serielles 1:1 Standard Kabel.\nDRÜCKEN Sie den SUCHEN Knopf, danach "
              "SCHALTEN\nSie das Gerät ein, um die Verbindung\nautomatisch aufzubauen.");
    EXPECT_EQ(root->GetItem(size_t(2))->GetWindow()->GetSize().GetWidth(), 270);
    EXPECT_EQ(dialog.FindWindow(wxID_CANCEL)->GetLabel().utf8_string(), "Abbrechen");
    EXPECT_EQ(dialog.GetDefaultItem(), dialog.FindWindow(dlgScan::ID_SCAN));
    // The contents decide the size, not the 200 x 150 asked for.
    EXPECT_EQ(dialog.GetClientSize(), root->GetMinSize());
    EXPECT_EQ(dialog.GetMinSize(), dialog.GetSize());
    EXPECT_GT(dialog.GetClientSize().GetWidth(), 270);
    EXPECT_GT(dialog.GetClientSize().GetHeight(), 150);
}

class SettingsDialogTest : public ::testing::Test {
protected:
    SettingsDialogTest()
        : dialog(nullptr, wxString::FromUTF8("Übertragungs Einstellungen"), wxDefaultPosition,
                 wxSize(200, 150), wxRESIZE_BORDER)
    {
    }
    wxChoice *Rates() { return static_cast<wxChoice *>(dialog.FindWindow(dlgSettings::ID_RATE)); }
    // Selects an entry as the user does: the choice changes, then the event.
    void Choose(const char *text)
    {
        wxChoice *rates = Rates();
        ASSERT_TRUE(rates->SetStringSelection(wxString::FromUTF8(text)));
        wxCommandEvent event(wxEVT_CHOICE, dlgSettings::ID_RATE);
        event.SetEventObject(rates);
        event.SetInt(rates->GetSelection());
        event.SetString(rates->GetStringSelection());
        rates->GetEventHandler()->ProcessEvent(event);
    }

    dlgSettings dialog;
};

TEST_F(SettingsDialogTest, OffersTheFourRatesAndPreselectsTheCurrentOne)
{
    ASSERT_EQ(Rates()->GetCount(), 4u);
    const char *entries[] = {"19200", "38400", "57600", "115200"};
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(Rates()->GetString(i).utf8_string(), entries[i]);
    EXPECT_EQ(Rates()->GetSelection(), wxNOT_FOUND);
    dialog.SetRate(115200);
    EXPECT_EQ(Rates()->GetStringSelection().utf8_string(), "115200");
    EXPECT_EQ(Rates()->GetSize().GetWidth(), 100);
    EXPECT_EQ(dialog.FindWindow(dlgSettings::ID_LABEL)->GetLabel().utf8_string(), "transfer rate");
    EXPECT_EQ(dialog.FindWindow(wxID_OK)->GetLabel().utf8_string(), "OK");
    EXPECT_EQ(dialog.FindWindow(wxID_CANCEL)->GetLabel().utf8_string(), "Cancel");
    EXPECT_EQ(dialog.GetTitle().utf8_string(), "Übertragungs Einstellungen");
    EXPECT_EQ(dialog.GetWindowStyleFlag() & wxRESIZE_BORDER, 0);

    wxSizer *root = dialog.GetSizer();
    ExpectItems(root, {{0, wxALIGN_CENTER | wxALL, 5}, {0, wxALL, 5}, {0, wxALIGN_CENTER | wxALL, 5}});
    ExpectItems(root->GetItem(size_t(0))->GetSizer(), {{0, wxALIGN_CENTER | wxALL, 5}, {0, wxALIGN_CENTER | wxALL, 5}});
    EXPECT_EQ(root->GetItem(size_t(1))->GetSizer()->GetItemCount(), 0u);
    ExpectItems(root->GetItem(size_t(2))->GetSizer(), {{0, wxALIGN_CENTER | wxALL, 5}, {0, wxALIGN_CENTER | wxALL, 5}});
    EXPECT_EQ(dialog.GetClientSize(), root->GetMinSize());
}

TEST_F(SettingsDialogTest, OkReturnsTheLastChoiceCancelEndsWithCancel)
{
    dialog.SetRate(115200);
    EXPECT_EQ(ShowAndClick(dialog, {wxID_OK}), wxID_OK);
    EXPECT_EQ(dialog.GetRate(), 115200) << "untouched: the rate SetRate gave";

    Choose("19200");
    Choose("38400");
    EXPECT_EQ(ShowAndClick(dialog, {wxID_OK}), wxID_OK);
    EXPECT_EQ(dialog.GetRate(), 38400);

    EXPECT_EQ(ShowAndClick(dialog, {wxID_CANCEL}), wxID_CANCEL);
}

TEST_F(SettingsDialogTest, ARateNotInTheListSelectsNothingAndIsKept)
{
    dialog.SetRate(9600);
    EXPECT_EQ(Rates()->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(ShowAndClick(dialog, {wxID_OK}), wxID_OK);
    EXPECT_EQ(dialog.GetRate(), 9600);
}

}  // namespace
