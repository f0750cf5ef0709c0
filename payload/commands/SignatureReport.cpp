#include "commands/SignatureReport.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <optional>

#include "commands/Sha256.h"
#include "files/MappedFile.h"
#include "image/Authenticode.h"

#ifndef _WIN32
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <ctime>
#endif

namespace LumivanePayload {
namespace {

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// The certificate table's entry, or a problem when it is not a PKCS#7 signed data.
std::optional<CertificateEntry> SignedDataEntry(const PeImage& image, SignatureReport& report) {
    std::optional<CertificateEntry> entry;
    try {
        entry = ReadCertificateEntry(image);
    } catch (const ToolError& error) {
        report.isSigned = true;
        report.problems.push_back(std::string("the signature cannot be read: ") + error.what());
        return std::nullopt;
    }
    if (!entry) {
        return std::nullopt;
    }
    report.isSigned = true;
    report.certificateSize = entry->certificate.size;
    if (entry->revision != kWinCertificateRevision2 ||
        entry->type != kWinCertificateTypePkcsSignedData) {
        report.problems.push_back("the certificate table's entry has revision " +
                                  Hex(entry->revision) + " and type " + Hex(entry->type) +
                                  ", expected revision 2.0 (0x200) and PKCS_SIGNED_DATA (0x2)");
        return std::nullopt;
    }
    return entry;
}

}  // namespace

std::vector<std::string> SignerProblems(const SignatureReport& report, const std::string& subject) {
    if (!report.isSigned) {
        return {"the setup is unsigned; expected a signature by \"" + subject + "\""};
    }
    if (!report.read || report.subject.empty()) {
        return {"the signer cannot be read; expected a signature by \"" + subject + "\""};
    }
    std::string oneLine;
    // The "/CN=.../O=..." form is the RFC 2253 one's components in reverse order.
    std::string rest = report.subject;
    std::vector<std::string> components;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= rest.size(); ++at) {
        if (at == rest.size() || (rest[at] == ',' && (at == 0 || rest[at - 1] != '\\'))) {
            components.push_back(rest.substr(start, at - start));
            start = at + 1;
        }
    }
    for (auto component = components.rbegin(); component != components.rend(); ++component) {
        oneLine += "/" + *component;
    }
    if (subject == report.subject || subject == oneLine) {
        return {};
    }
    return {"the setup is signed by \"" + report.subject + "\", expected \"" + subject + "\""};
}

#ifdef _WIN32

bool ToolReadsSignatures() {
    return false;
}

SignatureReport ReadSignature(const PeImage& image) {
    SignatureReport report;
    SignedDataEntry(image, report);
    return report;
}

std::string DescribeSignature(const SignatureReport& report) {
    if (!report.isSigned) {
        return "signature: none (unsigned)";
    }
    return "signature: signed (" + std::to_string(report.certificateSize) +
           " bytes of PKCS#7 signed data); this build of the tool does not read signatures "
           "(lumivane-payload on Linux, osslsigncode verify or signtool verify /pa do)";
}

#else

namespace {

template <typename Type, void (*Free)(Type*)>
struct Deleter {
    void operator()(Type* object) const {
        Free(object);
    }
};
using Pkcs7 = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free> >;
using SignerInfo =
    std::unique_ptr<PKCS7_SIGNER_INFO, Deleter<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free> >;
using DigestInfo = std::unique_ptr<X509_SIG, Deleter<X509_SIG, X509_SIG_free> >;
using TimeStampInfo = std::unique_ptr<TS_TST_INFO, Deleter<TS_TST_INFO, TS_TST_INFO_free> >;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all> >;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free> >;

void FreeCertificateStack(STACK_OF(X509) * certificates) {
    sk_X509_free(certificates);  // the certificates belong to the PKCS#7
}
using CertificateStack =
    std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeCertificateStack> >;

constexpr const char* kSpcIndirectDataContent = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kRfc3161CounterSignature = "1.3.6.1.4.1.311.3.3.1";

// What OpenSSL last said, for a problem's text; its queue left empty.
std::string OpenSslReason() {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) {
        return "no reason given";
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

std::string ObjectText(const ASN1_OBJECT* object) {
    char text[128];
    const int length = OBJ_obj2txt(text, sizeof text, object, 1);
    return length > 0 && static_cast<std::size_t>(length) < sizeof text ? text : "";
}

std::string NameText(const X509_NAME* name) {
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) {
        return "";
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : "";
}

std::string TimeText(const ASN1_TIME* time) {
    std::tm parts{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
        return "an unreadable time";
    }
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

std::string DigestName(const EVP_MD* digest) {
    switch (EVP_MD_get_type(digest)) {
        case NID_sha1:
            return "SHA-1";
        case NID_sha256:
            return "SHA-256";
        case NID_sha384:
            return "SHA-384";
        case NID_sha512:
            return "SHA-512";
        default:
            return OBJ_nid2sn(EVP_MD_get_type(digest));
    }
}

// The DER element at <data>: its contents' start and length, or nothing when it is not one
// definite-length element inside <size> bytes.
struct Element {
    const unsigned char* contents;
    long length;
    int tag;
};
std::optional<Element> ReadElement(const unsigned char* data, long size) {
    const unsigned char* at = data;
    long length = 0;
    int tag = 0;
    int objectClass = 0;
    const int flags = ASN1_get_object(&at, &length, &tag, &objectClass, size);
    if ((flags & 0x80) != 0 || (flags & 0x01) != 0) {
        ERR_clear_error();
        return std::nullopt;
    }
    return Element{at, length, tag};
}

// The time stamps among <signer>'s unsigned attributes.
std::vector<std::string> TimeStamps(const PKCS7_SIGNER_INFO* signer) {
    std::vector<std::string> stamps;
    const STACK_OF(X509_ATTRIBUTE)* attributes = signer->unauth_attr;
    for (int index = 0; index < X509at_get_attr_count(attributes); ++index) {
        X509_ATTRIBUTE* attribute = X509at_get_attr(attributes, index);
        const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
        if (value == nullptr || value->type != V_ASN1_SEQUENCE) {
            continue;
        }
        const ASN1_OBJECT* object = X509_ATTRIBUTE_get0_object(attribute);
        const unsigned char* data = value->value.sequence->data;
        const long length = value->value.sequence->length;
        if (ObjectText(object) == kRfc3161CounterSignature) {
            // A time-stamp token: signed data whose content is a TSTInfo. Its signed data is
            // optional in the encoding: a token of that type may hold none.
            const Pkcs7 token(d2i_PKCS7(nullptr, &data, length));
            const PKCS7* content =
                token && PKCS7_type_is_signed(token.get()) && token->d.sign != nullptr
                    ? token->d.sign->contents
                    : nullptr;
            if (content == nullptr || OBJ_obj2nid(content->type) != NID_id_smime_ct_TSTInfo ||
                content->d.other == nullptr || content->d.other->type != V_ASN1_OCTET_STRING) {
                stamps.push_back("an unreadable time (RFC 3161)");
                continue;
            }
            const unsigned char* info = content->d.other->value.octet_string->data;
            const TimeStampInfo parsed(
                d2i_TS_TST_INFO(nullptr, &info, content->d.other->value.octet_string->length));
            stamps.push_back(
                (parsed ? TimeText(TS_TST_INFO_get_time(parsed.get())) : "an unreadable time") +
                " (RFC 3161)");
        } else if (OBJ_obj2nid(object) == NID_pkcs9_countersignature) {
            const SignerInfo counter(d2i_PKCS7_SIGNER_INFO(nullptr, &data, length));
            const ASN1_TYPE* time =
                counter ? PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime)
                        : nullptr;
            const bool readable = time != nullptr && (time->type == V_ASN1_UTCTIME ||
                                                      time->type == V_ASN1_GENERALIZEDTIME);
            stamps.push_back((readable ? TimeText(time->value.utctime) : "an unreadable time") +
                             " (PKCS#9 countersignature)");
        }
    }
    ERR_clear_error();
    return stamps;
}

// The Authenticode hash of <image> with <digest>, each piece of the mapped file let go once
// hashed; empty when libcrypto fails.
std::string FileDigest(const PeImage& image, const EVP_MD* digest) {
    const DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), digest, nullptr) != 1) {
        return "";
    }
    constexpr std::size_t kPiece = 1 << 20;
    for (const ByteView& piece : AuthenticodeHashedPieces(image)) {
        for (std::size_t done = 0; done < piece.size; done += kPiece) {
            const std::size_t length = std::min(kPiece, piece.size - done);
            if (EVP_DigestUpdate(context.get(), piece.data + done, length) != 1) {
                return "";
            }
            ReleaseReadPages(piece.data + done, length);
        }
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), value, &length) != 1) {
        return "";
    }
    return std::string(reinterpret_cast<const char*>(value), length);
}

// Reads <signedData>, fills in <report>; returns false with a problem when it cannot.
bool ReadSignedData(const PeImage& image, ByteView signedData, SignatureReport& report) {
    auto fail = [&](const std::string& what) {
        report.problems.push_back("the signature cannot be read: " + what);
        return false;
    };
    if (signedData.size > static_cast<std::size_t>(LONG_MAX)) {
        return fail("it is too large");
    }
    const unsigned char* data = signedData.data;
    const Pkcs7 pkcs7(d2i_PKCS7(nullptr, &data, static_cast<long>(signedData.size)));
    if (!pkcs7) {
        return fail("not PKCS#7 data (" + OpenSslReason() + ")");
    }
    if (!PKCS7_type_is_signed(pkcs7.get()) || pkcs7->d.sign == nullptr) {
        return fail("PKCS#7 data of another type than signed data");
    }
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(pkcs7.get());
    if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) < 1) {
        return fail("the signed data has no signer");
    }
    report.read = true;
    const PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    const CertificateStack certificates(PKCS7_get0_signers(pkcs7.get(), nullptr, 0));
    if (!certificates || sk_X509_num(certificates.get()) < 1) {
        report.problems.push_back("the signature does not hold its signer's certificate (" +
                                  OpenSslReason() + ")");
    } else {
        const X509* certificate = sk_X509_value(certificates.get(), 0);
        report.subject = NameText(X509_get_subject_name(certificate));
        report.issuer = NameText(X509_get_issuer_name(certificate));
    }
    report.timeStamps = TimeStamps(signer);

    // The content signed: SpcIndirectDataContent ::= SEQUENCE { data, messageDigest DigestInfo }.
    const PKCS7* content = pkcs7->d.sign->contents;
    if (content == nullptr || ObjectText(content->type) != kSpcIndirectDataContent ||
        content->d.other == nullptr || content->d.other->type != V_ASN1_SEQUENCE) {
        return fail("it signs no Authenticode content (SpcIndirectDataContent)");
    }
    const ASN1_STRING* sequence = content->d.other->value.sequence;
    const std::optional<Element> outer = ReadElement(sequence->data, sequence->length);
    if (!outer || outer->tag != V_ASN1_SEQUENCE) {
        return fail("its SpcIndirectDataContent is not a DER sequence");
    }
    const unsigned char* const end = outer->contents + outer->length;
    const std::optional<Element> attribute = ReadElement(outer->contents, outer->length);
    if (!attribute) {
        return fail("its SpcIndirectDataContent holds no data attribute");
    }
    const unsigned char* digestInfoData = attribute->contents + attribute->length;
    const DigestInfo digestInfo(
        d2i_X509_SIG(nullptr, &digestInfoData, static_cast<long>(end - digestInfoData)));
    if (!digestInfo) {
        return fail("its SpcIndirectDataContent holds no message digest (" + OpenSslReason() + ")");
    }
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* signedDigest = nullptr;
    X509_SIG_get0(digestInfo.get(), &algorithm, &signedDigest);
    const ASN1_OBJECT* algorithmObject = nullptr;
    X509_ALGOR_get0(&algorithmObject, nullptr, nullptr, algorithm);
    const EVP_MD* digest = EVP_get_digestbyobj(algorithmObject);
    if (digest == nullptr) {
        return fail("its digest algorithm " + ObjectText(algorithmObject) + " is unknown");
    }
    report.digestAlgorithm = DigestName(digest);
    const std::string computed = FileDigest(image, digest);
    const std::string expected(reinterpret_cast<const char*>(ASN1_STRING_get0_data(signedDigest)),
                               static_cast<std::size_t>(ASN1_STRING_length(signedDigest)));
    if (computed.empty()) {
        report.problems.push_back("the file's " + report.digestAlgorithm +
                                  " digest cannot be computed (" + OpenSslReason() + ")");
    } else if (computed != expected) {
        auto hex = [](const std::string& bytes) {
            return HexDigits(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        };
        report.problems.push_back("the signed " + report.digestAlgorithm + " digest " +
                                  hex(expected) + " is not the file's " + hex(computed) +
                                  ": the file was changed after it was signed");
    }

    // The signature over that content: Authenticode signs the sequence's contents, without its
    // tag and length. The chain is not checked.
    const Bio input(BIO_new_mem_buf(outer->contents, static_cast<int>(outer->length)));
    if (!input || PKCS7_verify(pkcs7.get(), nullptr, nullptr, input.get(), nullptr,
                               PKCS7_NOVERIFY | PKCS7_BINARY) != 1) {
        report.problems.push_back("the PKCS#7 signature does not match the content it signs (" +
                                  OpenSslReason() + ")");
    }
    ERR_clear_error();
    return true;
}

}  // namespace

bool ToolReadsSignatures() {
    return true;
}

SignatureReport ReadSignature(const PeImage& image) {
    SignatureReport report;
    if (const std::optional<CertificateEntry> entry = SignedDataEntry(image, report)) {
        ReadSignedData(image, entry->certificate, report);
    }
    return report;
}

std::string DescribeSignature(const SignatureReport& report) {
    if (!report.isSigned) {
        return "signature: none (unsigned)";
    }
    std::string text = "signature: signed by \"" + report.subject + "\", issued by \"" +
                       report.issuer + "\", " + report.digestAlgorithm +
                       " digest matches the file, ";
    if (report.timeStamps.empty()) {
        text += "no time stamp";
    } else {
        text += "time-stamped ";
        for (std::size_t index = 0; index < report.timeStamps.size(); ++index) {
            text += (index == 0 ? "" : " and ") + report.timeStamps[index];
        }
    }
    return text + "; the certificate chain is not checked";
}

#endif

}  // namespace LumivanePayload
