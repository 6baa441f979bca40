// The worker thread that runs one update.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "engine/filecheck.h"
#include "engine/instrument.h"
#include "engine/result.h"
#include "engine/resultcode.h"
#include "files/fifo.h"

class DebugChannel;
class wxSerialPort;

// The steps of an update run in their order; every run ends in STEP_ENDED,
// whichever step it ended in.
enum UpdateStep : int32_t {
    STEP_CONNECT = 0,    // the port opened, "#" answered
    STEP_CHECK = 1,      // the update file read and checked
    STEP_RATE = 2,       // the transfer rate switched
    STEP_ERASE = 3,      // "ERASE" and its reply
    STEP_TRANSFER = 4,   // the records
    STEP_START = 5,      // "GO": the new firmware started
    STEP_ENDED = 6,      // the result is there
};

class Thread {
public:
    Thread();
    virtual ~Thread();                 // StopAndWait unless a stop was requested
    virtual int Run(void *parameter) = 0;

    int Start();                       // always 0
    int StopAndWait();                 // always 0
    int IsRunning() const { return running.load(std::memory_order_acquire); }
    int IsFinished() const { return finished.load(std::memory_order_acquire); }
    int StopRequested() const { return stop.load(std::memory_order_relaxed); }
    // For tests: the next count Starts behave as if the OS had refused the thread.
    void RefuseStarts(int count) { refuseStarts.store(count, std::memory_order_relaxed); }

protected:
    Thread *self;
    void *parameter;
    std::atomic<int32_t> finished;
    std::atomic<int32_t> running;
    std::atomic<int32_t> stop;
    std::atomic<int32_t> refuseStarts;
    // Called when the OS refuses the thread: the run is over before it began.
    virtual void StartFailed() {}

private:
    static void Entry(Thread *thread);
    std::thread handle;
};

// What one update run needs, owned by the run.
struct UpdateJob {
    std::string fileName;       // the update file, UTF-8
    std::string portName;       // the port as the user knows it: "com3" or a device path
    std::string portPath;       // what is opened; empty: the port name
    int32_t transferRate = kDefaultRate;
    DebugChannel *trace = nullptr;   // null: the program's default channel
    // The file as checked once, shared read-only by every run of the
    // program; null: the run reads and checks fileName itself, once.
    std::shared_ptr<const UpdateImage> image;
    // The port already open (by the search that found the instrument on it):
    // the run takes it over instead of opening portPath and closes it at its
    // end, so the line is opened once for the search and the update. Null:
    // the run opens the port itself.
    std::shared_ptr<wxSerialPort> openPort;
};

class UpdateThread : public Thread {
public:
    explicit UpdateThread(UpdateJob job);
    ~UpdateThread() override;
    int Run(void *parameter) override;     // the update procedure; always 0

    const UpdateJob &Job() const { return job; }
    // The status messages of this run (see files/status.h); read by one consumer.
    fifo &Status() { return status; }
    int GetResult() const { return result.load(std::memory_order_relaxed); }
    int GetProgress() const { return progress.load(std::memory_order_relaxed); }
    // The step the run is in (UpdateStep). Its status texts are in Status()
    // before it shows; at STEP_ENDED the result is there. Any thread.
    int GetStep() const { return step.load(std::memory_order_acquire); }
    // Every step the run has entered so far, bit (1 << step) each: a look
    // that comes only now still learns of a step passed meanwhile. Any thread.
    uint32_t GetStepsPassed() const { return stepsPassed.load(std::memory_order_acquire); }
    // How many status messages the run had posted when it entered the step:
    // the texts the step shows. Valid once GetStepsPassed has the step.
    int GetStepMessages(int step) const
    {
        return step >= 0 && step <= STEP_ENDED ? stepMessages[step].load(std::memory_order_relaxed) : 0;
    }
    // Where the run stood when its port went away; lost is false when it did
    // not. Valid once GetStep is STEP_ENDED. Any thread.
    LineLoss GetLineLoss() const;
    // How the run ended: its result, the step it ended in, whether "ERASE"
    // had gone out, its line loss. Valid once GetStep is STEP_ENDED. Any thread.
    RunOutcome GetOutcome() const;
    // Data lines sent again after the instrument's "!" so far. Any thread.
    int GetResent() const { return resent.load(std::memory_order_relaxed); }
    // Posts one status message; its length, or 0 when dropped. Worker thread only.
    int PostStatus(const char *text);
    // Advice for the user beside the status texts (slow replies and their
    // fix), null until the worker has given one; the first one stays. Any thread.
    const char *LineHint() const;
    // Stops the run only if "ERASE" has not begun to go out: true when the run
    // now ends without erasing (or ended before it), false when the erase
    // command was already on its way, and the run goes on. Does not wait. Any thread.
    bool StopBeforeErase();

protected:
    void StartFailed() override;

private:
    void SetLineHint(const char *text);   // worker thread, once
    void SetStep(UpdateStep now)
    {
        stepMessages[now].store(messagesPosted.load(std::memory_order_relaxed), std::memory_order_relaxed);
        stepsPassed.fetch_or(1u << now, std::memory_order_release);
        step.store(now, std::memory_order_release);
    }
    // The steps of Run, each with the result code it ends the run with
    // (UPDATE_OK: go on).
    int Connect(wxSerialPort &port);
    int CheckFile(std::shared_ptr<const UpdateImage> &image);
    int SwitchRate(wxSerialPort &port);
    int Erase(wxSerialPort &port);
    int Transfer(wxSerialPort &port, const UpdateImage &image, int64_t &start);
    int StartFirmware(wxSerialPort &port, int64_t start);
    int StoppedBeforeErase();
    void Post(const char *english, const char *german);
    // Counts a message that went into the status channel (length above 0). Worker thread only.
    int Counted(int posted)
    {
        if (posted > 0)
            messagesPosted.store(messagesPosted.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return posted;
    }

    UpdateJob job;
    char statusArea[512];
    fifo status;
    std::atomic<int32_t> result;
    std::atomic<int32_t> progress;
    std::atomic<int32_t> step{STEP_CONNECT};
    std::atomic<uint32_t> stepsPassed{0};
    std::atomic<int32_t> messagesPosted{0};
    std::atomic<int32_t> stepMessages[STEP_ENDED + 1] = {};
    std::atomic<int32_t> resent{0};
    // For GetLineLoss: the step the port went away in (-1: it did not), the
    // data lines confirmed and in the update, and "ERASE" gone out whole.
    std::atomic<int32_t> lostStep{-1};
    std::atomic<int64_t> linesConfirmed{0};
    std::atomic<int64_t> linesTotal{0};
    std::atomic<int32_t> eraseSent{0};
    std::atomic<int32_t> endStep{STEP_CONNECT};   // for GetOutcome: the step the run ended in
    // 0 open; 1 the worker has claimed it for "ERASE"; 2 closed by StopBeforeErase.
    std::atomic<int32_t> eraseGate{0};
    bool awake = false;   // worker thread only: HoldAwake taken for this run, released when it ends
    char lineHint[768];
    std::atomic<int32_t> lineHintSet;     // released after lineHint is written
};
