// The toolkit's language, set once from the program's.
#include "ui/ToolkitLanguage.h"

#include <clocale>

#include <wx/intl.h>
#include <wx/log.h>

#include "platform/language.h"

int UseToolkitLanguage()
{
    if (!UseGerman)
        return 0;
    // Lives as long as the program: the toolkit looks its texts up in it.
    static wxLocale *locale = nullptr;
    if (locale != nullptr)
        return 0;
    wxLogNull quiet;   // a system without the German locale: no message box at the start
    locale = new wxLocale();
    if (!locale->Init(wxLANGUAGE_GERMAN, wxLOCALE_LOAD_DEFAULT)) {
        // wx's catalogue alone would make a button labelled "Abbrechen" a
        // stock button, which GTK, still in English, would show as "Cancel".
        delete locale;   // gives back the toolkit's earlier state
        locale = nullptr;
        return -1;
    }
    // Debug lines, reports and the layout report keep "1.5", not "1,5".
    std::setlocale(LC_NUMERIC, "C");
    return 0;
}
