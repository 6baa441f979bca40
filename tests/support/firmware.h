// Update files for the tests: built with the real tools where possible.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A directory of this test program's own, removed at exit.
const std::string &ScratchDir();
std::string ScratchPath(const std::string &name);

std::string ReadFile(const std::string &path);
bool WriteFile(const std::string &path, const std::string &data);
// Runs a shell command; its exit status, or -1.
int RunCommand(const std::string &command);

struct Firmware {
    std::string path;              // the S-record file
    std::vector<uint8_t> image;    // what the flash holds after a complete update
    uint32_t base = 0;             // address of image[0]
    int records = 0;               // lines of the file
};

// Compiles a small C program with gcc, takes its code with objcopy into an S3
// file (CR LF line ends) at path and its binary image. Empty path in the result
// (and a message in *why) when a tool fails.
Firmware MakeCompiledFirmware(const std::string &path, std::string *why);

// A synthetic S3 file of `bytes` data bytes, 32 per record, from base on,
// with an S0 header and an S7 end record; CR LF line ends unless lfOnly.
Firmware MakeSyntheticFirmware(const std::string &path, size_t bytes, uint32_t base = 0x10000,
                               bool lfOnly = false);

// gzip -c from > to; true when it worked.
bool GzipFile(const std::string &from, const std::string &to);

// The text with every CR LF turned into LF.
std::string StripCarriageReturns(const std::string &text);

// The lines of a text without their line ends (LF or CR LF).
std::vector<std::string> TextLines(const std::string &text);

}  // namespace testsupport
