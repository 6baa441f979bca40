#pragma once
// A text of the terminal program in the user's language.

#include <string>

#include "platform/language.h"

// The English or the German text, as ChooseText decides.
inline std::string Text(const char *english, const char *german) { return ChooseText(english, german); }
