// One request/confirmation exchange with the instrument.
#pragma once

class wxIOBase;

// Sends text (cut at its first CR) and waits for the instrument's "*"; "!" sends
// it again. 20 s for the whole exchange. 1 when confirmed, 0 otherwise.
int SendCmd(wxIOBase *port, const char *text, int length);

// The rate-switch command for a transfer rate: "BAUDB" 38400, "BAUDC" 57600,
// "BAUDD" 115200, "BAUDA" any other.
const char *BaudCommandName(int rate);

// Limits of the exchange and of the erase command, in milliseconds.
constexpr int kCommandTimeoutMs = 20000;
constexpr int kEraseWriteTimeoutMs = 60000;
