// The virtual KXM720: plays the instrument's side of the serial protocol on a
// pseudo-terminal. Written from the instrument's side only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// What the instrument does; every fault is off by default.
struct Config {
    // Power-on: sends powerOnText every powerOnIntervalMs until the first "#".
    bool powerOn = true;
    std::string powerOnText = "OK KXM720\r\n";
    int powerOnIntervalMs = 300;

    int eraseMs = 200;          // time the erase takes
    char eraseReply = '*';      // '*', '?' or '!'
    bool lineRate = false;      // each reply waits as long as a real 8N1 line would take

    // Faults. Data lines count from 1.
    int bangLine = 0, bangCount = 0;   // "!" bangCount times for line bangLine
    int badLine = 0;  char badReply = '?';  // this reply instead of "*" for line badLine
    int silentLine = 0;                // no reply for this line
    int disconnectLine = 0;            // close the line when this line arrives
    bool silentHash = false, silentBaud = false, silentErase = false, silentGo = false;
    bool bangForever = false;          // "!" to every data line
    std::string noise;                 // bytes sent before each reply
    int replyDelayMs = 0;              // extra delay before each reply
    bool ignoreWrongRate = true;       // no answer when the host's rate differs from ours
};

// One thing the instrument received, in order.
struct Received {
    std::string text;   // command or data line, without line end
    int rate;           // the rate in force when it arrived
};

class Instrument {
public:
    explicit Instrument(const Config &config = Config());
    ~Instrument();                 // stops and closes
    int Start();                   // opens the pty and starts playing; 0 or -1
    void Stop();
    void Disconnect();             // closes the line at once, as a pulled cable
    const char *SlavePath() const; // the device the program opens

    // Blocks until the instrument has seen "GO" (or the line was closed, or
    // timeoutMs passed); true when "GO" arrived.
    bool WaitForGo(int timeoutMs);

    // What arrived; safe to call after Stop().
    std::vector<Received> Commands() const;
    std::vector<uint8_t> FlashImage() const;   // bytes of all records, lowest address first
    int ChecksumErrors() const;
    int Erased() const;

    // Writes what was received and the flash image; 0 or -1.
    int WriteReport(const char *logPath, const char *imagePath) const;

private:
    struct State;
    State *state;
};

}  // namespace sim
