// SendCmd against an instrument in memory whose replies, stalls and write
// failures come from the input. SendCmd may report a confirmation only when the
// bytes it read were "!" repeats ending in "*", each after one whole sending,
// and must report one whenever they were.
//
// Input: [flags] [text length] text [script...]. Each script byte is an event
// for the next port call: Read delivers the byte (0xFF: "nothing yet", once),
// Write takes a count the byte decides. When the script is used up, Read and
// Write fail, so no exchange waits for its 20 s limit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/sendcmd.h"
#include "platform/serial.h"

namespace {

class ScriptedPort : public wxIOBase {
public:
    ScriptedPort(const uint8_t *script, size_t size) : script(script), size(size) {}

    int Open(const char *, const void *) override { return 0; }
    int Close() override { return 0; }

    int Read(char *buffer, int count) override
    {
        if (count <= 0)
            return count == 0 ? 0 : -1;
        if (at >= size)
            return -1;
        const uint8_t event = script[at++];
        if (event == 0xFF)
            return 0;   // nothing has arrived yet
        buffer[0] = static_cast<char>(event);
        read.push_back(static_cast<char>(event));
        // Each byte read ends the sending that it answers.
        sendings.push_back(current);
        current.clear();
        return 1;
    }

    int Write(const char *buffer, int count) override
    {
        if (count < 0)
            return -1;
        if (at >= size)
            return -1;
        const uint8_t event = script[at++];
        int n = count;
        if (event == 0xFE)
            return -1;
        if (event == 0xFD)
            n = 0;   // the line takes nothing this time
        else if (event >= 0xF0 && count > 0)
            n = 1 + event % count;   // part of it
        current.append(buffer, static_cast<size_t>(n));
        return n;
    }

    std::string read;                    // reply bytes taken, in order
    std::vector<std::string> sendings;   // what went out before each reply byte
    std::string current;

protected:
    void WaitReadable(int) override {}
    void WaitWritable(int) override {}

private:
    const uint8_t *script;
    size_t size;
    size_t at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 4096)
        return 0;
    const uint8_t flags = data[0];
    size_t textSize = data[1] % 40;
    if (textSize > size - 2)
        textSize = size - 2;
    // A NUL-terminated copy of exactly its size.
    std::vector<char> text(data + 2, data + 2 + textSize);
    for (char &c : text)
        if (c == '\0')
            c = '\r';   // CRs matter; NULs inside would only shorten the text
    text.push_back('\0');
    // The length the caller passes: the text's own or shorter.
    const int length = flags & 1 ? static_cast<int>(textSize) : static_cast<int>(textSize) / 2;
    const uint8_t *script = data + 2 + textSize;
    const size_t scriptSize = size - 2 - textSize;

    ScriptedPort port(script, scriptSize);
    const int result = SendCmd(&port, text.data(), length);
    if (result != 0 && result != 1)
        abort();

    // What one sending must be: the text cut at its first CR, else length bytes.
    const char *cr = std::strchr(text.data(), '\r');
    const std::string expected = cr ? std::string(text.data(), static_cast<size_t>(cr - text.data()))
                                    : std::string(text.data(), static_cast<size_t>(length));
    // A conversation that confirms: every byte read is "!" but the last, "*",
    // and each came after exactly one whole sending.
    bool confirms = !port.read.empty() && port.read.back() == '*';
    for (size_t i = 0; confirms && i + 1 < port.read.size(); ++i)
        confirms = port.read[i] == '!';
    for (size_t i = 0; confirms && i < port.sendings.size(); ++i)
        confirms = port.sendings[i] == expected;
    if (result == 1 && !confirms)
        abort();
    if (result == 0 && confirms)
        abort();
    // Nothing is read before the text has gone out whole.
    for (const std::string &s : port.sendings)
        if (s != expected)
            abort();
    return 0;
}
