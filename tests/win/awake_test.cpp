// The system held awake on Windows: HoldAwake sets the thread's execution
// state to keep the system from sleeping, ReleaseAwake ends it; each reports
// the state it found, as SetThreadExecutionState returns it.
#include <gtest/gtest.h>

#include <cstdint>
#include <windows.h>

#include "platform/awake.h"

TEST(AwakeWin, HoldSetsTheExecutionStateAndReleaseClearsIt)
{
    const uint32_t held = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;
    // Which state a thread starts with is the system's affair: learn only what
    // the hold itself leaves behind.
    const struct {
        bool hold;
        uint32_t before;   // 0: not looked at
    } steps[] = {
        {true, 0},                // held
        {true, held},             // still held
        {false, held},            // ended
        {true, ES_CONTINUOUS},    // nothing requires the system any more
        {false, held},
    };
    for (const auto &s : steps) {
        uint32_t before = 0xDEADBEEF;
        EXPECT_EQ(0, s.hold ? HoldAwake(&before) : ReleaseAwake(&before));
        EXPECT_NE(0xDEADBEEFu, before);
        if (s.before != 0) {
            EXPECT_EQ(s.before, before) << (s.hold ? "hold" : "release") << ", state before 0x" << std::hex << before;
        }
    }
}
