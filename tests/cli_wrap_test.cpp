// The terminal program's texts on a terminal: broken at words to its width,
// never inside one; into a file or a pipe as they are.
#include <gtest/gtest.h>

#include <cstdio>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/cli.h"

TEST(WrapText, BreaksAtWordsWithinTheWidth)
{
    const struct Case {
        const char *name;
        int columns;
        const char *text, *wrapped;
    } cases[] = {
        {"short enough", 20, "switch it on\n", "switch it on\n"},
        {"exactly the width", 12, "switch it on\n", "switch it on\n"},
        {"one past the width", 11, "switch it on\n", "switch it\non\n"},
        {"at the last space that fits", 10, "aaa bbb ccc ddd", "aaa bbb\nccc ddd"},
        {"spaces at a break go", 7, "aaa    bbb", "aaa\nbbb"},
        {"a word longer than the line stands alone", 5, "ab /dev/serial/by-id/x cd", "ab\n/dev/serial/by-id/x\ncd"},
        {"line ends kept", 10, "one\ntwo three four\n\nfive", "one\ntwo three\nfour\n\nfive"},
        // Umlauts are two bytes, one column: "schalten Sie es ein" fits in 20.
        {"umlauts count once", 20, "Gerät prüfen, schalten Sie es ein",
         "Gerät prüfen,\nschalten Sie es ein"},
        // The German slow-reply hint in an 80-column terminal: its first
        // line is 80 characters, 81 bytes.
        {"a German hint in 80 columns", 80,
         "Langsame Antworten: die Antwort des Geräts kommt 18 ms nach dem Ende jeder Zeile (Median aus 32 Zeilen), "
         "über die Leitung allein in unter 1 ms.",
         "Langsame Antworten: die Antwort des Geräts kommt 18 ms nach dem Ende jeder Zeile\n"
         "(Median aus 32 Zeilen), über die Leitung allein in unter 1 ms."},
        {"no width: as it is", 0, "aaa bbb ccc", "aaa bbb ccc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WrapText(c.text, c.columns), c.wrapped);
    }
}

TEST(WrapText, ATerminalGetsItsWidthAPipeNone)
{
    int master = -1, slave = -1;
    struct winsize size = {};
    size.ws_col = 24;
    size.ws_row = 10;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    FILE *terminal = fdopen(slave, "w");
    ASSERT_NE(terminal, nullptr);
    const std::string text = "The instrument was not heard: check the cable\n";
    EXPECT_EQ(ForTerminal(text, terminal), "The instrument was not\nheard: check the cable\n");
    std::fclose(terminal);
    close(master);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE *pipeEnd = fdopen(fds[1], "w");
    ASSERT_NE(pipeEnd, nullptr);
    EXPECT_EQ(ForTerminal(text, pipeEnd), text);
    std::fclose(pipeEnd);
    close(fds[0]);
}
