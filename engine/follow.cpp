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
    const int progress = now.progress < 0 ? 0 : now.progress > 100 ? 100 : now.progress;
    // Steps only go forward: each one entered after the last told is new.
    for (int s = step + 1; s < STEP_ENDED; ++s) {
        if ((now.passed & (1u << s)) == 0)
            continue;
        step = s;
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
    if (now.passed & (1u << STEP_ENDED)) {
        ended = true;
        events->push_back({FollowEvent::END, step, percent, nullptr, now.result});
    }
}

void RunFollower::Poll(UpdateThread &run, std::vector<FollowEvent> *events)
{
    RunSnapshot now;
    now.passed = run.GetStepsPassed();   // acquire: the steps' texts and the result are there
    now.progress = run.GetProgress();
    now.hint = run.LineHint();
    now.result = run.GetResult();
    // Each step's texts: those of the messages the run had posted when it entered it.
    int at[STEP_ENDED + 1];
    for (int s = 0; s <= STEP_ENDED; ++s)
        at[s] = (now.passed & (1u << s)) != 0 && !stepTexts[s].set ? run.GetStepMessages(s) : -1;
    auto keep = [&] {
        for (int s = 0; s <= STEP_ENDED; ++s)
            if (at[s] >= 0 && at[s] <= received && !stepTexts[s].set)
                stepTexts[s] = {true, timeText, stateText};
    };
    keep();
    for (int channel; (channel = receiver.Poll(run.Status(), portText, timeText, stateText)) != 0;) {
        ++received;
        if (channel != '2')
            messages.push_back({channel == '0', channel == '0' ? portText : stateText});
        keep();
    }
    Look(now, events);
}

std::vector<RunFollower::Message> RunFollower::TakeMessages()
{
    std::vector<Message> taken;
    taken.swap(messages);
    return taken;
}

const std::string &RunFollower::TimeTextOf(int step) const
{
    return step >= 0 && step <= STEP_ENDED && stepTexts[step].set ? stepTexts[step].time : timeText;
}

const std::string &RunFollower::StateTextOf(int step) const
{
    return step >= 0 && step <= STEP_ENDED && stepTexts[step].set ? stepTexts[step].state : stateText;
}
