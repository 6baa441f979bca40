// What the test support's worker needs of its file helpers, on Windows: the
// scratch directory (one per program under the system's temporary directory,
// removed at exit) and the reading of a file.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <windows.h>

#include "tests/support/firmware.h"

namespace testsupport {

namespace {

struct Scratch {
    Scratch() {
        std::error_code e;
        path = (std::filesystem::temp_directory_path(e) /
                ("ordelink-test-" + std::to_string(GetCurrentProcessId())))
                   .string();
        std::filesystem::create_directories(path, e);
    }
    ~Scratch() {
        std::error_code e;
        std::filesystem::remove_all(path, e);
    }
    std::string path;
};

}  // namespace

const std::string &ScratchDir()
{
    static Scratch scratch;
    return scratch.path;
}

std::string ScratchPath(const std::string &name)
{
    return ScratchDir() + "\\" + name;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
