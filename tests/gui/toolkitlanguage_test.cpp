// The toolkit's own texts under a German locale: the stock buttons of the
// stop question and of the file dialog come from wx's and GTK's catalogues.
#include <clocale>
#include <cstdlib>
#include <string>

#include <gtk/gtk.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/stockitem.h>

#include "platform/language.h"
#include "tests/gui/gui_support.h"
#include "tests/support/firmware.h"
#include "ui/ToolkitLanguage.h"

namespace {

// The texts of every button of the dialog on screen, as GTK shows them.
void ButtonTexts(GtkWidget *widget, bool inButton, std::string &out)
{
    if (inButton && GTK_IS_LABEL(widget))
        out += std::string("[") + gtk_label_get_label(GTK_LABEL(widget)) + "]";
    if (GTK_IS_CONTAINER(widget)) {
        GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList *child = children; child != nullptr; child = child->next)
            ButtonTexts(GTK_WIDGET(child->data), inButton || GTK_IS_BUTTON(widget), out);
        g_list_free(children);
    }
}

// Shows the dialog modally; once GTK has it on screen, reads its buttons'
// texts and closes it.
template <class Dialog>
std::string ShownButtons(Dialog &dialog)
{
    static std::string texts;
    texts.clear();
    guint timer = g_timeout_add(
        100,
        [](gpointer) -> gboolean {
            GList *windows = gtk_window_list_toplevels();
            for (GList *w = windows; w != nullptr; w = w->next)
                if (GTK_IS_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) {
                    ButtonTexts(GTK_WIDGET(w->data), false, texts);
                    gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
                }
            g_list_free(windows);
            return texts.empty() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        nullptr);
    dialog.ShowModal();
    if (texts.empty())
        g_source_remove(timer);
    return texts;
}

// The German locale: the system's, or one made for this test.
bool GermanLocale()
{
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        const std::string dir = testsupport::ScratchPath("locale");
        // localedef ends with 1 for its warnings about the sources: the locale is there all the same.
        testsupport::RunCommand("mkdir -p " + dir + " && localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1");
        setenv("LOCPATH", dir.c_str(), 1);
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
            return false;
    }
    std::setlocale(LC_ALL, "C");   // as the toolkit leaves it at the start
    return true;
}

TEST(ToolkitLanguageTest, StockButtonsSpeakGermanUnderAGermanLocale)
{
    ASSERT_TRUE(GermanLocale()) << "needs the de_DE.UTF-8 locale or localedef with Debian's locales";
    wxFrame *frame = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("toolkit language"));
    frame->Show();

    // English: the toolkit is left as it is.
    guitest::SetGerman(false);
    ASSERT_EQ(UseToolkitLanguage(), 0);
    {
        wxMessageDialog question(frame, wxString::FromUTF8("Really stop it?"), wxString(),
                                 wxYES_NO | wxNO_DEFAULT | wxICON_ERROR);
        EXPECT_EQ(ShownButtons(question), "[_No][_Yes]");
    }

    guitest::SetGerman(true);
    ASSERT_EQ(UseToolkitLanguage(), 0);
    // The stop question's buttons, as the exit button asks it.
    {
        wxMessageDialog question(frame, wxString::FromUTF8("Wirklich abbrechen?"), wxString(),
                                 wxYES_NO | wxNO_DEFAULT | wxICON_ERROR);
        EXPECT_EQ(ShownButtons(question), "[_Nein][_Ja]");
    }
    // wx's own catalogue, and the file dialog's buttons.
    EXPECT_EQ(wxGetStockLabel(wxID_CANCEL).utf8_string(), "Ab&brechen");
    {
        wxFileDialog files(frame, wxString::FromUTF8("Dateiauswahl Dialog"), wxString(), wxString(),
                           wxString::FromUTF8("mz Dateien (*.MZ)|*.MZ"), 0);
        const std::string texts = ShownButtons(files);
        EXPECT_NE(texts.find("[_Abbrechen]"), std::string::npos) << texts;
        EXPECT_NE(texts.find("[Ö_ffnen]"), std::string::npos) << texts;
    }
    // Numbers keep their point.
    EXPECT_EQ(wxString::Format(wxString::FromUTF8("%g"), 1.5).utf8_string(), "1.5");
    frame->Destroy();
    guitest::SetGerman(false);
}

}  // namespace
