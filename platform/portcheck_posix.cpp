// The cause of a port that will not open, on POSIX.
#include "platform/portcheck.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include "platform/serial.h"

PortProblem CheckPort(const char *name, std::string *device)
{
    device->clear();
    if (ResolvePortName(name, device) != 0)
        return PORT_NO_DEVICE;
    int fd = open(device->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM)
            return PORT_NO_ACCESS;
        if (errno == EBUSY)
            return PORT_IN_USE;   // TIOCEXCL of another opener
        return errno == ENOENT || errno == ENXIO || errno == ENODEV ? PORT_NO_DEVICE : PORT_OTHER;
    }
    PortProblem problem = PORT_OPENS;
    struct termios tio;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        problem = errno == EWOULDBLOCK ? PORT_IN_USE : PORT_OTHER;
    else if (tcgetattr(fd, &tio) != 0)
        problem = PORT_OTHER;
    close(fd);
    return problem;
}
