/*
 * Turns the entity part of Power.log lines into plain values. parse_entity_ref splits a TAG_CHANGE
 * or HIDE_ENTITY reference into tag, value and whatever the entity text yields: the game entity as
 * id 1, a bracketed reference's fields, or a bare id. parse_show_entity reads the id and the
 * revealed card of an update line. Both share the helpers for ids after "id=" and for card ids, so
 * empty or placeholder card ids are dropped the same way in each.
 */
#include "tracker/parser/entity_refs.hpp"

#include "tracker/state/line_tokens.hpp"
#include "tracker/state/tag_names.hpp"

namespace tarnwick::tracker {
namespace {

using line_tokens::after_first;
using line_tokens::parse_int32;
using line_tokens::trim;
using line_tokens::value_to_space_or_bracket;

// A card id read from a reference: empty texts, texts holding "=" (the next
// key, when the value was empty) and player placeholders are no card ids.
std::optional<std::string> usable_card_id(std::string_view text) {
    text = trim(text);
    if (text.empty() || text.find('=') != std::string_view::npos || text.starts_with("player")) {
        return std::nullopt;
    }
    return std::string(text);
}

std::optional<int32_t> id_after_key(std::string_view reference) {
    auto rest = after_first(reference, "id=");
    if (!rest) return std::nullopt;
    // Only the value after "id=" counts, ending at a space or bracket, so "[entityName=Fireball
    // id=12 zone=HAND ...]" gives 12. A value that is not an int32 gives none.
    return parse_int32(value_to_space_or_bracket(*rest));
}

// Last occurrence of "cardid=" in any ASCII letter case.
std::size_t rfind_card_id_key(std::string_view text) {
    constexpr std::string_view kKey = "cardid=";
    if (text.size() < kKey.size()) return std::string_view::npos;
    // Starts at the last offset that leaves room for the 7-byte key and walks down to 0, so the
    // rightmost match wins. Uppercase ASCII letters are folded byte by byte before comparing.
    for (std::size_t at = text.size() - kKey.size() + 1; at-- > 0;) {
        bool match = true;
        for (std::size_t i = 0; i < kKey.size() && match; ++i) {
            char c = text[at + i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            match = c == kKey[i];
        }
        if (match) return at;
    }
    return std::string_view::npos;
}

}  // namespace

std::string_view entity_part(std::string_view text) {
    std::size_t at = text.find("tag=");
    return trim(at == std::string_view::npos ? text : text.substr(0, at));
}

std::optional<TagChange> parse_entity_ref(std::string_view text) {
    std::size_t tag_at = text.find("tag=");
    if (tag_at == std::string_view::npos) return std::nullopt;
    // Skips the 4 bytes of "tag="; the tag name is the trimmed text up to "value=", whose 6 bytes
    // are skipped below.
    std::string_view after_tag = text.substr(tag_at + 4);
    std::size_t value_at = after_tag.find("value=");
    if (value_at == std::string_view::npos) return std::nullopt;

    TagChange change;
    change.tag = std::string(trim(after_tag.substr(0, value_at)));
    change.value = parse_tag_value(trim(after_tag.substr(value_at + 6)));
    std::string_view entity = trim(text.substr(0, tag_at));

    if (entity == "GameEntity") {
        change.entity_id = 1;
    } else if (entity.starts_with("[")) {
        change.entity_id = id_after_key(entity);
        if (auto rest = after_first(entity, "cardId=")) {
            std::string_view value = *rest;
            std::size_t end = value.find_first_of(" ]");
            change.card_id = usable_card_id(end == std::string_view::npos ? value : value.substr(0, end));
        }
        if (auto rest = after_first(entity, "entityName=")) {
            std::string_view value = *rest;
            // An entity name may hold spaces, so it runs to " id=" rather than to the next space,
            // falling back to the closing bracket. A name starting "UNKNOWN" is left out.
            std::size_t end = value.find(" id=");
            if (end == std::string_view::npos) end = value.find(']');
            std::string_view name = trim(end == std::string_view::npos ? value : value.substr(0, end));
            if (!name.empty() && !name.starts_with("UNKNOWN")) change.entity_name = std::string(name);
        }
        if (auto rest = after_first(entity, "player=")) {
            change.player = parse_int32(value_to_space_or_bracket(*rest));
        }
    } else {
        // A player's name is not an int32, so entity_id stays empty while the change is still
        // returned.
        change.entity_id = parse_int32(entity);
    }
    return change;
}

std::optional<ShownEntity> parse_show_entity(std::string_view text) {
    ShownEntity shown;
    // The last key is used because the bracketed reference can carry its own, possibly empty,
    // cardId= before the trailing CardID=. For example, "[... cardId= player=1] CardID=EX1_066"
    // yields EX1_066.
    std::size_t card_at = rfind_card_id_key(text);
    if (card_at != std::string_view::npos) {
        std::string_view value = text.substr(card_at + 7);
        std::size_t end = value.find_first_of(" \r\n]");
        shown.card_id = usable_card_id(end == std::string_view::npos ? value : value.substr(0, end));
    }
    std::optional<int32_t> id;
    if (text.starts_with("[")) {
        id = id_after_key(text);
    } else {
        std::size_t space = text.find(' ');
        id = parse_int32(space == std::string_view::npos ? text : text.substr(0, space));
    }
    // Without a readable id, the whole result is dropped, even when a card id was found.
    if (!id) return std::nullopt;
    shown.entity_id = *id;
    return shown;
}

}  // namespace tarnwick::tracker
