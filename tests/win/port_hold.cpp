// Another program that holds a port, as a terminal program would: opens PORT,
// says "held" on standard output and keeps the port until its standard input
// ends.
//   port_hold PORT
#include <cstdio>

#include "platform/serial.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: port_hold PORT\n", stderr);
        return 2;
    }
    wxSerialPort port;
    if (port.Open(argv[1]) != 0) {
        std::printf("cannot open %s\n", argv[1]);
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    return 0;
}
