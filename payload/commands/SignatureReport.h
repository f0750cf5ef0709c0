// verify's report of a setup's Authenticode signature: who signed it, with which digest, when it
// was time-stamped, and whether the digest it signs is the file's. Whether the signer's
// certificate chains to a trusted root is not checked here (osslsigncode verify does that).
#pragma once

#include <string>
#include <vector>

#include "image/PeReader.h"

namespace LumivanePayload {

struct SignatureReport {
    bool isSigned = false;  // the certificate directory names a certificate table
    bool read = false;      // the signature was read (never by the Windows build)
    std::string subject;    // the signer's certificate, RFC 2253 ("CN=...,O=...")
    std::string issuer;
    std::string digestAlgorithm;          // "SHA-256"
    std::vector<std::string> timeStamps;  // "2026-12-31 20:41:17 UTC (RFC 3161)"
    std::size_t certificateSize = 0;      // the PKCS#7 signed data's bytes
    std::vector<std::string> problems;    // verify's differences: what does not hold
};

// Whether this build of the tool reads signatures: with OpenSSL's libcrypto, not on Windows,
// whose build reports only that a signature is there.
bool ToolReadsSignatures();

// Reads the signature in <image>'s certificate table: a WIN_CERTIFICATE of revision 2.0 and
// type PKCS_SIGNED_DATA holding a PKCS#7 SignedData whose content is an SpcIndirectDataContent;
// computes the file's Authenticode hash with the digest named there (the mapped pages let go
// once hashed) and checks it, and the PKCS#7 signature over that content. Time stamps are RFC
// 3161 countersignatures and PKCS#9 countersignatures in the signer's unsigned attributes. What
// cannot be read or does not match becomes a problem (a difference); never throws ToolError.
SignatureReport ReadSignature(const PeImage& image);

// verify's line on the signature of a report without problems, without a line end: "signature: none
// (unsigned)" or "signature: signed by ..., issued by ..., ... digest matches the file,
// time-stamped ...; the certificate chain is not checked".
std::string DescribeSignature(const SignatureReport& report);

// The difference from --signed-by <subject> (RFC 2253 as the report gives it, or OpenSSL's
// "/CN=..." form): an unsigned setup, or another signer; nothing when the subject is the one.
std::vector<std::string> SignerProblems(const SignatureReport& report, const std::string& subject);

}  // namespace LumivanePayload
