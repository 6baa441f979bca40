// The status fifo and the message channel over it: the ring buffer's limits,
// the reading end's framing and routing, and one producer against one consumer.
#include "files/fifo.h"
#include "files/status.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace {

TEST(Fifo, StatusRingHoldsOneByteLessThanItsCapacity)
{
    char area[512];
    fifo ring(area, sizeof area);
    for (int i = 0; i < 511; ++i)
        ASSERT_EQ(ring.put(static_cast<char>(i)), 1) << i;
    EXPECT_EQ(ring.put('x'), 0);
    EXPECT_EQ(ring.used(), 511);
    EXPECT_EQ(ring.space(), 1);
    char c = 0;
    for (int i = 0; i < 511; ++i) {
        ASSERT_EQ(ring.get(&c), 1);
        ASSERT_EQ(c, static_cast<char>(i));
    }
    EXPECT_EQ(ring.used(), 0);
}

TEST(Fifo, WriteWrapsPastTheEndInOrder)
{
    char area[512];
    fifo f(area, sizeof area);
    char data[400], back[400];
    for (int i = 0; i < 400; ++i)
        data[i] = static_cast<char>(i * 7);
    ASSERT_EQ(f.write(data, 400), 400);
    ASSERT_EQ(f.read(back, 400), 400);
    ASSERT_EQ(f.write(data, 300), 300);
    EXPECT_EQ(f.used(), 300);
    EXPECT_EQ(f.space(), 212);
    ASSERT_EQ(f.read(back, 400), 300);
    EXPECT_EQ(std::memcmp(back, data, 300), 0);
    EXPECT_EQ(f.used(), 0);
}

TEST(Fifo, BlockOperationsStopAtFullAndEmpty)
{
    char area[20];
    fifo f(area, sizeof area);
    const char data[] = "abcdefghijklmnopqrst";
    EXPECT_EQ(f.write(data, 20), 19);
    EXPECT_EQ(f.put('x'), 0);
    char back[20];
    ASSERT_EQ(f.read(back, 14), 14);
    EXPECT_EQ(f.used(), 5);
    EXPECT_EQ(f.read(back, 20), 5);
    EXPECT_EQ(std::memcmp(back, "opqrs", 5), 0);

    char c = '?';
    EXPECT_EQ(f.get(&c), 0);
    EXPECT_EQ(c, '?');
    EXPECT_EQ(f.read(back, 20), 0);
    EXPECT_EQ(std::memcmp(back, "opqrs", 5), 0);
    EXPECT_EQ(f.used(), 0);
    EXPECT_EQ(f.space(), 20);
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
