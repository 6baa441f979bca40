// Message language, decided once during static initialisation.
#pragma once

extern int Language;     // 1 English, 2 German
extern bool UseGerman;   // Language == 2

// The text of the chosen language; the English one when the German is null.
const char *ChooseText(const char *english, const char *german);

// Sets Language (and UseGerman) from the user's locale value: German only for
// "00000407" exactly.
void DetectLanguage();
