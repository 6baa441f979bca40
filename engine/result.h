// The message that ends a run, for each update result code: the window shows
// it in a box, the command-line program prints it.
#pragma once

struct FinalMessage {
    const char *english;
    const char *german;
    const char *debug;   // trace line for DebugPrint, or null
};

// The message of result code 0 (success) to 10 (a file whose name is no
// update file's); null for any other value (no message).
const FinalMessage *FinalMessageOf(int code);
