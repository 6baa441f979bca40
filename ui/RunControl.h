// The window's one update run, without the toolkit: started from the file,
// the port and the rate, followed by polls, stopped on request.
#pragma once
#include <memory>
#include <string>

#include "engine/portinfo.h"
#include "engine/thread.h"
#include "files/status.h"

class RunControl {
public:
    RunControl();
    ~RunControl();   // stops a run that still goes and waits for it
    RunControl(const RunControl &) = delete;
    RunControl &operator=(const RunControl &) = delete;

    // Starts a run of file (UTF-8) on the port at rate; a run before it is
    // waited for and dropped first. image, when given, is the file as checked
    // already: the run sends it and does not read the file again. 0, or -1
    // when no run could be made.
    int Start(const std::string &file, const PortInfo &port, int rate,
              std::shared_ptr<const UpdateImage> image = nullptr);
    // The run's state, as the window acts on it: 0 no run, 1 running, 2 ended
    // with success, the negated result code when it ended otherwise.
    // progress, when given, gets its percentage (unchanged without a run).
    int Query(int *progress = nullptr) const;
    // At most one status message of the run, as StatusReceiver::Poll gives it;
    // 0 when none came or there is no run.
    int PollStatus(std::string &portLine, std::string &timeLine, std::string &stateLine);
    // Asks the run to stop and waits until it has ended; nothing without a run.
    void Stop();
    // Forgets an ended run; its status messages that were not polled are lost.
    void Drop();

    bool HasRun() const { return run != nullptr; }
    // The result code of the run; UPDATE_NOT_RUN without one.
    int Result() const;
    // How the run ended (engine/result.h); result UPDATE_NOT_RUN while it
    // goes or without one.
    RunOutcome Outcome() const;
    // The run itself, or null: for its line hint and for tests.
    UpdateThread *Current() const { return run.get(); }
    // Where the runs trace; null: the program's default channel. Set before Start.
    void SetTrace(DebugChannel *channel) { trace = channel; }

private:
    std::unique_ptr<UpdateThread> run;
    StatusReceiver receiver;
    DebugChannel *trace = nullptr;
};
