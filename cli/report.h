// The JSON progress events of --json; the records themselves are the
// station's (station/record.h).
#pragma once
#include <string>

#include "station/record.h"

// A --json progress line: the port's step (its English name, engine/follow.h),
// percent, time line (time left, or the total at the end) and state text as
// shown. position: the station's name of the port; empty (a single update): none.
std::string ProgressJson(const std::string &port, int step, int percent, const std::string &time,
                         const std::string &state, const std::string &position = std::string());

// A --json line of a unit's event without more to it than the port and, when
// text is not empty, what the operator is told: "found" (an instrument heard
// at power-on that answered), "too_soon" (a power-on text within a port's
// quiet time), "no_answer" (a unit heard whose "*" to "#" is overdue),
// "scan_label" (a unit that waits for its label), "check_port" (a port that
// keeps failing). position and label: empty ones are left out.
std::string UnitEventJson(const char *event, const std::string &port, const std::string &position,
                          const std::string &label, const std::string &text);
