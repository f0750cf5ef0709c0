// SHA-256 through OpenSSL's libcrypto (EVP), fed in pieces of any size: the hash never holds more
// than one piece of its input.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace LumivanePayload {

class Sha256 {
public:
    // Throws std::runtime_error when libcrypto cannot set up the digest.
    Sha256() : context_(EVP_MD_CTX_new()) {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
            throw std::runtime_error("OpenSSL cannot start a SHA-256 digest");
        }
    }

    void Update(const std::uint8_t* data, std::size_t size) {
        if (EVP_DigestUpdate(context_.get(), data, size) != 1) {
            throw std::runtime_error("OpenSSL cannot update a SHA-256 digest");
        }
    }

    // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
    std::string HexDigest() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) {
            throw std::runtime_error("OpenSSL cannot finish a SHA-256 digest");
        }
        static const char kDigits[] = "0123456789abcdef";
        std::string text;
        for (unsigned int index = 0; index < length; ++index) {
            text += kDigits[digest[index] >> 4];
            text += kDigits[digest[index] & 0x0F];
        }
        return text;
    }

private:
    struct FreeContext {
        void operator()(EVP_MD_CTX* context) const {
            EVP_MD_CTX_free(context);
        }
    };
    std::unique_ptr<EVP_MD_CTX, FreeContext> context_;
};

}  // namespace LumivanePayload
