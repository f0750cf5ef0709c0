// SHA-256 fed in pieces of any size, so that the hash never holds more than one piece of its
// input: through OpenSSL's libcrypto (EVP), or on Windows through the system's CNG (bcrypt.dll),
// which needs no library beside the tool.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace LumivanePayload {

// The digest's bytes as lower-case hexadecimal digits.
inline std::string HexDigits(const unsigned char* digest, std::size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t index = 0; index < length; ++index) {
        text += kDigits[digest[index] >> 4];
        text += kDigits[digest[index] & 0x0F];
    }
    return text;
}

#ifdef _WIN32

class Sha256 {
public:
    // Throws std::runtime_error when CNG cannot set up the hash.
    Sha256() {
        if (!BCRYPT_SUCCESS(
                BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
            !BCRYPT_SUCCESS(BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0))) {
            Close();
            throw std::runtime_error("Windows (CNG) cannot start a SHA-256 hash");
        }
    }
    ~Sha256() {
        Close();
    }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const std::uint8_t* data, std::size_t size) {
        while (size != 0) {
            const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
            if (!BCRYPT_SUCCESS(BCryptHashData(hash_, const_cast<PUCHAR>(data), piece, 0))) {
                throw std::runtime_error("Windows (CNG) cannot update a SHA-256 hash");
            }
            data += piece;
            size -= piece;
        }
    }

    // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
    std::string HexDigest() {
        unsigned char digest[32];
        if (!BCRYPT_SUCCESS(BCryptFinishHash(hash_, digest, sizeof digest, 0))) {
            throw std::runtime_error("Windows (CNG) cannot finish a SHA-256 hash");
        }
        return HexDigits(digest, sizeof digest);
    }

private:
    void Close() {
        if (hash_ != nullptr) {
            BCryptDestroyHash(hash_);
            hash_ = nullptr;
        }
        if (algorithm_ != nullptr) {
            BCryptCloseAlgorithmProvider(algorithm_, 0);
            algorithm_ = nullptr;
        }
    }
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
};

#else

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
        return HexDigits(digest, length);
    }

private:
    struct FreeContext {
        void operator()(EVP_MD_CTX* context) const {
            EVP_MD_CTX_free(context);
        }
    };
    std::unique_ptr<EVP_MD_CTX, FreeContext> context_;
};

#endif

}  // namespace LumivanePayload
