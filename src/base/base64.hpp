// Base64 with the standard alphabet and "=" padding (RFC 4648), for deck
// codes, update signatures and keys, and images handed to a page as data.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarnwick {

// The bytes in Base64, padded to a multiple of four symbols.
std::string encode_base64(std::string_view bytes);

// The bytes of a Base64 text, read strictly so that each byte string has one
// text: the length a multiple of four, "=" only in the last one or two places
// of the last group, and the bits the padding leaves unused zero. Errors:
//   "base64 text of a length that is not a multiple of 4"
//   "invalid base64 character at offset {n}"
//   "base64 text with bits set after its last byte"
Result<std::string> decode_base64(std::string_view text);

}  // namespace tarnwick
