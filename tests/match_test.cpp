// The pattern matcher: the subset of regular expressions the port search and
// the stations match the instrument's texts with.
#include <gtest/gtest.h>

#include "support/match.h"

namespace {

TEST(PatternMatch, Table) {
    struct Case {
        const char *text;
        const char *pattern;
        int match;
    };
    const Case cases[] = {
        // The autoscan's reply pattern.
        {"OK", "^[OADP]{1}", 1},
        {"Ping", "^[OADP]{1}", 1},
        {"A", "^[OADP]{1}", 1},
        {"D720 v2", "^[OADP]{1}", 1},
        {"\rOK", "^[OADP]{1}", 0},
        {"xO", "^[OADP]{1}", 0},
        {"", "^[OADP]{1}", 0},
        {"ok", "^[OADP]{1}", 0},
        {"*", "^[OADP]{1}", 0},
        // Unanchored patterns search anywhere.
        {"xO", "[OADP]{1}", 1},
        {"xyz", "[OADP]", 0},
        {"abcdef", "cd", 1},
        {"abcdef", "^cd", 0},
        {"abc", "", 1},
        {"", "^", 1},
        // '.', ranges and counts.
        {"a1b", "^a.b", 1},
        {"ab", "^a.b", 0},
        {"S3150001", "^S[0-9]{3}", 1},
        {"S31x", "^S[0-9]{3}", 0},
        {"aaa", "^a{2,3}$", 0},   // '$' is a literal here
        {"xaab", "xa{2,3}b", 1},
        {"xaaaab", "xa{2,3}b", 0},
        {"xab", "xa{2,3}b", 0},
        {"abb", "^a[a-c]{2}", 1},
        {"abd", "^a[a-c]{2}", 0},
        {"q", "^[^a-z]", 0},
        {"Q", "^[^a-z]", 1},
        {"a{", "a{", 0},          // malformed count
        {"[", "[", 0},            // malformed set
    };
    for (const Case &c : cases) {
        EXPECT_EQ(PatternMatch(c.text, c.pattern), c.match)
            << "text \"" << c.text << "\" pattern \"" << c.pattern << "\"";
    }
    EXPECT_EQ(PatternMatch(nullptr, "^O"), 0);
}

}  // namespace
