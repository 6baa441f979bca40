#include "tests/support/ports.h"

#include <cstdlib>

namespace testsupport {

std::string MissingDevice(int n)
{
    return "/nonexistent/ordelink-com" + std::to_string(n);
}

void PointPorts(const std::map<int, std::string> &devices)
{
    for (int n = 1; n <= 9; ++n) {
        auto it = devices.find(n);
        const std::string path = it != devices.end() ? it->second : MissingDevice(n);
        setenv(("ORDELINK_COM" + std::to_string(n)).c_str(), path.c_str(), 1);
    }
}

}  // namespace testsupport
