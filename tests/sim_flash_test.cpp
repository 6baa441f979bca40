// The virtual instrument's flash on its own: what it refuses and what a
// refused record leaves behind.
#include "sim/flash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// An S-record of type with a 2, 3 or 4 byte address, as the host sends it.
std::string Record(char type, int addressBytes, uint32_t address, const std::vector<uint8_t> &data, int sumOff = 0) {
    std::vector<uint8_t> bytes = {uint8_t(addressBytes + data.size() + 1)};
    for (int i = addressBytes - 1; i >= 0; --i) bytes.push_back(uint8_t(address >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : bytes) sum += b;
    bytes.push_back(uint8_t(~sum + unsigned(sumOff)));
    std::string text = {'S', type};
    char hex[3];
    for (uint8_t b : bytes) {
        snprintf(hex, sizeof hex, "%02X", b);
        text += hex;
    }
    return text;
}

}  // namespace

TEST(SimFlash, StoresChecksAndRefuses) {
    sim::Flash flash;
    const struct {
        std::string record;
        int result;
    } cases[] = {
        {Record('3', 4, 0x08000010, {1, 2}), sim::Flash::STORED},
        {Record('3', 4, 0x08000008, {3}), sim::Flash::STORED},            // below: the image grows down
        {Record('2', 3, 0x000011, {4}), sim::Flash::REFUSED},             // 128 MiB below the image
        {Record('5', 2, 0x0002, {}), sim::Flash::STORED},                 // a count: no data
        {Record('1', 2, 0x0000, {9}, 1), sim::Flash::CHECKSUM_ERROR},
        {Record('1', 2, 0x0000, {9}).substr(0, 9), sim::Flash::REFUSED},  // shorter than its count
        {Record('4', 2, 0x0000, {9}), sim::Flash::REFUSED},               // no such type
        {"S3", sim::Flash::REFUSED},
        {Record('3', 4, 0x0C000010, {7}), sim::Flash::REFUSED},           // 64 MiB above the image
        {Record('3', 4, 0x04000011, {7}), sim::Flash::REFUSED},           // the image would span a byte over 64 MiB
        {Record('3', 4, 0x04000012, {8}), sim::Flash::STORED},            // the image then spans 64 MiB
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.record);
        const std::vector<uint8_t> before = flash.Image();
        EXPECT_EQ(flash.Store(c.record), c.result);
        if (c.result != sim::Flash::STORED) {
            EXPECT_EQ(flash.Image(), before) << "a refused record changes nothing";
        }
    }
    EXPECT_EQ(flash.Base(), 0x04000012u);
    ASSERT_EQ(flash.Image().size(), size_t(64) << 20);
    EXPECT_EQ(flash.Image().front(), 8);
    const size_t at = 0x08000008 - 0x04000012;
    EXPECT_EQ(std::vector<uint8_t>(flash.Image().begin() + at, flash.Image().end()),
              (std::vector<uint8_t>{3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2}));
    flash.Erase();
    EXPECT_TRUE(flash.Image().empty());
    EXPECT_EQ(flash.Base(), 0u);
}
