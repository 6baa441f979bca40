// The status channel's reading end on arbitrary traffic: raw byte runs and
// well-formed messages, interleaved with polls, through a fifo over an
// exact-size heap area. Every completed poll must route exactly the message
// that the bytes stored so far describe.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "files/fifo.h"
#include "files/status.h"

namespace {

constexpr int kCapacity = 512;

// Parses the stored byte stream as the message format describes it: a zero
// length byte carries nothing, any other is the unsigned text length.
class Framing {
public:
    struct Message {
        std::string text;
        long long end;   // stream offset just past its last byte
    };
    void Add(const char *bytes, int n)
    {
        for (int i = 0; i < n; ++i) {
            const unsigned char b = static_cast<unsigned char>(bytes[i]);
            ++stored;
            if (expected == 0) {
                expected = b;
                text.clear();
                continue;
            }
            text += static_cast<char>(b);
            if (static_cast<int>(text.size()) == expected) {
                complete.push_back({text, stored});
                expected = 0;
            }
        }
    }
    std::deque<Message> complete;

private:
    long long stored = 0;
    int expected = 0;
    std::string text;
};

struct Input {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<char[]> area(new char[kCapacity]);
    fifo f(area.get(), kCapacity);
    StatusReceiver receiver;
    Framing framing;
    std::string lines[3] = {"port", "time", "state"};
    Input in{data, size};

    long long consumed = 0;
    auto poll = [&] {
        std::string before[3] = {lines[0], lines[1], lines[2]};
        const int usedBefore = f.used();
        const int channel = receiver.Poll(f, lines[0], lines[1], lines[2]);
        consumed += usedBefore - f.used();
        // A message is complete once the receiver has taken its last byte.
        if (framing.complete.empty() || framing.complete.front().end > consumed) {
            if (channel != 0)
                abort();   // a message that the stored bytes do not hold
            for (int i = 0; i < 3; ++i)
                if (lines[i] != before[i])
                    abort();   // nothing completed, yet a line changed
            return;
        }
        const std::string message = framing.complete.front().text;
        framing.complete.pop_front();
        if (!framing.complete.empty() && framing.complete.front().end <= consumed)
            abort();   // two messages taken by one poll
        // The channel character comes back; a NUL one as '3', never as "nothing".
        const int expected = message[0] != 0 ? static_cast<unsigned char>(message[0]) : '3';
        if (channel != expected)
            abort();
        const int line = message[0] == '0' ? 0 : message[0] == '2' ? 1 : 2;
        // The line shows the text after the channel character, up to a NUL.
        const std::string shown(message.c_str() + 1);
        if (lines[line] != shown)
            abort();
        for (int i = 0; i < 3; ++i)
            if (i != line && lines[i] != before[i])
                abort();
    };

    while (in.More()) {
        const uint8_t op = in.Byte();
        switch (op % 4) {
        case 0: {
            // Raw bytes, as a damaged producer would store them.
            const int n = in.Byte() % 64;
            char chunk[64];
            int have = 0;
            while (have < n && in.More())
                chunk[have++] = static_cast<char>(in.Byte());
            const int stored = f.write(chunk, have);
            if (stored < 0 || stored > have)
                abort();
            framing.Add(chunk, stored);
            break;
        }
        case 1: {
            // A well-formed message through the worker's writing end.
            const int n = 1 + in.Byte() % 127;
            char text[128];
            int have = 0;
            text[have++] = "0239"[in.Byte() % 4];
            while (have < n && in.More()) {
                const char c = static_cast<char>(in.Byte());
                text[have++] = c == 0 ? ' ' : c;
            }
            text[have] = '\0';
            const int room = f.space();
            const int posted = PostStatusMessage(&f, text);
            if (posted != (room >= have + 2 ? have : 0))
                abort();
            if (posted > 0) {
                char length = static_cast<char>(have);
                framing.Add(&length, 1);
                framing.Add(text, have);
            }
            break;
        }
        case 2: {
            // A message that arrives in two parts around polls.
            const int n = 1 + in.Byte() % 127;
            std::string text(1, "023"[in.Byte() % 3]);
            while (static_cast<int>(text.size()) < n)
                text += static_cast<char>('a' + text.size() % 26);
            if (f.space() < n + 2)
                break;
            const int split = in.Byte() % (n + 1);
            char length = static_cast<char>(n);
            f.put(length);
            f.write(text.data(), split);
            framing.Add(&length, 1);
            framing.Add(text.data(), split);
            poll();
            f.write(text.data() + split, n - split);
            framing.Add(text.data() + split, n - split);
            break;
        }
        default: {
            const int polls = 1 + in.Byte() % 8;
            for (int i = 0; i < polls; ++i)
                poll();
            break;
        }
        }
        if (f.used() < 0 || f.used() > kCapacity - 1 || f.used() + f.space() != kCapacity)
            abort();
    }
    // Whatever whole messages are left come out, one per poll.
    for (int i = 0; i < 2 * kCapacity && !framing.complete.empty(); ++i)
        poll();
    if (!framing.complete.empty())
        abort();
    return 0;
}
