// The instrument's flash: S-records checked and written into one image.
#include "sim/flash.h"

#include <algorithm>

namespace sim {
namespace {

// Far more than the instrument's flash: a record beyond it is refused.
constexpr uint64_t kFlashSpan = 64u << 20;

int HexNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Address bytes of a record type; 0 for a type the instrument does not know.
int AddressBytes(char type) {
    switch (type) {
    case '0': case '1': case '5': case '9': return 2;
    case '2': case '6': case '8': return 3;
    case '3': case '7': return 4;
    default: return 0;
    }
}

}  // namespace

int HexByte(const std::string &s, size_t pos) {
    if (pos + 1 >= s.size()) return -1;
    int hi = HexNibble(s[pos]), lo = HexNibble(s[pos + 1]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

int Flash::Store(const std::string &text) {
    int addrBytes = text.size() >= 2 ? AddressBytes(text[1]) : 0;
    int count = HexByte(text, 2);
    if (addrBytes == 0 || count < addrBytes + 1 || text.size() != 4 + 2 * size_t(count))
        return REFUSED;
    uint8_t bytes[256];   // count byte, address, data; the count is one byte
    bytes[0] = uint8_t(count);
    unsigned sum = uint8_t(count);
    for (int i = 1; i <= count; ++i) {
        int b = HexByte(text, 2 + 2 * size_t(i));
        if (b < 0) return REFUSED;
        bytes[size_t(i)] = uint8_t(b);
        sum += unsigned(b);
    }
    if ((sum & 0xFF) != 0xFF) return CHECKSUM_ERROR;
    if (text[1] != '1' && text[1] != '2' && text[1] != '3') return STORED;   // no data
    uint32_t addr = 0;
    for (int i = 1; i <= addrBytes; ++i) addr = (addr << 8) | bytes[size_t(i)];
    size_t dataLen = size_t(count - addrBytes - 1);
    if (dataLen == 0) return STORED;
    const uint8_t *data = bytes + 1 + addrBytes;

    uint64_t lo = image.empty() ? addr : std::min<uint64_t>(base, addr);
    uint64_t hi = image.empty() ? uint64_t(addr) + dataLen
                                : std::max<uint64_t>(uint64_t(base) + image.size(), uint64_t(addr) + dataLen);
    if (hi - lo > kFlashSpan) return REFUSED;
    if (image.empty()) {
        base = addr;
    } else if (lo < base) {
        image.insert(image.begin(), size_t(base - lo), 0xFF);
        base = uint32_t(lo);
    }
    if (image.size() < hi - lo) image.resize(size_t(hi - lo), 0xFF);
    std::copy(data, data + dataLen, image.begin() + (addr - base));
    return STORED;
}

void Flash::Erase() {
    image.clear();
    base = 0;
}

}  // namespace sim
