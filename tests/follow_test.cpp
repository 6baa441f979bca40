// The follower: what a front end is told of a run from its looks at it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/follow.h"
#include "engine/thread.h"

// What the follower tells of a sequence of looks at a run: each step entered,
// each tenth, the hint and the end exactly once, in that order within a look.
TEST(RunFollower, TellsEachStepTenthHintAndEndOnce)
{
    using K = FollowEvent::Kind;
    auto bit = [](int step) { return 1u << step; };
    const unsigned upToErase = bit(STEP_CONNECT) | bit(STEP_CHECK) | bit(STEP_RATE) | bit(STEP_ERASE);
    const unsigned upToTransfer = upToErase | bit(STEP_TRANSFER);
    const unsigned upToStart = upToTransfer | bit(STEP_START);
    const char *hint = "slow replies";
    struct Case {
        const char *what;
        std::vector<RunSnapshot> looks;
        std::vector<FollowEvent> told;
    } cases[] = {
        {"each step seen in its own look, then the end",
         {{bit(STEP_CONNECT), 0, nullptr, 0}, {bit(STEP_CONNECT), 0, nullptr, 0},
          {bit(STEP_CONNECT) | bit(STEP_CHECK), 0, nullptr, 0}, {upToErase, 0, nullptr, 0},
          {upToTransfer, 0, nullptr, 0}, {upToTransfer, 100, nullptr, 0}, {upToStart, 100, nullptr, 0},
          {upToStart | bit(STEP_ENDED), 100, nullptr, 0}, {upToStart | bit(STEP_ENDED), 100, nullptr, 0}},
         {{K::STEP, STEP_CONNECT, 0, nullptr, 0},  {K::STEP, STEP_CHECK, 0, nullptr, 0},
          {K::STEP, STEP_RATE, 0, nullptr, 0},     {K::STEP, STEP_ERASE, 0, nullptr, 0},
          {K::STEP, STEP_TRANSFER, 0, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 10, nullptr, 0},
          {K::TENTH, STEP_TRANSFER, 20, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 30, nullptr, 0},
          {K::TENTH, STEP_TRANSFER, 40, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 50, nullptr, 0},
          {K::TENTH, STEP_TRANSFER, 60, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 70, nullptr, 0},
          {K::TENTH, STEP_TRANSFER, 80, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 90, nullptr, 0},
          {K::TENTH, STEP_TRANSFER, 100, nullptr, 0}, {K::STEP, STEP_START, 100, nullptr, 0},
          {K::END, STEP_START, 100, nullptr, 0}}},
        {"a whole fast run between two looks: every step, then the tenths, then the end",
         {{0, 0, nullptr, 0}, {upToStart | bit(STEP_ENDED), 100, nullptr, 0}},
         {{K::STEP, STEP_CONNECT, 0, nullptr, 0},  {K::STEP, STEP_CHECK, 0, nullptr, 0},
          {K::STEP, STEP_RATE, 0, nullptr, 0},     {K::STEP, STEP_ERASE, 0, nullptr, 0},
          {K::STEP, STEP_TRANSFER, 0, nullptr, 0}, {K::STEP, STEP_START, 0, nullptr, 0},
          {K::TENTH, STEP_START, 10, nullptr, 0},  {K::TENTH, STEP_START, 20, nullptr, 0},
          {K::TENTH, STEP_START, 30, nullptr, 0},  {K::TENTH, STEP_START, 40, nullptr, 0},
          {K::TENTH, STEP_START, 50, nullptr, 0},  {K::TENTH, STEP_START, 60, nullptr, 0},
          {K::TENTH, STEP_START, 70, nullptr, 0},  {K::TENTH, STEP_START, 80, nullptr, 0},
          {K::TENTH, STEP_START, 90, nullptr, 0},  {K::TENTH, STEP_START, 100, nullptr, 0},
          {K::END, STEP_START, 100, nullptr, 0}}},
        {"progress by 9, 19, 35 %: a tenth once it is reached, a step shows the percent before it",
         {{upToTransfer, 9, nullptr, 0}, {upToTransfer, 19, nullptr, 0}, {upToTransfer, 35, nullptr, 0},
          {upToTransfer, 35, nullptr, 0}},
         {{K::STEP, STEP_CONNECT, 0, nullptr, 0}, {K::STEP, STEP_CHECK, 0, nullptr, 0},
          {K::STEP, STEP_RATE, 0, nullptr, 0}, {K::STEP, STEP_ERASE, 0, nullptr, 0},
          {K::STEP, STEP_TRANSFER, 0, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 10, nullptr, 0},
          {K::TENTH, STEP_TRANSFER, 20, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 30, nullptr, 0}}},
        {"the hint once, though every later look still has it",
         {{upToTransfer, 0, hint, 0}, {upToTransfer, 0, hint, 0}, {upToTransfer | bit(STEP_ENDED), 0, hint, 7}},
         {{K::STEP, STEP_CONNECT, 0, nullptr, 0}, {K::STEP, STEP_CHECK, 0, nullptr, 0},
          {K::STEP, STEP_RATE, 0, nullptr, 0}, {K::STEP, STEP_ERASE, 0, nullptr, 0},
          {K::STEP, STEP_TRANSFER, 0, nullptr, 0}, {K::HINT, STEP_TRANSFER, 0, hint, 0},
          {K::END, STEP_TRANSFER, 0, nullptr, 7}}},
        {"a run that ends in its first step: its result, no later step",
         {{bit(STEP_CONNECT), 0, nullptr, 0}, {bit(STEP_CONNECT) | bit(STEP_ENDED), 0, nullptr, 4}},
         {{K::STEP, STEP_CONNECT, 0, nullptr, 0}, {K::END, STEP_CONNECT, 0, nullptr, 4}}},
        {"progress out of range is held to 0..100",
         {{upToTransfer, -5, nullptr, 0}, {upToTransfer, 250, nullptr, 0}},
         {{K::STEP, STEP_CONNECT, 0, nullptr, 0}, {K::STEP, STEP_CHECK, 0, nullptr, 0},
          {K::STEP, STEP_RATE, 0, nullptr, 0}, {K::STEP, STEP_ERASE, 0, nullptr, 0},
          {K::STEP, STEP_TRANSFER, 0, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 10, nullptr, 0},
          {K::TENTH, STEP_TRANSFER, 20, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 30, nullptr, 0},
          {K::TENTH, STEP_TRANSFER, 40, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 50, nullptr, 0},
          {K::TENTH, STEP_TRANSFER, 60, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 70, nullptr, 0},
          {K::TENTH, STEP_TRANSFER, 80, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 90, nullptr, 0},
          {K::TENTH, STEP_TRANSFER, 100, nullptr, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunFollower follow;
        std::vector<FollowEvent> told;
        for (const RunSnapshot &look : c.looks)
            follow.Look(look, &told);
        ASSERT_EQ(told.size(), c.told.size());
        for (size_t i = 0; i < told.size(); ++i) {
            SCOPED_TRACE("event " + std::to_string(i));
            EXPECT_EQ(told[i].kind, c.told[i].kind);
            EXPECT_EQ(told[i].step, c.told[i].step);
            EXPECT_EQ(told[i].percent, c.told[i].percent);
            EXPECT_EQ(told[i].hint, c.told[i].hint);
            EXPECT_EQ(told[i].result, c.told[i].result);
        }
    }
}
