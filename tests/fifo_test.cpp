// The status fifo: the ring buffer's limits, its wrap and its block operations.
#include "files/fifo.h"
#include <gtest/gtest.h>
#include <cstring>

namespace {

TEST(Fifo, StatusRingHoldsOneByteLessThanItsCapacity)
{
    char area[512];
    fifo ring(area, sizeof area);
    for (int i = 0; i < 511; ++i)
        ASSERT_EQ(ring.put(static_cast<char>(i)), 1) << i;
    EXPECT_EQ(ring.put('x'), 0);
    EXPECT_EQ(ring.used(), 511);
    EXPECT_EQ(ring.space(), 1);
    char c = 0;
    for (int i = 0; i < 511; ++i) {
        ASSERT_EQ(ring.get(&c), 1);
        ASSERT_EQ(c, static_cast<char>(i));
    }
    EXPECT_EQ(ring.used(), 0);
}

TEST(Fifo, WriteWrapsPastTheEndInOrder)
{
    char area[512];
    fifo f(area, sizeof area);
    char data[400], back[400];
    for (int i = 0; i < 400; ++i)
        data[i] = static_cast<char>(i * 7);
    ASSERT_EQ(f.write(data, 400), 400);
    ASSERT_EQ(f.read(back, 400), 400);
    ASSERT_EQ(f.write(data, 300), 300);
    EXPECT_EQ(f.used(), 300);
    EXPECT_EQ(f.space(), 212);
    ASSERT_EQ(f.read(back, 400), 300);
    EXPECT_EQ(std::memcmp(back, data, 300), 0);
    EXPECT_EQ(f.used(), 0);
}

TEST(Fifo, BlockOperationsStopAtFullAndEmpty)
{
    char area[20];
    fifo f(area, sizeof area);
    const char data[] = "abcdefghijklmnopqrst";
    EXPECT_EQ(f.write(data, 20), 19);
    EXPECT_EQ(f.put('x'), 0);
    char back[20];
    ASSERT_EQ(f.read(back, 14), 14);
    EXPECT_EQ(f.used(), 5);
    EXPECT_EQ(f.read(back, 20), 5);
    EXPECT_EQ(std::memcmp(back, "opqrs", 5), 0);

    char c = '?';
    EXPECT_EQ(f.get(&c), 0);
    EXPECT_EQ(c, '?');
    EXPECT_EQ(f.read(back, 20), 0);
    EXPECT_EQ(std::memcmp(back, "opqrs", 5), 0);
    EXPECT_EQ(f.used(), 0);
    EXPECT_EQ(f.space(), 20);
}

}  // namespace
