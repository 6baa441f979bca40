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

PortAdviceText PortProblemAdvice(PortProblem problem)
{
    if (problem == PORT_NO_ACCESS)
        return {"You may not use %s: add your user to the group dialout and log in again\n"
                "(sudo adduser $USER dialout).\n",
                "Keine Zugriffsrechte auf %s: nehmen Sie Ihren Benutzer in die Gruppe dialout auf\n"
                "und melden Sie sich neu an (sudo adduser $USER dialout).\n"};
    if (problem == PORT_IN_USE)
        return {"%s is held by another program; fuser -v %s shows which.\n",
                "%s wird von einem anderen Programm benutzt; fuser -v %s zeigt welches.\n"};
    return {nullptr, nullptr};
}
