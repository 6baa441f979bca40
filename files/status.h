// Status messages: one length byte (1..127), then the text, whose first
// character is the channel: '0' port line, '2' time line, any other the state line.
#pragma once
#include <string>

class fifo;

// The reading end of the status channel, as the window keeps it.
class StatusReceiver {
public:
    // Takes what has arrived of at most one message. When a message is complete,
    // sets the line its channel selects to the text after the channel character
    // and returns that channel character ('3' for a NUL one, which also selects
    // the state line); otherwise returns 0.
    // A length byte of 0 carries no message and is skipped; a length byte above
    // 127 is taken as unsigned (at most 255, which the buffer holds), so a
    // malformed length can neither overrun the buffer nor break the framing.
    int Poll(fifo &from, std::string &portText, std::string &timeText, std::string &stateText);

private:
    char buffer[260] = {};
    unsigned char expected = 0;   // 0: no message under way
    unsigned char received = 0;
};

// The writing end: stores the length byte and the text of one message, or
// nothing. Returns the text's length, or 0 when dropped: no fifo, an empty
// text, a text over 127 bytes, or too little room ("fifo blocks!").
int PostStatusMessage(fifo *f, const char *text);

// One message on a channel: the state line, the port line, the time line.
// The channel character goes before the text; the same results as
// PostStatusMessage (a text over 126 bytes is dropped).
int PostState(fifo *f, const char *text);
int PostPort(fifo *f, const char *text);
int PostTime(fifo *f, const char *text);
