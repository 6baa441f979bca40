// The instrument keeps time as hardware does. A thread that plays it asks the
// system to run it ahead of the machine's ordinary work.
#pragma once

namespace sim {

// Raises the calling thread's scheduling where the system allows it: the
// lowest real-time priority, else a higher nice value. True when either took.
bool KeepTime();

}  // namespace sim
