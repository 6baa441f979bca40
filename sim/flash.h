// The instrument's flash as the update fills it: each S-record checked, its
// data written at its address; what lies between records reads as erased.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The value of the two hex digits at pos of s; -1 when there are not two.
int HexByte(const std::string &s, size_t pos);

class Flash {
public:
    enum { STORED = 0, CHECKSUM_ERROR = 1, REFUSED = 2 };

    // Checks a record as received (no line end) and writes its data. STORED
    // also for a record without data, REFUSED when malformed or when it would
    // stretch the image beyond any flash the instrument could have.
    int Store(const std::string &record);
    void Erase();

    const std::vector<uint8_t> &Image() const { return image; }   // lowest address first
    uint32_t Base() const { return base; }                        // address of Image()[0]; 0 when empty

private:
    std::vector<uint8_t> image;
    uint32_t base = 0;
};

}  // namespace sim
