#include "PeChecksum.h"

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
