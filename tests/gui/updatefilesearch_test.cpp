// The search for the update file and the file dialog's filters, without a window.
#include "ui/UpdateFileSearch.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/firmware.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Split(const std::string &s, char separator)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t cut; (cut = s.find(separator, from)) != std::string::npos; from = cut + 1)
        parts.push_back(s.substr(from, cut - from));
    parts.push_back(s.substr(from));
    return parts;
}

}  // namespace

TEST(UpdateFileSearch, PicksTheOneUpdateFileAndCountsAtMostTwoPerExtension)
{
    struct Case {
        std::vector<std::string> names;
        int count;
        const char *name;
    } cases[] = {
        {{}, 0, ""},
        {{"readme.txt", "fw.hex", "mz", "fw.mzx", "fw.mot.bak"}, 0, ""},
        {{"readme.txt", "Fw.Mz"}, 1, "Fw.Mz"},
        {{".mot"}, 1, ".mot"},                       // a hidden file is a file too
        {{"fw.tar.s19"}, 1, "fw.tar.s19"},           // only the last '.' counts
        {{"a.mz", "b.mot"}, 2, ""},
        {{"a.mz", "b.MZ", "c.mz"}, 2, ""},
        {{"a.mz", "b.mz", "c.mot", "d.mot", "e.sx"}, 5, ""},
        {{"a.s28", "b.s37", "c.SRec", "d.sx"}, 4, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.names));
        const UpdateFileSearch found = PickUpdateFile(c.names);
        EXPECT_EQ(found.count, c.count);
        EXPECT_EQ(found.name, c.name);
    }
}

TEST(UpdateFileSearch, SearchesTheFolderFilesOnlyWithUtf8Names)
{
    const fs::path dir = fs::path(testsupport::ScratchPath("search"));
    fs::create_directories(dir / "old.mz");   // a folder, not an update file
    fs::create_directories(dir / "more");
    ASSERT_TRUE(testsupport::WriteFile((dir / "more" / "b.mot").string(), ""));
    ASSERT_TRUE(testsupport::WriteFile((dir / "readme.txt").string(), ""));
    const std::string german = "Übertragung.MOT";
    ASSERT_TRUE(testsupport::WriteFile((dir / german).string(), "S0030000FC\r\n"));

    UpdateFileSearch found = SearchUpdateFile(dir.string());
    EXPECT_EQ(found.count, 1);
    EXPECT_EQ(found.name, german);

    ASSERT_TRUE(testsupport::WriteFile((dir / "second.sx").string(), ""));
    found = SearchUpdateFile(dir.string());
    EXPECT_EQ(found.count, 2);
    EXPECT_EQ(found.name, "");

    found = SearchUpdateFile((dir / "missing").string());
    EXPECT_EQ(found.count, 0);
    EXPECT_EQ(found.name, "");
}

TEST(UpdateFileSearch, AnyCaseWildcardSpellsEachPatternInEveryCase)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"x (*.ab)|*.ab", "x (*.ab)|*.ab;*.Ab;*.aB;*.AB"},
        {"x|*.S1;readme;*", "x|*.s1;*.S1;readme;*"},   // a digit has no case; other patterns stay
        {"x|*.mz|y (*.A)|*.A", "x|*.mz;*.Mz;*.mZ;*.MZ|y (*.A)|*.a;*.A"},
        {"x|", "x|"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AnyCaseWildcard(c.in), c.out) << c.in;
}

// The labels in both languages, and the patterns: every update file's name in
// every letter case, and nothing else.
TEST(UpdateFileSearch, DialogFiltersFollowTheUpdateFileNames)
{
    const std::vector<std::string> english = {"mz files (*.mz)", "mot files (*.mot)",
                                              "S-record files (*.s19;*.s28;*.s37;*.srec;*.sx)"};
    const std::vector<std::string> deutsch = {"mz Dateien (*.MZ)", "mot Dateien (*.MOT)",
                                              "S-Record Dateien (*.S19;*.S28;*.S37;*.SREC;*.SX)"};
    const std::vector<std::set<std::string>> extensions = {{"mz"}, {"mot"}, {"s19", "s28", "s37", "srec", "sx"}};
    for (bool german : {false, true}) {
        SCOPED_TRACE(german);
        const std::vector<std::string> parts = Split(UpdateFileWildcard(german), '|');
        ASSERT_EQ(parts.size(), 6u);
        for (size_t filter = 0; filter < 3; ++filter) {
            EXPECT_EQ(parts[2 * filter], (german ? deutsch : english)[filter]);
            std::set<std::string> patterns, lower;
            for (const std::string &pattern : Split(parts[2 * filter + 1], ';')) {
                ASSERT_EQ(pattern.compare(0, 2, "*."), 0) << pattern;
                EXPECT_TRUE(patterns.insert(pattern).second) << "twice: " << pattern;
                std::string ext = pattern.substr(2);
                for (char &ch : ext)
                    ch = char(std::tolower(static_cast<unsigned char>(ch)));
                lower.insert(ext);
            }
            EXPECT_EQ(lower, extensions[filter]);
            size_t spellings = 0;   // 2 to the number of letters, per extension
            for (const std::string &ext : extensions[filter]) {
                size_t letters = 0;
                for (char ch : ext)
                    letters += std::isalpha(static_cast<unsigned char>(ch)) ? 1 : 0;
                spellings += size_t(1) << letters;
            }
            EXPECT_EQ(patterns.size(), spellings);
        }
    }
}
