// The entity a Power.log line is about: a bare id, "GameEntity", a player's
// name, or a bracketed reference such as
// [entityName=Fireball id=12 zone=HAND zonePos=3 cardId=CS2_029 player=2].
// Both readers are pure: they touch no state and leave out what they cannot read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::tracker {

struct TagChange {
    std::string tag;
    int32_t value = 0;
    std::optional<int32_t> entity_id;  // absent when the entity is a player's name
    std::optional<std::string> card_id;
    std::optional<std::string> entity_name;
    std::optional<int32_t> player;

    bool operator==(const TagChange&) const = default;
};

struct ShownEntity {
    int32_t entity_id = 0;
    std::optional<std::string> card_id;

    bool operator==(const ShownEntity&) const = default;
};

// The text after "TAG_CHANGE Entity=" (also used for "HIDE_ENTITY - Entity=").
std::optional<TagChange> parse_entity_ref(std::string_view text);

// The text after "SHOW_ENTITY - Updating Entity=" or "CHANGE_ENTITY - Updating Entity=".
std::optional<ShownEntity> parse_show_entity(std::string_view text);

// The trimmed text before "tag=" of a TAG_CHANGE reference: the entity part
// that names a player when it does not resolve to an id.
std::string_view entity_part(std::string_view text);

}  // namespace tarnwick::tracker
