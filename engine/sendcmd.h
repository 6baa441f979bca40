// One request/confirmation exchange with the instrument.
#pragma once
#include <atomic>

class wxIOBase;

// Sends text (cut at its first CR) and waits for the instrument's "*"; "!" sends
// it again. 20 s for the whole exchange. 1 when confirmed, 0 otherwise.
int SendCmd(wxIOBase *port, const char *text, int length);

// The same, and a stop (*stop > 0) cuts the exchange short: a reply already
// on its way still counts if it comes within kStopGraceMs of the stop being
// seen, nothing is sent after that; then 0.
int SendCmd(wxIOBase *port, const char *text, int length, const std::atomic<int> *stop);
// The same, and each sending again after a "!" adds one to *resent (for the record of an update).
int SendCmd(wxIOBase *port, const char *text, int length, const std::atomic<int> *stop, int *resent);

// Drops what arrives until the line has been quiet for kSettleQuietMs, for
// kSettleLimitMs at most: a late reply to the port search's "#" must not pass
// for the answer to the update's own first "#". The bytes dropped.
int DiscardStaleInput(wxIOBase *port);

// The rate-switch command for a transfer rate: "BAUDB" 38400, "BAUDC" 57600,
// "BAUDD" 115200, "BAUDA" any other.
const char *BaudCommandName(int rate);

// Limits of the exchange and of the erase command, in milliseconds.
constexpr int kCommandTimeoutMs = 20000;
constexpr int kEraseWriteTimeoutMs = 60000;
// How long a stopped exchange still waits for its reply: a stop should end
// within a second, but a reply in flight should still end the exchange as the
// instrument sees it.
constexpr int kStopGraceMs = 500;

// A slow instrument's "*" to the port search's "#" can come well over 100 ms
// late, and a USB adapter adds its 16 ms; the power-on text repeats every
// 300 ms, so the line does fall quiet this long between two of them.
constexpr int kSettleQuietMs = 200;
// A line that never falls quiet holds the update up no longer than this.
constexpr int kSettleLimitMs = 1000;
