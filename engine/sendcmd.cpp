// The request/confirmation exchange with the instrument.
#include "engine/sendcmd.h"

#include <atomic>
#include <cstring>

#include "app/settings.h"
#include "platform/serial.h"
#include "platform/timer.h"

int SendCmd(wxIOBase *port, const char *text, int length)
{
    // Update files end their lines in CR LF; the instrument wants the record alone.
    if (const char *cr = std::strchr(text, '\r'))
        length = static_cast<int>(cr - text);

    std::atomic<int> timeUp{0};
    OneShotTimer timer(kCommandTimeoutMs, &timeUp);
    timer.Start();
    while (timeUp.load() == 0) {
        if (port->TimedWrite(text, length, &timeUp, true) < length) {
            DebugPrint("SendCmd incomplete!\n");
            break;
        }
        char reply = 0;
        if (port->TimedRead(&reply, 1, &timeUp, true) < 1) {
            DebugPrint("SendCmd without confirmation!\n");
            break;
        }
        if (reply == '*') {
            timer.Stop();
            return 1;
        }
        if (reply == '!')
            continue;   // the instrument asks for the same text again, within the same limit
        DebugPrint("SendCmd receive '%c' (%x)\n", reply, static_cast<unsigned>(static_cast<unsigned char>(reply)));
        break;
    }
    DebugPrint("SendCmd timeout!\n");
    timer.Stop();
    return 0;
}

const char *BaudCommandName(int rate)
{
    switch (rate) {
    case 38400: return "BAUDB";
    case 57600: return "BAUDC";
    case 115200: return "BAUDD";
    default: return "BAUDA";
    }
}
