// The message language: German only for the locale German (Germany).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/language.h"
#include "platform/system.h"

namespace {

const char *const kVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

// Sets the three locale variables for one case (null: unset) and puts the
// caller's back, language included, afterwards.
class LocaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            const char *v = std::getenv(kVariables[i]);
            had[i] = v != nullptr;
            saved[i] = v ? v : "";
        }
    }
    void TearDown() override {
        for (int i = 0; i < 3; ++i) {
            if (had[i])
                setenv(kVariables[i], saved[i].c_str(), 1);
            else
                unsetenv(kVariables[i]);
        }
        DetectLanguage();
    }
    static void Use(const char *all, const char *messages, const char *lang) {
        const char *values[] = {all, messages, lang};
        for (int i = 0; i < 3; ++i) {
            if (values[i] != nullptr)
                setenv(kVariables[i], values[i], 1);
            else
                unsetenv(kVariables[i]);
        }
    }

    bool had[3];
    std::string saved[3];
};

TEST_F(LocaleTest, GermanOnlyForGermanGermany) {
    struct Case {
        const char *all;
        const char *messages;
        const char *lang;
        bool german;
    };
    const Case cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", true},
        {nullptr, nullptr, "de_DE", true},
        {nullptr, nullptr, "de_DE@euro", true},
        {nullptr, nullptr, "de_DE.ISO-8859-15@euro", true},
        {nullptr, nullptr, "de_AT.UTF-8", false},
        {nullptr, nullptr, "de_CH.UTF-8", false},
        {nullptr, nullptr, "de_LU", false},
        {nullptr, nullptr, "de_LI", false},
        {nullptr, nullptr, "en_US.UTF-8", false},
        {nullptr, nullptr, "de", false},
        {nullptr, nullptr, "de_de.UTF-8", false},
        {nullptr, nullptr, "C", false},
        {nullptr, nullptr, "POSIX", false},
        {nullptr, nullptr, nullptr, false},
        {"en_US.UTF-8", nullptr, "de_DE.UTF-8", false},   // LC_ALL wins
        {"de_DE.UTF-8", nullptr, "en_US.UTF-8", true},
        {"", nullptr, "de_DE.UTF-8", true},               // empty counts as unset
        {nullptr, "de_DE.UTF-8", "en_GB.UTF-8", true},    // LC_MESSAGES before LANG
        {"C", "de_DE.UTF-8", "de_DE.UTF-8", false},
        {"", "", "de_DE.UTF-8", true},
        {"", "", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("LC_ALL=") + (c.all ? c.all : "(unset)") + " LC_MESSAGES=" +
                     (c.messages ? c.messages : "(unset)") + " LANG=" +
                     (c.lang ? c.lang : "(unset)"));
        Use(c.all, c.messages, c.lang);
        DetectLanguage();
        EXPECT_EQ(Language, c.german ? 2 : 1);
        EXPECT_EQ(UseGerman, c.german);
        const char *english = "Exit program";
        const char *german = "Beende Programm";
        EXPECT_EQ(ChooseText(english, german), c.german ? german : english);
    }
}

TEST_F(LocaleTest, LocaleValues) {
    struct Case {
        const char *lang;
        const char *value;   // null: none (-1)
    };
    const Case cases[] = {
        {"de_DE.UTF-8", "00000407"}, {"de_AT", "00000C07"}, {"de_CH.UTF-8", "00000807"},
        {"de_LU", "00001007"},       {"de_LI", "00001407"}, {"en_US.UTF-8", "00000409"},
        {"en_GB", "00000809"},       {"fr_FR", "0000040C"}, {"it_IT", "00000410"},
        {"es_ES", "00000C0A"},       {"nl_NL", "00000413"}, {"C", nullptr},
        {"POSIX", nullptr},          {"xx_YY", nullptr},    {"", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lang);
        Use(nullptr, nullptr, c.lang);
        char out[16];
        int r = ReadLocaleValue(out, sizeof out);
        if (c.value != nullptr) {
            EXPECT_EQ(r, 0);
            EXPECT_STREQ(out, c.value);
        } else {
            EXPECT_EQ(r, -1);
        }
    }
    Use(nullptr, nullptr, "de_DE");
    char small[8];
    EXPECT_EQ(ReadLocaleValue(small, sizeof small), -1);   // no room for the NUL
}

TEST_F(LocaleTest, ChooseTextFallsBackToEnglishWithoutGerman) {
    const char *english = "select an update file";
    for (const char *lang : {"de_DE.UTF-8", "en_US.UTF-8"}) {
        SCOPED_TRACE(lang);
        Use(nullptr, nullptr, lang);
        DetectLanguage();
        EXPECT_EQ(ChooseText(english, nullptr), english);
    }
}

// The choice is made before main: a child started under a German locale
// reports German without anyone calling DetectLanguage.
TEST(StartupLanguage, DecidedDuringStaticInitialisation) {
    if (const char *child = std::getenv("LANGUAGE_TEST_CHILD")) {
        (void)child;
        std::printf("startup language %d\n", Language);
        return;
    }
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    struct Case {
        const char *lang;
        int language;
    };
    for (const Case &c : {Case{"de_DE.UTF-8", 2}, Case{"de_AT.UTF-8", 1}}) {
        SCOPED_TRACE(c.lang);
        std::string command = std::string("env -u LC_ALL -u LC_MESSAGES LANG=") + c.lang +
                              " LANGUAGE_TEST_CHILD=1 '" + self +
                              "' --gtest_filter=StartupLanguage.DecidedDuringStaticInitialisation";
        FILE *out = popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string text;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, out))
            text += buffer;
        EXPECT_EQ(pclose(out), 0);
        EXPECT_NE(text.find("startup language " + std::to_string(c.language) + "\n"),
                  std::string::npos)
            << text;
    }
}

}  // namespace
