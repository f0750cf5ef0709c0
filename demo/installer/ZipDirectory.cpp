#include "ZipDirectory.h"

#include <windows.h>

#include <cstdint>
#include <vector>

namespace LumivaneDemo {

namespace {

constexpr std::uint32_t kEndOfCentralDirectorySignature = 0x06054b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint64_t kEndRecordSize = 22;
constexpr std::uint64_t kCentralHeaderSize = 46;
constexpr std::uint64_t kMaximumCommentSize = 0xFFFF;
constexpr std::uint16_t kUtf8NameFlag = 0x0800;
// Large enough for one central header with the longest possible name.
constexpr std::size_t kWindowSize = 128 * 1024;

std::uint16_t Read16(const unsigned char* data) {
    return static_cast<std::uint16_t>(data[0] | (data[1] << 8));
}

std::uint32_t Read32(const unsigned char* data) {
    return static_cast<std::uint32_t>(Read16(data)) |
           (static_cast<std::uint32_t>(Read16(data + 2)) << 16);
}

// Reads an open file in pieces: only the parts the listing asks for are ever read, through a
// window that follows the requests, so the archive's size costs neither time nor memory.
class ArchiveFile {
public:
    explicit ArchiveFile(const std::wstring& path)
        : file_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)) {}
    ~ArchiveFile() {
        if (file_ != INVALID_HANDLE_VALUE) {
            CloseHandle(file_);
        }
    }
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    bool IsOpen() const {
        return file_ != INVALID_HANDLE_VALUE;
    }

    bool Size(std::uint64_t& size) const {
        LARGE_INTEGER value{};
        if (GetFileSizeEx(file_, &value) == FALSE || value.QuadPart < 0) {
            return false;
        }
        size = static_cast<std::uint64_t>(value.QuadPart);
        return true;
    }

    // Reads exactly `length` bytes at `offset` into `out`.
    bool ReadAt(std::uint64_t offset, std::size_t length, unsigned char* out) const {
        LARGE_INTEGER position{};
        position.QuadPart = static_cast<LONGLONG>(offset);
        if (SetFilePointerEx(file_, position, nullptr, FILE_BEGIN) == FALSE) {
            return false;
        }
        while (length > 0) {
            DWORD read = 0;
            if (ReadFile(file_, out, static_cast<DWORD>(length), &read, nullptr) == FALSE ||
                read == 0) {
                return false;
            }
            out += read;
            length -= read;
        }
        return true;
    }

    // `length` bytes at `offset`, which must lie below `limit` (at most kWindowSize bytes);
    // nullptr when they cannot be read.
    const unsigned char* Window(std::uint64_t offset, std::size_t length, std::uint64_t limit) {
        if (offset < windowOffset_ || offset + length > windowOffset_ + window_.size()) {
            const std::uint64_t available = limit - offset;
            const std::size_t size =
                available < kWindowSize ? static_cast<std::size_t>(available) : kWindowSize;
            window_.resize(size);
            if (!ReadAt(offset, size, window_.data())) {
                window_.clear();
                return nullptr;
            }
            windowOffset_ = offset;
        }
        return window_.data() + (offset - windowOffset_);
    }

private:
    HANDLE file_;
    std::vector<unsigned char> window_;
    std::uint64_t windowOffset_ = 0;
};

std::wstring DecodeName(const unsigned char* name, std::size_t length, bool utf8) {
    if (length == 0) {
        return std::wstring();
    }
    const UINT codePage = utf8 ? CP_UTF8 : 437;
    const auto* bytes = reinterpret_cast<const char*>(name);
    const int size = static_cast<int>(length);
    const int wideLength = MultiByteToWideChar(codePage, 0, bytes, size, nullptr, 0);
    if (wideLength <= 0) {
        return std::wstring();
    }
    std::wstring result(static_cast<std::size_t>(wideLength), L'\0');
    MultiByteToWideChar(codePage, 0, bytes, size, &result[0], wideLength);
    return result;
}

std::wstring DamagedAt(std::uint16_t entry) {
    return L"damaged central directory at entry " + std::to_wstring(entry);
}

}  // namespace

ZipListing ListZipEntries(const std::wstring& path) {
    ZipListing listing;
    ArchiveFile file(path);
    if (!file.IsOpen()) {
        listing.error = L"cannot open the archive (error " + std::to_wstring(GetLastError()) + L")";
        return listing;
    }
    std::uint64_t fileSize = 0;
    if (!file.Size(fileSize)) {
        listing.error = L"cannot read the archive";
        return listing;
    }
    if (fileSize < kEndRecordSize) {
        listing.error = L"not a ZIP archive: too short";
        return listing;
    }

    // The end record is the last thing in the file, followed only by its own comment: read the
    // tail that can hold it and search it backwards.
    const std::uint64_t tailSize = fileSize < kEndRecordSize + kMaximumCommentSize
                                       ? fileSize
                                       : kEndRecordSize + kMaximumCommentSize;
    const std::uint64_t tailOffset = fileSize - tailSize;
    std::vector<unsigned char> tail(static_cast<std::size_t>(tailSize));
    if (!file.ReadAt(tailOffset, tail.size(), tail.data())) {
        listing.error = L"cannot read the archive";
        return listing;
    }
    std::size_t end = tail.size() - kEndRecordSize;
    while (Read32(&tail[end]) != kEndOfCentralDirectorySignature) {
        if (end == 0) {
            listing.error = L"not a ZIP archive: no end of central directory";
            return listing;
        }
        --end;
    }
    // ZIP64 archives keep the real values in a record of their own and saturate these.
    const std::uint16_t entryCount = Read16(&tail[end + 10]);
    const std::uint32_t directoryOffset = Read32(&tail[end + 16]);
    if (entryCount == 0xFFFF || directoryOffset == 0xFFFFFFFF) {
        listing.error = L"ZIP64 archives are not supported";
        return listing;
    }

    // The central directory lies between its recorded offset and the end record.
    const std::uint64_t directoryEnd = tailOffset + end;
    std::uint64_t offset = directoryOffset;
    for (std::uint16_t i = 0; i < entryCount; ++i) {
        if (offset > directoryEnd || directoryEnd - offset < kCentralHeaderSize) {
            listing.error = DamagedAt(i);
            return listing;
        }
        const unsigned char* header =
            file.Window(offset, static_cast<std::size_t>(kCentralHeaderSize), directoryEnd);
        if (header == nullptr) {
            listing.error = L"cannot read the archive";
            return listing;
        }
        if (Read32(header) != kCentralHeaderSignature) {
            listing.error = DamagedAt(i);
            return listing;
        }
        const std::uint16_t flags = Read16(header + 8);
        const std::size_t nameLength = Read16(header + 28);
        const std::size_t extraLength = Read16(header + 30);
        const std::size_t commentLength = Read16(header + 32);
        const std::uint64_t recordLength =
            kCentralHeaderSize + nameLength + extraLength + commentLength;
        if (directoryEnd - offset < recordLength) {
            listing.error = DamagedAt(i);
            return listing;
        }
        const unsigned char* record = file.Window(
            offset, static_cast<std::size_t>(kCentralHeaderSize) + nameLength, directoryEnd);
        if (record == nullptr) {
            listing.error = L"cannot read the archive";
            return listing;
        }
        listing.entries.push_back(
            DecodeName(record + kCentralHeaderSize, nameLength, (flags & kUtf8NameFlag) != 0));
        offset += recordLength;
    }
    return listing;
}

}  // namespace LumivaneDemo
