// Thread and UpdateThread: one OS thread per run, flags shared with the window.
#include "engine/thread.h"

#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/trace.h"
#include "files/status.h"

Thread::Thread()
    : self(this), parameter(nullptr), finished(0), running(0), stop(0), refuseStarts(0) {}

Thread::~Thread()
{
    if (stop.load(std::memory_order_relaxed) == 0)
        StopAndWait();
    else if (handle.joinable())
        handle.join();   // never reached after StopAndWait; a std::thread must not be dropped joinable
}

int Thread::Start()
{
    // A second run of the same object must not overlap the first one's end marks.
    if (handle.joinable())
        handle.join();
    finished.store(0, std::memory_order_relaxed);
    stop.store(0, std::memory_order_relaxed);
    running.store(1, std::memory_order_release);
    try {
        if (refuseStarts.load(std::memory_order_relaxed) > 0) {
            refuseStarts.fetch_sub(1, std::memory_order_relaxed);
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread start refused");
        }
        handle = std::thread(Entry, self);
    } catch (const std::system_error &) {
        // The OS refused the thread: the run is over before it began.
        DebugPrint("cannot create thread\n");
        StartFailed();
        finished.store(1, std::memory_order_release);
        running.store(0, std::memory_order_release);
    }
    return 0;
}

void Thread::Entry(Thread *thread)
{
    thread->Run(thread->parameter);
    DebugPrint("exit thread function\n");
    thread->finished.store(1, std::memory_order_release);
    // After this store the window may delete the object: touch nothing of it.
    thread->running.store(0, std::memory_order_release);
    DebugPrint("thread finished\n");
}

int Thread::StopAndWait()
{
    stop.store(1, std::memory_order_relaxed);
    DebugPrint("wait for thread exit\n");
    if (handle.joinable())
        handle.join();
    DebugPrint("thread exited\n");
    // join has released the OS thread; nothing else is held.
    DebugPrint("thread handle closed\n");
    return 0;
}

UpdateThread::UpdateThread(UpdateJob work)
    : job(std::move(work)), statusArea{}, status(statusArea, sizeof statusArea), result(UPDATE_NOT_RUN),
      progress(0), lineHint{}, lineHintSet(0)
{
    parameter = &job;
}

LineLoss UpdateThread::GetLineLoss() const
{
    LineLoss loss;
    const int at = lostStep.load(std::memory_order_relaxed);
    loss.lost = at >= 0;
    loss.step = at < 0 ? 0 : at;
    loss.line = linesConfirmed.load(std::memory_order_relaxed);
    loss.lines = linesTotal.load(std::memory_order_relaxed);
    loss.erased = eraseSent.load(std::memory_order_relaxed) != 0;
    return loss;
}

RunOutcome UpdateThread::GetOutcome() const
{
    RunOutcome outcome;
    outcome.result = GetResult();
    outcome.step = endStep.load(std::memory_order_relaxed);
    outcome.erased = eraseSent.load(std::memory_order_relaxed) != 0;
    outcome.loss = GetLineLoss();
    return outcome;
}

UpdateThread::~UpdateThread()
{
    // Wait here, while Run's object is still whole; ~Thread then finds stop set.
    if (stop.load(std::memory_order_relaxed) == 0)
        StopAndWait();
}

int UpdateThread::PostStatus(const char *text)
{
    return Counted(PostStatusMessage(&status, text));
}

bool UpdateThread::StopBeforeErase()
{
    // Whichever comes first, the worker's claim before "ERASE" or this, decides.
    int32_t gate = 0;
    if (eraseGate.compare_exchange_strong(gate, 2, std::memory_order_acq_rel)) {
        stop.store(1, std::memory_order_relaxed);
        return true;
    }
    return gate == 2;
}

const char *UpdateThread::LineHint() const
{
    return lineHintSet.load(std::memory_order_acquire) ? lineHint : nullptr;
}

void UpdateThread::SetLineHint(const char *text)
{
    if (lineHintSet.load(std::memory_order_relaxed))
        return;   // a reader may be looking at the first one
    std::snprintf(lineHint, sizeof lineHint, "%s", text);
    lineHintSet.store(1, std::memory_order_release);
}

void UpdateThread::StartFailed()
{
    // Nothing was sent or erased; 8 makes the window end with its generic failure text.
    result.store(UPDATE_STOPPED, std::memory_order_relaxed);
    endStep.store(STEP_CONNECT, std::memory_order_relaxed);
    eraseSent.store(0, std::memory_order_relaxed);
    SetStep(STEP_ENDED);
}
