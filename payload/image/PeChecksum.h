// The PE optional header's checksum, computed over a file that is fed in pieces: a 16-bit sum
// with the carries folded back in, plus the file's length. The four bytes of the checksum field
// itself must be fed as zeros.
#pragma once

#include <cstddef>
#include <cstdint>

namespace LumivanePayload {

class PeChecksum {
public:
    void Add(const std::uint8_t* data, std::size_t size);
    std::uint32_t Finish() const;

private:
    std::uint64_t sum_ = 0;
    std::uint64_t length_ = 0;
};

}  // namespace LumivanePayload
