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
    // and returns that channel character; otherwise returns 0.
    int Poll(fifo &from, std::string &portText, std::string &timeText, std::string &stateText);

private:
    char buffer[260] = {};
    signed char expected = 0;   // 0: no message under way
    signed char received = 0;
};
