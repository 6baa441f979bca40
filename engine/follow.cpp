// The follower of an update run: step, tenths, hint and end, each told once.
#include "engine/follow.h"

#include "engine/thread.h"

const char *StepName(int step)
{
    switch (step) {
    case STEP_CONNECT: return "connect";
    case STEP_CHECK: return "check";
    case STEP_RATE: return "rate";
    case STEP_ERASE: return "erase";
    case STEP_TRANSFER: return "transfer";
    case STEP_START: return "start";
    case STEP_ENDED: return "ended";
    default: return "";
    }
}

void RunFollower::Look(const RunSnapshot &now, std::vector<FollowEvent> *events)
{
    if (ended)
        return;
    int progress = now.progress < 0 ? 0 : now.progress > 100 ? 100 : now.progress;
    if (now.step != step && now.step != STEP_ENDED) {
        step = now.step;
        // The progress goes ahead of the step's texts: shown after them.
        events->push_back({FollowEvent::STEP, step, percent, nullptr, 0});
    }
    // Every tenth is told, also when a fast line passed several between two looks.
    while (progress / 10 > tenth) {
        ++tenth;
        events->push_back({FollowEvent::TENTH, step, tenth * 10, nullptr, 0});
    }
    percent = progress;
    if (!hinted && now.hint != nullptr) {
        hinted = true;
        events->push_back({FollowEvent::HINT, step, percent, now.hint, 0});
    }
    if (now.step == STEP_ENDED) {
        ended = true;
        events->push_back({FollowEvent::END, step, percent, nullptr, now.result});
    }
}

void RunFollower::Poll(UpdateThread &run, std::vector<FollowEvent> *events)
{
    RunSnapshot now;
    now.step = run.GetStep();   // acquire: what the step's texts and the result are
    now.progress = run.GetProgress();
    now.hint = run.LineHint();
    now.result = run.GetResult();
    for (int channel; (channel = receiver.Poll(run.Status(), portText, timeText, stateText)) != 0;) {
        if (channel == '0')
            newPort = true;
        else if (channel != '2')
            newState = true;
    }
    Look(now, events);
}

bool RunFollower::TakeNewPort()
{
    const bool was = newPort;
    newPort = false;
    return was;
}

bool RunFollower::TakeNewState()
{
    const bool was = newState;
    newState = false;
    return was;
}
