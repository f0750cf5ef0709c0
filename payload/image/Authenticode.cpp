#include "image/Authenticode.h"

#include <algorithm>

namespace LumivanePayload {

std::optional<CertificateEntry> ReadCertificateEntry(const PeImage& image) {
    const DataDirectory directory = image.Directory(kCertificateDirectory);
    if (directory.size == 0) {
        return std::nullopt;
    }
    // The certificate directory holds a file offset, not an RVA.
    const ByteView table = image.file.Sub(directory.rva, directory.size, "the certificate table");
    const std::uint32_t length = table.U32(0, "the certificate entry's length");
    if (length < 8) {
        throw MalformedImage("the certificate entry's length (" + std::to_string(length) +
                             ") is shorter than its own header");
    }
    CertificateEntry entry;
    entry.revision = table.U16(4, "the certificate entry's revision");
    entry.type = table.U16(6, "the certificate entry's type");
    entry.certificate = table.Sub(8, length - 8, "the certificate entry");
    return entry;
}

std::vector<ByteView> AuthenticodeHashedPieces(const PeImage& image) {
    const DataDirectory directory = image.Directory(kCertificateDirectory);
    const std::size_t end = directory.size != 0
                                ? std::min<std::size_t>(directory.rva, image.file.size)
                                : image.file.size;
    const std::size_t checksum = image.checkSumOffset;
    const std::size_t entry = image.dataDirectoryOffset + 8 * kCertificateDirectory;
    std::vector<ByteView> pieces;
    auto add = [&](std::size_t from, std::size_t to) {
        to = std::min(to, end);
        if (from < to) {
            pieces.push_back(image.file.Sub(from, to - from, "the signed bytes"));
        }
    };
    add(0, checksum);
    if (image.directories.size() > kCertificateDirectory) {
        add(checksum + 4, entry);
        add(entry + 8, end);
    } else {
        add(checksum + 4, end);
    }
    return pieces;
}

}  // namespace LumivanePayload
