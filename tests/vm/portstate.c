/* What a serial port shows inside the guest: its modem lines and its
 * low-latency flag, read without changing either (as root it opens a port
 * that another program holds exclusively).
 *   portstate DEVICE   prints "dtr=0|1 rts=0|1 low_latency=0|1"            */
#include <fcntl.h>
#include <linux/serial.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: portstate DEVICE\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    int lines = 0;
    struct serial_struct info = {0};
    int low = -1;
    if (ioctl(fd, TIOCGSERIAL, &info) == 0)
        low = (info.flags & ASYNC_LOW_LATENCY) != 0;
    if (ioctl(fd, TIOCMGET, &lines) != 0) {
        perror("TIOCMGET");
        close(fd);
        return 1;
    }
    printf("dtr=%d rts=%d low_latency=%d\n", (lines & TIOCM_DTR) != 0, (lines & TIOCM_RTS) != 0, low);
    close(fd);
    return 0;
}
