// The worker thread that runs one update.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

class fifo;
struct PortInfo;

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

protected:
    Thread *self;
    void *parameter;
    std::atomic<int32_t> finished;
    std::atomic<int32_t> running;
    std::atomic<int32_t> stop;
    // Called when the OS refuses the thread: the run is over before it began.
    virtual void StartFailed() {}

private:
    static void Entry(Thread *thread);
    std::thread handle;
};

struct UpdateJob {
    const char *fileName;
    const struct PortInfo *port;   // only its name is read
    int32_t transferRate;
};

// Update result codes.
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

class UpdateThread : public Thread {
public:
    UpdateThread(const char *fileName, const struct PortInfo *port, int transferRate);
    ~UpdateThread() override;
    int Run(void *parameter) override;     // the update procedure; always 0

    void SetFifo(fifo *f) { status = f; }
    int GetResult() const { return result.load(std::memory_order_relaxed); }
    int GetProgress() const { return progress.load(std::memory_order_relaxed); }
    // Data lines sent again after the instrument's "!" so far. Any thread.
    int GetResent() const { return resent.load(std::memory_order_relaxed); }
    // Posts one status message; its length, or 0 when dropped. Worker thread only.
    int PostStatus(const char *text);
    // Advice for the user beside the status texts (slow replies and their
    // fix), null until the worker has given one; the first one stays. Any thread.
    const char *LineHint() const;

protected:
    void StartFailed() override;

private:
    void SetLineHint(const char *text);   // worker thread, once

    UpdateJob job;
    fifo *status;
    std::atomic<int32_t> result;
    std::atomic<int32_t> progress;
    std::atomic<int32_t> resent{0};
    char lineHint[768];
    std::atomic<int32_t> lineHintSet;     // released after lineHint is written
};

// The one worker, or null.
extern UpdateThread *CurrentUpdateThread;

// Test hook: while greater than 0, each Start counts it down and behaves as if
// the OS had refused the thread.
extern std::atomic<int> RefuseThreadStarts;
