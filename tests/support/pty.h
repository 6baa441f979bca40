// A bare pseudo-terminal for tests that play the device's side byte by byte.
#pragma once
#include <string>

namespace testsupport {

class Pty {
public:
    Pty();                    // opens a master and its slave name; ok() tells
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool ok() const { return master >= 0; }
    const std::string &SlavePath() const { return slave; }
    // Writes the bytes on the device's side; true when all went out.
    bool Send(const std::string &bytes);
    // What the program wrote since the last call (does not wait).
    std::string Received();
    // Waits at most timeoutMs for at least n bytes in total (polling the line).
    std::string ReceiveAtLeast(size_t n, int timeoutMs);
    // Keeps a raw descriptor of the slave open, as the device's line being up:
    // what Send writes before the program opens the port then waits unechoed.
    bool HoldSlaveRaw();
    void Close();             // as a pulled cable


private:
    int master = -1;
    int heldSlave = -1;
    std::string slave;
};

}  // namespace testsupport
