#include "tests/support/pty.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

Pty::Pty()
{
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0)
        return;
    char name[128];
    if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
        close(m);
        return;
    }
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    master = m;
    slave = name;
}

Pty::~Pty()
{
    Close();
}

bool Pty::HoldSlaveRaw()
{
    if (heldSlave >= 0)
        return true;
    int f = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct termios tio;
    if (f < 0 || tcgetattr(f, &tio) != 0) {
        if (f >= 0)
            close(f);
        return false;
    }
    cfmakeraw(&tio);
    cfsetispeed(&tio, B19200);
    cfsetospeed(&tio, B19200);
    if (tcsetattr(f, TCSANOW, &tio) != 0) {
        close(f);
        return false;
    }
    heldSlave = f;
    return true;
}

void Pty::Close()
{
    if (master >= 0)
        close(master);
    master = -1;
    if (heldSlave >= 0)
        close(heldSlave);
    heldSlave = -1;
}

bool Pty::Send(const std::string &bytes)
{
    size_t done = 0;
    while (master >= 0 && done < bytes.size()) {
        ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (n > 0)
            done += static_cast<size_t>(n);
    }
    return done == bytes.size();
}

std::string Pty::Received()
{
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = master >= 0 ? read(master, buffer, sizeof buffer) : -1;
        if (n <= 0)
            return out;
        out.append(buffer, static_cast<size_t>(n));
    }
}

std::string Pty::ReceiveAtLeast(size_t n, int timeoutMs)
{
    std::string out = Received();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
        struct pollfd p = {master, POLLIN, 0};
        poll(&p, 1, 10);
        out += Received();
    }
    return out;
}

}  // namespace testsupport
