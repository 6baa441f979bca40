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
    const bool set = locale->Init(wxLANGUAGE_GERMAN, wxLOCALE_LOAD_DEFAULT);
    // Debug lines, reports and the layout report keep "1.5", not "1,5".
    std::setlocale(LC_NUMERIC, "C");
    return set ? 0 : -1;
}
