#include "tests/support/firmware.h"

#include <cstdio>
#include <cstdlib>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

struct Scratch {
    std::string dir;
    pid_t owner = getpid();
    Scratch()
    {
        char tmpl[] = "/tmp/ordelink-test-XXXXXX";
        if (mkdtemp(tmpl))
            dir = tmpl;
    }
    // A forked child (a death test) that exits must not delete its parent's files.
    ~Scratch()
    {
        if (!dir.empty() && getpid() == owner)
            RunCommand("rm -rf '" + dir + "'");
    }
};

std::string Hex(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// One S-record: type, then count, address, data and the one's complement checksum.
std::string Record(char type, int addressBytes, uint32_t address, const uint8_t *data, size_t n)
{
    std::vector<uint8_t> body;
    body.push_back(static_cast<uint8_t>(addressBytes + n + 1));
    for (int i = addressBytes - 1; i >= 0; --i)
        body.push_back(static_cast<uint8_t>(address >> (8 * i)));
    body.insert(body.end(), data, data + n);
    unsigned sum = 0;
    for (uint8_t b : body)
        sum += b;
    body.push_back(static_cast<uint8_t>(~sum));
    return std::string("S") + type + Hex(body);
}

// The compiled firmware: enough code for a hundred-odd records.
std::string FirmwareSource()
{
    std::string source = "unsigned table(unsigned x);\n";
    for (int i = 0; i < 48; ++i) {
        char f[256];
        std::snprintf(f, sizeof f,
                      "unsigned step%d(unsigned x) { x ^= x << %d; x += 0x%08xu; x ^= x >> %d;"
                      " return x * %du + table(x); }\n",
                      i, 3 + i % 11, 0x9e3779b9u * (i + 1), 5 + i % 7, 2 * i + 3);
        source += f;
    }
    source += "unsigned table(unsigned x) { return x >> 13; }\n";
    return source;
}

}  // namespace

const std::string &ScratchDir()
{
    static Scratch scratch;
    return scratch.dir;
}

std::string ScratchPath(const std::string &name)
{
    return ScratchDir() + "/" + name;
}

std::string ReadFile(const std::string &path)
{
    std::string data;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            data.append(buffer, n);
        std::fclose(f);
    }
    return data;
}

bool WriteFile(const std::string &path, const std::string &data)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

int RunCommand(const std::string &command)
{
    int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

Firmware MakeCompiledFirmware(const std::string &path, std::string *why)
{
    Firmware fw;
    const std::string stem = path + ".build";
    if (!WriteFile(stem + ".c", FirmwareSource())) {
        *why = "cannot write the C source";
        return fw;
    }
    const std::string quiet = " >" + stem + ".log 2>&1";
    // Only .text: one contiguous block, so the image needs no gap filling.
    if (RunCommand("gcc -c -O1 -ffreestanding -fno-pic -fno-asynchronous-unwind-tables -o '" +
                   stem + ".o' '" + stem + ".c'" + quiet) != 0 ||
        RunCommand("objcopy -O srec --srec-forceS3 --srec-len=32 -j .text "
                   "--change-section-address .text=0x10000 '" + stem + ".o' '" + path + "'" + quiet) != 0 ||
        RunCommand("objcopy -O binary -j .text --gap-fill 0xff '" + stem + ".o' '" + stem +
                   ".bin'" + quiet) != 0) {
        *why = "gcc/objcopy failed: " + ReadFile(stem + ".log");
        return fw;
    }
    std::string text = ReadFile(path);
    // objcopy writes CR LF; make sure, since the instrument's files have them.
    std::string crlf;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            crlf += '\r';
        crlf += text[i];
        if (text[i] == '\n')
            ++fw.records;
    }
    if (crlf != text && !WriteFile(path, crlf)) {
        *why = "cannot rewrite the S-record file";
        return fw;
    }
    const std::string image = ReadFile(stem + ".bin");
    if (image.empty()) {
        *why = "empty binary image";
        return fw;
    }
    fw.image.assign(image.begin(), image.end());
    fw.base = 0x10000;
    fw.path = path;
    return fw;
}

Firmware MakeSyntheticFirmware(const std::string &path, size_t bytes, uint32_t base, bool lfOnly)
{
    Firmware fw;
    fw.base = base;
    fw.image.resize(bytes);
    uint32_t x = 0x12345678u ^ static_cast<uint32_t>(bytes);
    for (auto &b : fw.image) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    const std::string end = lfOnly ? "\n" : "\r\n";
    std::string text;
    text.reserve(bytes * 2 + bytes / 2 + 64);
    const char header[] = "ordelink test";
    text += Record('0', 2, 0, reinterpret_cast<const uint8_t *>(header), sizeof header - 1) + end;
    for (size_t at = 0; at < bytes; at += 32) {
        size_t n = bytes - at < 32 ? bytes - at : 32;
        text += Record('3', 4, base + static_cast<uint32_t>(at), fw.image.data() + at, n) + end;
    }
    text += Record('7', 4, base, nullptr, 0) + end;
    fw.records = static_cast<int>((bytes + 31) / 32 + 2);
    if (WriteFile(path, text))
        fw.path = path;
    return fw;
}

bool GzipFile(const std::string &from, const std::string &to)
{
    return RunCommand("gzip -c -n '" + from + "' > '" + to + "'") == 0;
}

std::string StripCarriageReturns(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

std::vector<std::string> TextLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

}  // namespace testsupport
