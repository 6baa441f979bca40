// The status messages: a run posting them whole into its ring, each line's
// channel character, and the reading end's framing and routing, one producer
// against one consumer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "engine/thread.h"
#include "files/fifo.h"
#include "files/status.h"
#include "tests/support/worker.h"

using namespace testsupport;

namespace {

int Count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(PostStatus, StoresLengthByteAndTextOrDropsWhole)
{
    EXPECT_EQ(0, PostStatusMessage(nullptr, "3no fifo"));

    char area[16];
    fifo f(area, sizeof area);
    EXPECT_EQ(4, PostStatusMessage(&f, "3abc"));
    char bytes[16] = {};
    ASSERT_EQ(5, f.read(bytes, 16));
    EXPECT_EQ(4, bytes[0]);
    EXPECT_EQ(std::string("3abc"), std::string(bytes + 1, 4));

    // 15 bytes free: room for a 14-byte text with its length byte, not for 15.
    DebugCapture debug;
    EXPECT_EQ(0, PostStatusMessage(&f, "3abcdefghijklmn"));
    EXPECT_EQ(0, f.used());
    EXPECT_EQ(14, PostStatusMessage(&f, "3abcdefghijklm"));
    EXPECT_EQ(15, f.used());
    EXPECT_EQ(1, Count(debug.Text(), "fifo blocks!\n"));
}

// Each line's channel character is put in front of the text; a run posts into
// its own ring.
TEST(PostStatus, ChannelsPutTheirCharacterInFront)
{
    UpdateThread t(UpdateJob{"x.mot", "com1", "", 19200, nullptr, nullptr, nullptr});
    fifo &ring = t.Status();
    EXPECT_EQ(4, PostState(&ring, "abc"));
    EXPECT_EQ(16, PostPort(&ring, "com1 115200 8N1"));
    EXPECT_EQ(9, PostTime(&ring, "00:00:07"));
    EXPECT_EQ(0, PostState(&ring, std::string(127, 'x').c_str()));   // 128 with its channel: dropped
    EXPECT_EQ(127, PostState(&ring, std::string(126, 'y').c_str()));
    EXPECT_EQ(2, t.PostStatus("3z"));
    StatusReceiver receiver;
    std::string port, time, state;
    EXPECT_EQ('3', receiver.Poll(ring, port, time, state));
    EXPECT_EQ("abc", state);
    EXPECT_EQ('0', receiver.Poll(ring, port, time, state));
    EXPECT_EQ("com1 115200 8N1", port);
    EXPECT_EQ('2', receiver.Poll(ring, port, time, state));
    EXPECT_EQ("00:00:07", time);
    EXPECT_EQ('3', receiver.Poll(ring, port, time, state));
    EXPECT_EQ(std::string(126, 'y'), state);
    EXPECT_EQ('3', receiver.Poll(ring, port, time, state));
    EXPECT_EQ("z", state);
    EXPECT_EQ(0, receiver.Poll(ring, port, time, state));
}

struct Lines {
    std::string port = "port", time = "time", state = "state";
    StatusReceiver receiver;
    int Poll(fifo &f) { return receiver.Poll(f, port, time, state); }
};

TEST(StatusChannel, PollOnEmptyFifoChangesNoLine)
{
    char area[64];
    fifo f(area, sizeof area);
    Lines lines;
    EXPECT_EQ(lines.Poll(f), 0);
    EXPECT_EQ(lines.port, "port");
    EXPECT_EQ(lines.time, "time");
    EXPECT_EQ(lines.state, "state");
}

TEST(StatusChannel, ChannelCharacterSelectsTheLine)
{
    struct Case {
        const char *text;
        char channel;
        const char *port, *time, *state;
    } cases[] = {
        {"0com1 115200 8N1", '0', "com1 115200 8N1", "time", "state"},
        {"200:01:07", '2', "port", "00:01:07", "state"},
        {"200:04:12 total", '2', "port", "00:04:12 total", "state"},
        {"3Erase flash memory", '3', "port", "time", "Erase flash memory"},
        {"1other channel", '1', "port", "time", "other channel"},
        {"0", '0', "", "time", "state"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char area[512];
        fifo f(area, sizeof area);
        Lines lines;
        ASSERT_EQ(PostStatusMessage(&f, c.text), static_cast<int>(std::strlen(c.text)));
        EXPECT_EQ(lines.Poll(f), c.channel);
        EXPECT_EQ(lines.port, c.port);
        EXPECT_EQ(lines.time, c.time);
        EXPECT_EQ(lines.state, c.state);
        EXPECT_EQ(f.used(), 0);
    }
}

TEST(StatusChannel, SplitMessageIsShownOnceWhenWhole)
{
    char area[64];
    fifo f(area, sizeof area);
    Lines lines;
    ASSERT_EQ(f.put(19), 1);
    EXPECT_EQ(lines.Poll(f), 0);
    ASSERT_EQ(f.write("3Erase fl", 9), 9);
    EXPECT_EQ(lines.Poll(f), 0);
    EXPECT_EQ(lines.state, "state");
    ASSERT_EQ(f.write("ash memor", 9), 9);
    EXPECT_EQ(lines.Poll(f), 0);
    EXPECT_EQ(lines.state, "state");
    ASSERT_EQ(f.put('y'), 1);
    EXPECT_EQ(lines.Poll(f), '3');
    EXPECT_EQ(lines.state, "Erase flash memory");
    EXPECT_EQ(lines.Poll(f), 0);
    EXPECT_EQ(lines.state, "Erase flash memory");
}

TEST(StatusChannel, EachPollCompletesOneMessage)
{
    char area[64];
    fifo f(area, sizeof area);
    Lines lines;
    ASSERT_GT(PostStatusMessage(&f, "0com3 57600 8N1"), 0);
    ASSERT_GT(PostStatusMessage(&f, "3Send data"), 0);
    EXPECT_EQ(lines.Poll(f), '0');
    EXPECT_EQ(lines.port, "com3 57600 8N1");
    EXPECT_EQ(lines.state, "state");
    EXPECT_EQ(lines.Poll(f), '3');
    EXPECT_EQ(lines.state, "Send data");
}

TEST(StatusChannel, PostDropsWhatCannotGoWhole)
{
    char area[12];
    fifo f(area, sizeof area);
    EXPECT_EQ(PostStatusMessage(nullptr, "3text"), 0);
    EXPECT_EQ(PostStatusMessage(&f, ""), 0);
    ASSERT_EQ(f.write("xx", 2), 2);
    // 9 bytes of room: the 9-byte text fits, but not its length byte.
    EXPECT_EQ(PostStatusMessage(&f, "3no room!"), 0);
    EXPECT_EQ(f.used(), 2);
    EXPECT_EQ(PostStatusMessage(&f, "3exactly"), 8);
    EXPECT_EQ(f.space(), 1);

    char big[1024];
    fifo large(big, sizeof big);
    EXPECT_EQ(PostStatusMessage(&large, ('3' + std::string(127, 'x')).c_str()), 0);
    EXPECT_EQ(large.used(), 0);
    EXPECT_EQ(PostStatusMessage(&large, ('3' + std::string(126, 'x')).c_str()), 127);
    Lines lines;
    EXPECT_EQ(lines.Poll(large), '3');
    EXPECT_EQ(lines.state, std::string(126, 'x'));
}

TEST(StatusChannel, MalformedLengthBytesKeepTheFraming)
{
    char area[512];
    fifo f(area, sizeof area);
    Lines lines;
    // A zero length carries nothing and is passed over.
    ASSERT_EQ(f.put(0), 1);
    ASSERT_EQ(f.put(0), 1);
    EXPECT_EQ(lines.Poll(f), 0);
    EXPECT_EQ(lines.state, "state");
    ASSERT_GT(PostStatusMessage(&f, "2after zero"), 0);
    EXPECT_EQ(lines.Poll(f), '2');
    EXPECT_EQ(lines.time, "after zero");

    // 200 and 255 are read as unsigned counts, in pieces, within the buffer.
    for (int length : {200, 255}) {
        SCOPED_TRACE(length);
        const std::string text = 'X' + std::string(length - 1, 'z');
        ASSERT_EQ(f.put(static_cast<char>(length)), 1);
        ASSERT_EQ(f.write(text.data(), 100), 100);
        EXPECT_EQ(lines.Poll(f), 0);
        ASSERT_EQ(f.write(text.data() + 100, length - 100), length - 100);
        ASSERT_GT(PostStatusMessage(&f, "0com2 19200 8N1"), 0);
        EXPECT_EQ(lines.Poll(f), 'X');
        EXPECT_EQ(lines.state, text.substr(1));
        EXPECT_EQ(lines.Poll(f), '0');
        EXPECT_EQ(lines.port, "com2 19200 8N1");
    }
}

// The message with number i: channel, number, and a tail of varying length.
std::string Numbered(int i)
{
    const char channels[] = "023";
    std::string text = channels[i % 3] + std::to_string(i) + ':';
    text.append(static_cast<size_t>(i * 37 % 115), static_cast<char>('a' + i % 26));
    return text;
}

TEST(StatusChannel, ProducerAndConsumerOnTwoThreads)
{
    constexpr int count = 200000;
    // An odd capacity just above the longest message moves the wrap point
    // through every position of a message.
    char area[131];
    fifo f(area, sizeof area);
    std::atomic<bool> done{false}, quit{false};

    std::thread producer([&] {
        for (int i = 0; i < count; ++i) {
            const std::string text = Numbered(i);
            while (PostStatusMessage(&f, text.c_str()) == 0) {
                if (quit.load(std::memory_order_relaxed))
                    return;   // the consumer gave up; nobody drains the fifo
                std::this_thread::yield();
            }
        }
        done.store(true, std::memory_order_release);
    });

    Lines lines;
    int next = 0;
    bool inOrder = true;
    while (next < count && inOrder) {
        bool finished = done.load(std::memory_order_acquire);
        int channel = lines.Poll(f);
        if (channel == 0) {
            if (finished && f.used() == 0)
                break;   // nothing more can come
            std::this_thread::yield();
            continue;
        }
        const std::string expected = Numbered(next);
        const std::string &line = channel == '0' ? lines.port : channel == '2' ? lines.time : lines.state;
        inOrder = channel == expected[0] && line == expected.substr(1);
        EXPECT_TRUE(inOrder) << "message " << next << " arrived as " << static_cast<char>(channel) << line;
        ++next;
    }
    quit.store(true, std::memory_order_relaxed);
    producer.join();
    EXPECT_EQ(next, count);
    EXPECT_EQ(f.used(), 0);
}

}  // namespace
