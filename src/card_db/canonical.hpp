// The canonical JSON form of a card record and the image-cache fingerprint
// digested from it. The fingerprint names cached card images, so the bytes of
// this form (key order, number forms, escapes) must never change: compact,
// all 22 fields in declaration order, pool rules with all 16 fields, absent
// optional values as null, and only the quotation mark, the backslash and
// control characters escaped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "card_db/card_meta.hpp"
#include "json/writer.hpp"

namespace tarnwick::card_db {

// The canonical escaping is the JSON writer's.
using json::append_json_string;

std::string canonical_json(const SummonPoolFilter& rule);
std::string canonical_json(const RawCardMeta& meta);

// How card_fingerprint finds a record (card_data::card_fingerprint passes the
// card data in force).
using CardLookup = std::optional<RawCardMeta> (*)(std::string_view card_id);

// The asset fingerprint when one is given; otherwise the SHA-256 (64
// lower-case hex digits) of the record's canonical form, or "unknown" when
// there is no record for the id.
std::string card_fingerprint(std::optional<std::string_view> asset_fingerprint, std::string_view card_id,
                             CardLookup lookup);

}  // namespace tarnwick::card_db
