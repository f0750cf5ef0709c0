// The parts of a PE image that Authenticode defines: the certificate table that holds the
// signature, and the bytes its hash covers.
#pragma once

#include <optional>
#include <vector>

#include "image/PeReader.h"

namespace LumivanePayload {

constexpr std::uint16_t kWinCertificateRevision2 = 0x0200;
constexpr std::uint16_t kWinCertificateTypePkcsSignedData = 0x0002;

// The first entry of the certificate table, which the certificate directory names by file
// offset: WIN_CERTIFICATE's revision, type and its certificate bytes (for revision 2.0 and
// type PKCS_SIGNED_DATA, a DER PKCS#7 SignedData).
struct CertificateEntry {
    std::uint16_t revision = 0;
    std::uint16_t type = 0;
    ByteView certificate;
};

// The certificate table's first entry, or nothing when the certificate directory is empty (an
// unsigned image). Throws ToolError (exit code 3) naming the part that does not fit when the
// table or its entry runs past the end of the file or the entry's length is impossible.
std::optional<CertificateEntry> ReadCertificateEntry(const PeImage& image);

// The pieces of the file that the Authenticode hash covers, in order: the whole file up to the
// certificate table (to its end without one), less the checksum field and the certificate
// directory's entry. With the sections laid out one after the other, as the layout rules
// require, this is what Microsoft's Authenticode PE format hashes (headers, the sections in file
// order, then the data after them) and what osslsigncode and signtool hash.
std::vector<ByteView> AuthenticodeHashedPieces(const PeImage& image);

}  // namespace LumivanePayload
