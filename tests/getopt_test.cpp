// The option scanner: POSIX short options, each scan with its own state.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/getopt.h"
#include "tests/support/args.h"

namespace {

// What the scanner returns, call by call: letters, "=value" for a value,
// "end@<optind>" at the end.
std::string Scan(std::vector<std::string> args, const char *optstring = "dhp:") {
    args.insert(args.begin(), "prog");
    Args a(args);
    kit::Getopt scan;
    std::string trace;
    for (int i = 0; i < 20; ++i) {
        int c = scan.getopt(a.argc(), a.argv(), optstring);
        if (c == -1)
            return trace + "end@" + std::to_string(scan.optind);
        trace += static_cast<char>(c);
        if (scan.optarg != nullptr)
            trace += "=" + std::string(scan.optarg);
        trace += " ";
    }
    return trace + "runaway";
}

// Each scan keeps its own place: one stopped inside a group of letters
// neither disturbs nor is disturbed by another scan.
TEST(Getopt, ScansKeepTheirOwnState) {
    Args first(std::vector<std::string>{"prog", "-dp", "50", "file"});
    Args second(std::vector<std::string>{"prog", "-hp7", "rest"});
    kit::Getopt a;
    ASSERT_EQ(a.getopt(first.argc(), first.argv(), "dhp:"), 'd');
    kit::Getopt b;
    EXPECT_EQ(b.getopt(second.argc(), second.argv(), "dhp:"), 'h');
    EXPECT_EQ(b.getopt(second.argc(), second.argv(), "dhp:"), 'p');
    ASSERT_NE(b.optarg, nullptr);
    EXPECT_STREQ(b.optarg, "7");
    EXPECT_EQ(b.getopt(second.argc(), second.argv(), "dhp:"), -1);
    EXPECT_EQ(b.optind, 2);
    EXPECT_EQ(a.optarg, nullptr);
    EXPECT_EQ(a.optind, 1);
    EXPECT_EQ(a.getopt(first.argc(), first.argv(), "dhp:"), 'p');
    ASSERT_NE(a.optarg, nullptr);
    EXPECT_STREQ(a.optarg, "50");
    EXPECT_EQ(a.getopt(first.argc(), first.argv(), "dhp:"), -1);
    EXPECT_EQ(a.optind, 3);
}

TEST(Getopt, ScansLikePosixShortOptions) {
    struct Case {
        std::vector<std::string> args;
        std::string trace;
    };
    const Case cases[] = {
        {{}, "end@1"},
        {{"-d"}, "d end@2"},
        {{"-dp50", "file"}, "d p=50 end@2"},
        {{"-pd"}, "p=d end@2"},
        {{"-p", "20", "-d"}, "p=20 d end@4"},
        {{"-p", "-d"}, "p=-d end@3"},       // the next argument is the value, whatever it is
        {{"-d", "--", "-x.mz"}, "d end@3"},  // "--" is consumed
        {{"--"}, "end@2"},
        {{"file.mz", "-d"}, "end@1"},
        {{"-", "-d"}, "end@1"},
        {{"-x", "-d"}, "? d end@3"},
        {{"-dxd"}, "d ? d end@2"},
        {{"-p"}, "? end@2"},                 // no value left: reported, no value
        {{"-d", "-p"}, "d ? end@3"},
        {{"-:"}, "? end@2"},                 // ':' is no option letter
    };
    testing::internal::CaptureStderr();
    for (const Case &c : cases) {
        std::string joined;
        for (const std::string &s : c.args)
            joined += s + " ";
        EXPECT_EQ(Scan(c.args), c.trace) << "arguments: " << joined;
    }
    testing::internal::GetCapturedStderr();
}

TEST(Getopt, ReportsUnknownLettersWithTheProgramName) {
    testing::internal::CaptureStderr();
    Scan({"-dqz", "-h"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "prog: unknown option -q\nprog: unknown option -z\n");
}

}  // namespace
