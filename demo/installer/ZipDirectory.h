#pragma once

#include <string>
#include <vector>

namespace LumivaneDemo {

struct ZipListing {
    std::vector<std::wstring> entries;  // entry names in central-directory order
    std::wstring error;                 // empty when the archive was read completely
};

// Lists the entries of the ZIP archive at `path` from its central directory (the end record is
// searched for in the last 64 KiB + 22 bytes of the file), reading only that tail and the
// central directory, so an archive of any size lists in constant memory. Names flagged as UTF-8
// are decoded as UTF-8, all others as code page 437. ZIP64 archives are refused. On a failure the
// listing holds the entries read so far and `error` says what went wrong; nothing is thrown.
ZipListing ListZipEntries(const std::wstring& path);

}  // namespace LumivaneDemo
