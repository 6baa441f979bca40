// Prints what the program reads of the adapter behind a port: "timer N" (-1
// when the system records none) and "advice TEXT".
//   latency_probe PORT
#include <cstdio>

#include "platform/latency.h"

int main(int argc, char **argv)
{
    const char *port = argc > 1 ? argv[1] : "com3";
    char advice[192];
    LatencyTimerAdvice(port, advice, sizeof advice);
    std::printf("timer %d\nadvice %s\n", AdapterLatencyTimer(port), advice);
    return 0;
}
