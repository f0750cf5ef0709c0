#include "ZipDirectory.h"

#include <windows.h>

#include <cstdint>

namespace LumivaneDemo {

namespace {

constexpr std::uint32_t kEndOfCentralDirectorySignature = 0x06054b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kMaximumCommentSize = 0xFFFF;
constexpr std::uint16_t kUtf8NameFlag = 0x0800;

std::uint16_t Read16(const std::vector<unsigned char>& data, std::size_t offset) {
    return static_cast<std::uint16_t>(data[offset] | (data[offset + 1] << 8));
}

std::uint32_t Read32(const std::vector<unsigned char>& data, std::size_t offset) {
    return static_cast<std::uint32_t>(Read16(data, offset)) |
           (static_cast<std::uint32_t>(Read16(data, offset + 2)) << 16);
}

bool ReadWholeFile(const std::wstring& path, std::vector<unsigned char>& data,
                   std::wstring& error) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = L"cannot open the archive (error " + std::to_wstring(GetLastError()) + L")";
        return false;
    }
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(file, &size) != FALSE && size.QuadPart < 0x10000000;
    if (ok) {
        data.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD read = 0;
        ok = data.empty() ||
             (ReadFile(file, data.data(), static_cast<DWORD>(data.size()), &read, nullptr) &&
              read == data.size());
    }
    CloseHandle(file);
    if (!ok) {
        error = L"cannot read the archive";
    }
    return ok;
}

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

}  // namespace

ZipListing ListZipEntries(const std::wstring& path) {
    ZipListing listing;
    std::vector<unsigned char> data;
    if (!ReadWholeFile(path, data, listing.error)) {
        return listing;
    }
    if (data.size() < kEndRecordSize) {
        listing.error = L"not a ZIP archive: too short";
        return listing;
    }

    // The end record is the last thing in the file, followed only by its own comment.
    std::size_t end = data.size() - kEndRecordSize;
    const std::size_t lowest = data.size() > kEndRecordSize + kMaximumCommentSize
                                   ? data.size() - kEndRecordSize - kMaximumCommentSize
                                   : 0;
    while (Read32(data, end) != kEndOfCentralDirectorySignature) {
        if (end == lowest) {
            listing.error = L"not a ZIP archive: no end of central directory";
            return listing;
        }
        --end;
    }
    const std::uint16_t entryCount = Read16(data, end + 10);
    const std::uint32_t directoryOffset = Read32(data, end + 16);
    if (entryCount == 0xFFFF || directoryOffset == 0xFFFFFFFF) {
        listing.error = L"ZIP64 archives are not supported";
        return listing;
    }

    std::size_t offset = directoryOffset;
    for (std::uint16_t i = 0; i < entryCount; ++i) {
        if (offset > end || end - offset < kCentralHeaderSize ||
            Read32(data, offset) != kCentralHeaderSignature) {
            listing.error = L"damaged central directory at entry " + std::to_wstring(i);
            return listing;
        }
        const std::uint16_t flags = Read16(data, offset + 8);
        const std::size_t nameLength = Read16(data, offset + 28);
        const std::size_t extraLength = Read16(data, offset + 30);
        const std::size_t commentLength = Read16(data, offset + 32);
        const std::size_t recordLength =
            kCentralHeaderSize + nameLength + extraLength + commentLength;
        if (end - offset < recordLength) {
            listing.error = L"damaged central directory at entry " + std::to_wstring(i);
            return listing;
        }
        listing.entries.push_back(DecodeName(&data[offset + kCentralHeaderSize], nameLength,
                                             (flags & kUtf8NameFlag) != 0));
        offset += recordLength;
    }
    return listing;
}

}  // namespace LumivaneDemo
