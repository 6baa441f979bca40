// The codes an update run ends with: the window shows each one's message, the
// command-line program exits with it.
#pragma once

enum UpdateResult {
    UPDATE_OK = 0,
    UPDATE_OPEN_FAILS = 1,
    UPDATE_INVALID_FILE = 2,
    UPDATE_PORT_FAILS = 3,
    UPDATE_NO_CONNECTION = 4,
    UPDATE_BAUDRATE_REFUSED = 5,
    UPDATE_BAUDRATE_NOT_SWITCHED = 6,
    UPDATE_NO_RESPONSE = 7,
    UPDATE_STOPPED = 8,
    UPDATE_START_FAILS = 9,
    UPDATE_NOT_RUN = 10,
};
