#include "image/PeChecksum.h"

#include <algorithm>
#include <cstring>

namespace LumivanePayload {

void PeChecksum::Add(const std::uint8_t* data, std::size_t size) {
    // The sum of little-endian 16-bit words, kept wide and folded at the end: end-around-carry
    // addition does not depend on the order of the words, so a 64-bit total is enough.
    std::size_t index = 0;
    if ((length_ & 1) != 0 && size != 0) {
        sum_ += std::uint64_t{data[0]} << 8;
        index = 1;
    }
    std::uint64_t sum = 0;
    // Eight bytes at a time: two 32-bit lanes, each gathering two 16-bit words per step, emptied
    // before a lane could overflow. The hosts this runs on are little-endian, like the file.
    while (size - index >= 8) {
        std::uint64_t lanes = 0;
        const std::size_t steps = std::min<std::size_t>((size - index) / 8, 16384);
        for (std::size_t step = 0; step < steps; ++step, index += 8) {
            std::uint64_t word;
            std::memcpy(&word, data + index, 8);
            lanes += (word & 0x0000FFFF0000FFFFull) + ((word >> 16) & 0x0000FFFF0000FFFFull);
        }
        sum += (lanes & 0xFFFFFFFFull) + (lanes >> 32);
    }
    for (; index + 1 < size; index += 2) {
        sum += std::uint64_t{data[index]} | (std::uint64_t{data[index + 1]} << 8);
    }
    if (index < size) {
        sum += data[index];
    }
    sum_ += sum;
    length_ += size;
}

std::uint32_t PeChecksum::Finish() const {
    std::uint64_t sum = sum_;
    while ((sum >> 16) != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint32_t>(sum + length_);
}

}  // namespace LumivanePayload
