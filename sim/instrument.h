// The virtual KXM720: plays the instrument's side of the serial protocol on a
// pseudo-terminal. Written from the instrument's side only: its facts (the
// start rate, the rates and their commands, the power-on text) are its own
// copy on purpose, never the program's engine/instrument.h, so that a fact
// the program gets wrong is caught by the tests rather than shared with them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// What the instrument does; every fault is off by default.
struct Config {
    // Power-on: sends powerOnText every powerOnIntervalMs until the first "#".
    // Text nobody has read by the next sending is dropped, as on a real port
    // that is not open; a run that starts without the autoscan's "#" should set
    // powerOn to false, or the text is taken as the reply to its first "#".
    bool powerOn = true;
    std::string powerOnText = "OK KXM720\r\n";
    int powerOnIntervalMs = 300;
    bool switchOnLater = false; // off until SwitchOn(), deaf before; powerOnDelayMs then unused
    int powerOnDelayMs = 0;     // the instrument is switched on this long after Start(),
                                // and hears nothing before

    int eraseMs = 200;          // time the erase takes
    char eraseReply = '*';      // '*', '?' or '!'

    // The line. Pacing: each byte takes its character time (10 bits) at the
    // instrument's current rate, both ways; the host's bytes count as arrived
    // when their time is up.
    bool lineRate = false;
    // The host's receiving side (pacing or not): a UART whose 16-byte FIFO
    // hands over at this trigger level (1, 4, 8, 14) or after 4 character
    // times of quiet; 0: every byte at once.
    int uartTrigger = 0;
    // Or a USB adapter that holds bytes until its latency timer (1..255 ms)
    // runs out or 62 bytes wait; 0: none. Wins over uartTrigger.
    int adapterLatencyMs = 0;

    // Faults. Data lines count from 1, again after each erase; a line repeated
    // after "!" keeps its number.
    int bangLine = 0, bangCount = 0;   // "!" bangCount times for line bangLine
    int badLine = 0;  char badReply = '?';  // this reply instead of "*" for line badLine
    int silentLine = 0;                // no reply for this line
    int disconnectLine = 0;            // close the line when this line arrives
    bool silentHash = false, silentBaud = false, silentErase = false, silentGo = false;
    bool bangForever = false;          // "!" to every data line
    std::string noise;                 // bytes sent before each reply
    // Late replies: the reply leaves this much later, to whoever has the port
    // open by then (a late "*" to the port search's "#" reaches the update).
    int replyDelayMs = 0;
    std::string delayOn;               // if set, the delay only for replies to commands
                                       // (or data lines) beginning with this text
    int delayCount = 0;                // only the first this many delayed replies; 0: all
    bool ignoreWrongRate = true;       // no answer when the host's rate differs from ours

    // More faults.
    bool silentHashAfterSwitch = false;  // no reply to "#" once the rate was switched
    char hashReply = '*', baudReply = '*', goReply = '*';  // reply to "#", "BAUDx", "GO"
    // Close the line, without a reply, when a command beginning with this text
    // arrives ("#", "BAUD", "ERASE", "GO"); empty: never.
    std::string disconnectOn;
    bool disconnectInErase = false;    // close the line halfway through the erase
    // From the reply to a command beginning with this text on, the line takes
    // no more bytes from the host (its output held, as by a handshake line); empty: never.
    std::string holdAfter;

    // Another device (answers false): sends its power-on text regardless and
    // never answers. With powerOn false as well: nothing connected.
    bool answers = true;

    // The line starts with the kernel's default settings, as a port after
    // boot or a freshly plugged adapter has them (echo, canonical input, CR/NL
    // mapping), instead of raw; only its rate is the instrument's. Until the
    // host makes it raw, what the instrument sends comes back to it. Its
    // power-on texts wait for that up to 50 ms after the host's open.
    bool kernelDefaults = false;

    // A name of the port besides its device (a symbolic link made by Start).
    // It goes before the line does, as a pulled adapter's name goes with it:
    // a host that opens the name again never reaches the next pseudo-terminal
    // given the freed device's number.
    std::string link;
};

// One thing the instrument received, in order.
struct Received {
    std::string text;   // command or data line, without line end
    int rate;           // the rate in force when it arrived
    int hostRate = 0;   // the host's line rate then; when it differs from rate the
                        // text was garbled on the line and left unanswered
    char reply = 0;     // the reply byte sent ('*', '!', '?'), 0 when none
    bool early = false; // it came before the reply to the command before it had
                        // reached the host: the host took something else for that reply
};

class Instrument {
public:
    explicit Instrument(const Config &config = Config());
    ~Instrument();                 // stops and closes
    Instrument(const Instrument &) = delete;
    Instrument &operator=(const Instrument &) = delete;

    int Start();                   // opens the pty and starts playing; 0 or -1 (also when started before)
    void Stop();                   // ends the thread and closes every descriptor; idempotent
    void Disconnect();             // closes the line at once, as a pulled cable; returns when closed
    void SwitchOn();               // with switchOnLater: switched on now (any thread)
    const char *SlavePath() const; // the device the program opens ("" before Start)

    // Blocks until the instrument has seen "GO" (or the line was closed, or
    // timeoutMs passed); true when "GO" arrived.
    bool WaitForGo(int timeoutMs);
    // Blocks until no one but the instrument has the port open (or the line
    // was closed, or timeoutMs passed); true when so. Lets a reply be read
    // before the line goes down.
    bool WaitForPortClosed(int timeoutMs);
    // Blocks until at least n commands have arrived (or the line was closed,
    // or timeoutMs passed); true when they have.
    bool WaitForCommands(size_t n, int timeoutMs);

    // What arrived; safe to call after Stop().
    std::vector<Received> Commands() const;
    std::vector<uint8_t> FlashImage() const;   // bytes of all records, lowest address first
    uint32_t FlashBase() const;                // address of FlashImage()[0]; 0 when empty
    int ChecksumErrors() const;
    std::vector<std::string> ChecksumErrorLines() const;  // each record that failed, as received
    int Erased() const;
    int Rate() const;                          // the instrument's line rate now
    int LinesAccepted() const;                 // data lines answered with "*"
    bool Started() const;                      // "GO" arrived and was answered
    bool Closed() const;                       // the line was closed (fault, Disconnect, Stop)
    // Each time the instrument itself fell behind its schedule by more than a
    // character time: "instrument late by N ms ..." (the machine was loaded).
    std::vector<std::string> Notes() const;
    // The last events of the line but its data lines, each with the UTC time
    // to the millisecond (as ordelink-cli --log writes it): power-on texts
    // (heard or not), the host's opens and closes, commands and what became
    // of their replies. A failure then shows in which order things happened.
    std::vector<std::string> Timeline() const;

    // Writes what was received and the flash image; 0 or -1.
    int WriteReport(const char *logPath, const char *imagePath) const;

private:
    struct State;
    State *state;
};

}  // namespace sim
