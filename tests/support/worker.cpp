#include "tests/support/worker.h"

#include <mutex>
#include <utility>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "platform/settings.h"
#include "tests/support/firmware.h"

namespace testsupport {

void StatusCollector::Drain(fifo &from, std::vector<std::string> &messages)
{
    for (;;) {
        if (expected == 0) {
            char length = 0;
            if (from.get(&length) == 0)
                return;
            expected = static_cast<unsigned char>(length);
            pending.clear();
            if (expected == 0)
                continue;
        }
        char buffer[256];
        int n = from.read(buffer, expected - static_cast<int>(pending.size()));
        pending.append(buffer, n);
        if (static_cast<int>(pending.size()) < expected)
            return;
        messages.push_back(pending);
        expected = 0;
    }
}

std::vector<std::string> UpdateOutcome::States() const
{
    std::vector<std::string> states;
    for (const auto &m : messages)
        if (!m.empty() && m[0] != '0' && m[0] != '2')
            states.push_back(m);
    return states;
}

bool UpdateOutcome::InOrder(const std::vector<std::string> &texts) const
{
    auto at = messages.begin();
    for (const auto &t : texts) {
        at = std::find(at, messages.end(), t);
        if (at == messages.end())
            return false;
        ++at;
    }
    return true;
}

bool UpdateOutcome::Has(const std::string &text) const
{
    return std::find(messages.begin(), messages.end(), text) != messages.end();
}

UpdateOutcome RunUpdate(const UpdateRun &run)
{
    UpdateOutcome out;
    StatusCollector collector;
    UpdateJob job;
    job.fileName = run.file;
    job.portName = run.port;
    job.transferRate = run.rate;
    job.trace = run.trace;

    const auto begin = std::chrono::steady_clock::now();
    const auto deadline = begin + std::chrono::milliseconds(run.deadlineMs);
    auto *thread = new UpdateThread(std::move(job));
    fifo &status = thread->Status();
    thread->Start();
    bool finishedSeen = false;
    for (;;) {
        // The window's order: progress, running, finished, result.
        const int progress = thread->GetProgress();
        const int running = thread->IsRunning();
        const int finished = thread->IsFinished();
        if (finishedSeen && running)
            out.runningAfterFinished = true;
        if (progress != out.progress) {
            out.progress = progress;
            out.progressSeen.push_back(progress);
        }
        collector.Drain(status, out.messages);
        if (finished) {
            if (!finishedSeen) {
                finishedSeen = true;
                out.result = thread->GetResult();
                out.finished = true;
                if (const char *hint = thread->LineHint())
                    out.lineHint = hint;
                out.lineLoss = LineLossDetail(thread->GetLineLoss(), false);
                out.erased = thread->GetOutcome().erased;
                out.detail = OutcomeDetail(thread->GetOutcome(), false);
                out.progress = thread->GetProgress();
                if (out.progressSeen.empty() || out.progressSeen.back() != out.progress)
                    out.progressSeen.push_back(out.progress);
                collector.Drain(status, out.messages);
                break;
            }
        }
        if (run.onPoll)
            run.onPoll(*thread, out.messages);
        if (std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    collector.Drain(status, out.messages);
    delete thread;
    out.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - begin).count();
    return out;
}

OutputCapture::OutputCapture(int fd) : fd(fd)
{
    static std::atomic<int> serial{0};
    path = ScratchPath("capture-" + std::to_string(fd) + "-" + std::to_string(serial++) + ".txt");
    std::fflush(fd == 1 ? stdout : stderr);
    savedFd = dup(fd);
    int f = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (f >= 0) {
        dup2(f, fd);
        close(f);
    }
}

std::string OutputCapture::Text()
{
    if (!done) {
        done = true;
        std::fflush(fd == 1 ? stdout : stderr);
        if (savedFd >= 0) {
            dup2(savedFd, fd);
            close(savedFd);
            savedFd = -1;
        }
        text = ReadFile(path);
        unlink(path.c_str());
    }
    return text;
}

OutputCapture::~OutputCapture()
{
    Text();
}

DebugCapture::DebugCapture() : capture(2), savedMode(DefaultDebugChannel().On())
{
    DefaultDebugChannel().SetOn(true);
}

std::string DebugCapture::Text()
{
    DefaultDebugChannel().SetOn(savedMode);
    return capture.Text();
}

DebugCapture::~DebugCapture()
{
    DefaultDebugChannel().SetOn(savedMode);
}

TraceLines::TraceLines()
{
    SetOn(true);
    SetSink(Collect, this);
}

std::string TraceLines::Text() const
{
    std::lock_guard<std::mutex> hold(lock);
    return text;
}

void TraceLines::Collect(void *context, const char *line)
{
    auto *self = static_cast<TraceLines *>(context);
    std::lock_guard<std::mutex> hold(self->lock);
    self->text += line;
}

}  // namespace testsupport

