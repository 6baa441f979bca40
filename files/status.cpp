#include "files/status.h"

#include <cstdio>
#include <cstring>

#include "support/trace.h"
#include "files/fifo.h"

namespace {

int PostOn(fifo *f, char channel, const char *text)
{
    if (!text)
        return 0;
    char message[129];
    // One more than a message holds: a longer text is dropped, not cut.
    std::snprintf(message, sizeof message, "%c%s", channel, text);
    return PostStatusMessage(f, message);
}

}  // namespace

int StatusReceiver::Poll(fifo &from, std::string &portText, std::string &timeText,
                         std::string &stateText)
{
    if (expected == 0) {
        char length = 0;
        // A zero length byte would complete an empty message; skip it.
        while (length == 0)
            if (!from.get(&length))
                return 0;
        expected = static_cast<unsigned char>(length);
        received = static_cast<unsigned char>(from.read(buffer, expected));
    } else {
        received += static_cast<unsigned char>(from.read(buffer + received, expected - received));
    }
    if (received != expected)
        return 0;   // the rest arrives with later polls

    buffer[received] = '\0';
    expected = 0;
    received = 0;
    unsigned char channel = static_cast<unsigned char>(buffer[0]);
    std::string &line = channel == '0' ? portText : channel == '2' ? timeText : stateText;
    line = buffer + 1;
    // A NUL channel selects the state line too; 0 would tell the caller nothing came.
    return channel != 0 ? channel : '3';
}

int PostStatusMessage(fifo *f, const char *text)
{
    if (!f || !text)
        return 0;
    size_t n = strlen(text);
    // The reader keeps lengths of 1 to 127; anything else is no valid message.
    if (n == 0 || n > 127)
        return 0;
    // space() counts one more than can be stored: room for n + 1 needs n + 2.
    if (f->space() < static_cast<int>(n) + 2) {
        DebugPrint("fifo blocks!\n");
        return 0;
    }
    f->put(static_cast<char>(n));
    f->write(text, static_cast<int>(n));
    return static_cast<int>(n);
}

int PostState(fifo *f, const char *text)
{
    return PostOn(f, '3', text);
}

int PostPort(fifo *f, const char *text)
{
    return PostOn(f, '0', text);
}

int PostTime(fifo *f, const char *text)
{
    return PostOn(f, '2', text);
}
