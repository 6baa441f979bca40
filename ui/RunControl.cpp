// The window's one update run.
#include "ui/RunControl.h"

#include <new>
#include <utility>

#include "platform/trace.h"
#include "engine/resultcode.h"

RunControl::RunControl() = default;

RunControl::~RunControl()
{
    Stop();
}

int RunControl::Start(const std::string &file, const PortInfo &port, int rate,
                      std::shared_ptr<const UpdateImage> image)
{
    Drop();   // waits for the old run's thread to end
    DebugPrint("restart ticker\n");
    DebugPrint("restart thread\n");
    UpdateJob job;
    job.fileName = file;
    job.portName = port.name;
    job.portPath = port.device;   // the port the search found, not looked up again
    job.transferRate = rate;
    job.trace = trace;
    job.image = std::move(image);
    run.reset(new (std::nothrow) UpdateThread(std::move(job)));
    if (!run)
        return -1;
    receiver = StatusReceiver();   // a message cut short belonged to the old ring
    run->Start();
    return 0;
}

int RunControl::Query(int *progress) const
{
    if (!run)
        return 0;
    if (progress)
        *progress = run->GetProgress();
    if (run->IsRunning())
        return 1;
    if (!run->IsFinished())
        return 0;
    const int result = run->GetResult();
    return result == UPDATE_OK ? 2 : -result;
}

int RunControl::PollStatus(std::string &portLine, std::string &timeLine, std::string &stateLine)
{
    if (!run)
        return 0;
    return receiver.Poll(run->Status(), portLine, timeLine, stateLine);
}

void RunControl::Stop()
{
    if (run)
        run->StopAndWait();
}

void RunControl::Drop()
{
    run.reset();   // ~UpdateThread waits for a thread still going
}

int RunControl::Result() const
{
    return run ? run->GetResult() : UPDATE_NOT_RUN;
}

RunOutcome RunControl::Outcome() const
{
    if (!run || !run->IsFinished())
        return RunOutcome();
    return run->GetOutcome();
}
