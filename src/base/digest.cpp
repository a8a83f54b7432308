/*
 * Hashes bytes with OpenSSL's one-shot EVP_Digest and spells the result as two lower-case hex
 * digits per byte, high nibble first.
 */
#include "base/digest.hpp"

#include <openssl/evp.h>

namespace tarnwick {
namespace {

std::string digest_hex(const EVP_MD* md, std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    // len is the digest's length in bytes, so SHA-256 gives 64 characters and MD5 gives 32.
    std::string text(len * 2, '0');
    for (unsigned int i = 0; i < len; ++i) {
        text[2 * i] = kHex[out[i] >> 4];
        text[2 * i + 1] = kHex[out[i] & 0xF];
    }
    return text;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) { return digest_hex(EVP_sha256(), bytes); }
std::string md5_hex(std::string_view bytes) { return digest_hex(EVP_md5(), bytes); }

}  // namespace tarnwick
