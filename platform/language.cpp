// The message language, decided before the application object exists.
#include "platform/language.h"

#include <cstring>

#include "platform/system.h"

int Language = 1;
bool UseGerman = false;

const char *ChooseText(const char *english, const char *german) {
    return Language == 2 && german != nullptr ? german : english;
}

void DetectLanguage() {
    char value[32];
    bool german = ReadLocaleValue(value, sizeof value) == 0 && std::strcmp(value, "00000407") == 0;
    Language = german ? 2 : 1;
    UseGerman = german;
}

namespace {

// Runs during static initialisation; Language above is constant-initialised,
// so it already holds English should anything ask earlier.
struct LanguageChoice {
    LanguageChoice() { DetectLanguage(); }
} languageChoice;

}  // namespace
