#pragma once
// A text of the window in the user's language, on its way to wxWidgets.

#include <wx/string.h>

#include "platform/language.h"

// The English or the German text, as ChooseText decides, read as UTF-8.
inline wxString Text(const char *english, const char *german)
{
    return wxString::FromUTF8(ChooseText(english, german));
}
