/*
 * Supplies the update public key, checks Ed25519 signatures through OpenSSL's EVP interface, and
 * maps image files read-only. configured_public_key prefers TARNWICK_UPDATE_PUBLIC_KEY and
 * otherwise uses the key built in at compile time. verify_signature decodes the key and the
 * signature from base64, checks their sizes, then verifies the message in one pass. map_file opens
 * a path without following links and hands the descriptor to map_descriptor. The mapping that
 * returns lasts as long as any copy of the MappedFile.
 */
#include "updater/signature.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/base64.hpp"

namespace tarnwick::updater {
namespace {

#ifndef TARNWICK_UPDATE_PUBLIC_KEY_DEFAULT
// When the build defines no key, the built-in key is empty, and verify_signature then refuses
// every image as having no configured key.
#define TARNWICK_UPDATE_PUBLIC_KEY_DEFAULT ""
#endif

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace

std::string built_in_public_key() { return TARNWICK_UPDATE_PUBLIC_KEY_DEFAULT; }

std::string configured_public_key() {
    const char* value = std::getenv("TARNWICK_UPDATE_PUBLIC_KEY");
    // A variable that is set but empty counts as unset and falls back to the built-in key.
    if (value != nullptr && *value != '\0') return value;
    return built_in_public_key();
}

Result<void> start_crypto_without_configuration() {
    // The flag tells OpenSSL to skip its configuration file; OPENSSL_init_crypto answers 1 on
    // success.
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1)
        return make_error("the signature check could not be set up");
    return success();
}

Result<void> verify_signature(std::span<const uint8_t> message, std::string_view signature_base64,
                              std::string_view public_key_base64) {
    // The checks run in the order key, then signature, so an empty key is reported before anything
    // is decoded.
    if (public_key_base64.empty())
        return make_error("no update signing key is configured (TARNWICK_UPDATE_PUBLIC_KEY)");
    auto key = decode_base64(public_key_base64);
    // A key that fails to decode and a key of the wrong length get the same message; only exactly
    // 32 decoded bytes pass.
    if (!key.ok() || key->size() != kPublicKeyBytes)
        return make_error("the update signing key is not the base64 text of a 32-byte Ed25519 key");
    auto signature = decode_base64(signature_base64);
    if (!signature.ok() || signature->size() != kSignatureBytes)
        return make_error("the signature is not the base64 text of a 64-byte Ed25519 signature");

    const auto* key_bytes = reinterpret_cast<const uint8_t*>(key->data());
    const auto* signature_bytes = reinterpret_cast<const uint8_t*>(signature->data());
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key_bytes, key->size()), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 in EVP takes no digest, so the digest type is null and the message is verified whole
    // by EVP_DigestVerify, not fed in pieces.
    if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return make_error("the signature check could not be set up");
    // Ed25519 signs the message itself, in one pass; an empty span still
    // needs a valid pointer.
    static const uint8_t kNothing = 0;
    const uint8_t* data = message.empty() ? &kNothing : message.data();
    // Any result other than 1 is reported as a mismatch, including a negative result that means an
    // internal error.
    if (EVP_DigestVerify(context.get(), signature_bytes, signature->size(), data, message.size()) != 1)
        return make_error("the signature does not match the image");
    return success();
}

Result<MappedFile> map_file(const std::filesystem::path& path) {
    // Without waiting: a pipe in the file's place must not hold the reader.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Because of O_NOFOLLOW, a symbolic link at the path makes open fail and the error text is
    // returned.
    if (fd < 0) return make_error(errno_text(errno));
    auto mapped = map_descriptor(fd);
    ::close(fd);
    return mapped;
}

Result<MappedFile> map_descriptor(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return make_error(errno_text(errno));
    // Pipes, devices and folders are refused here, before mmap is tried.
    if (!S_ISREG(info.st_mode)) return make_error("not a regular file");
    MappedFile file;
    const auto size = static_cast<size_t>(info.st_size);
    // An empty file gives an empty span with no mapping, since mmap refuses a length of zero.
    if (size == 0) return file;
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED) return make_error(errno_text(errno));
    file.bytes = std::span<const uint8_t>(static_cast<const uint8_t*>(address), size);
    // The deleter keeps the size because munmap needs the length that was mapped.
    file.mapping = std::shared_ptr<void>(address, [size](void* at) { ::munmap(at, size); });
    return file;
}

}  // namespace tarnwick::updater
