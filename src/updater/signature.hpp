// Images are signed with the maker's Ed25519 key; the program holds only the
// public half. A download whose signature does not check is never kept and
// never installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarnwick::updater {

// The sizes of an Ed25519 public key and signature, in bytes.
inline constexpr size_t kPublicKeyBytes = 32;
inline constexpr size_t kSignatureBytes = 64;

// The key compiled into the program: the build's TARNWICK_UPDATE_PUBLIC_KEY,
// base64 of the key's 32 raw bytes; empty when the build was given none.
std::string built_in_public_key();

// The public key in force for the player's own downloads and updates:
// TARNWICK_UPDATE_PUBLIC_KEY when set, else the built-in one.
std::string configured_public_key();

// Starts the crypto library so that it loads no configuration file, which
// could name a module to load; later calls cannot load one either. The
// install mode calls this before any other use of the library.
Result<void> start_crypto_without_configuration();

// Checks an Ed25519 signature (base64) of `message` against the public key
// (base64 of its 32 raw bytes). The error says which of the three is at fault.
Result<void> verify_signature(std::span<const uint8_t> message, std::string_view signature_base64,
                              std::string_view public_key_base64);

// A file mapped read-only: verifying and then extracting the same mapping
// leaves no moment in which the checked bytes could be swapped.
struct MappedFile {
    std::span<const uint8_t> bytes;
    std::shared_ptr<void> mapping;  // unmaps when the last copy goes
};

// Opens without following a symbolic link and without waiting; only
// regular files.
Result<MappedFile> map_file(const std::filesystem::path& path);

// Maps the regular file open as `fd` (the descriptor stays the caller's).
Result<MappedFile> map_descriptor(int fd);

}  // namespace tarnwick::updater
