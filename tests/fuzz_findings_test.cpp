// Inputs that the fuzz targets (tests/fuzz) found to be mishandled, kept as
// plain tests of the normal suite.
#include <gtest/gtest.h>

#include <string>

#include "files/fifo.h"
#include "files/status.h"

// A message whose channel character is NUL sets the state line, and the poll
// must say that a message came: the window updates its line only then.
TEST(FuzzFindings, NulChannelMessageReportsTheLineItSet)
{
    char area[512];
    fifo f(area, sizeof area);
    StatusReceiver receiver;
    std::string port = "port", time = "time", state = "state";
    const char message[] = {3, '\0', 'o', 'k'};
    ASSERT_EQ(f.write(message, sizeof message), static_cast<int>(sizeof message));
    EXPECT_EQ(receiver.Poll(f, port, time, state), '3');
    EXPECT_EQ(state, "ok");
    EXPECT_EQ(port, "port");
    EXPECT_EQ(time, "time");
    // The framing holds: the next message comes whole.
    ASSERT_GT(PostStatusMessage(&f, "0com1 115200 8N1"), 0);
    EXPECT_EQ(receiver.Poll(f, port, time, state), '0');
    EXPECT_EQ(port, "com1 115200 8N1");
    EXPECT_EQ(receiver.Poll(f, port, time, state), 0);
}
