/*
 * Builds a fixed, compact JSON text for pool rules and card records by appending to one string,
 * and digests the record text into the fingerprint that names cached images. Small append helpers
 * write keys, numbers, booleans, optional values and string lists. append_rule writes one rule and
 * is reused for each entry of a record's summon_pools. card_fingerprint gets its record through a
 * caller-supplied lookup function.
 */
#include "card_db/canonical.hpp"

#include "base/digest.hpp"

namespace tarnwick::card_db {
namespace {

// Keys are written verbatim between quotes, so only literals that need no escaping may be passed.
// Every key after the first gets a leading comma; for example, append_key(out, "c") appends ,"c":
// to the text.
void append_key(std::string& out, std::string_view key, bool first = false) {
    if (!first) out += ',';
    out += '"';
    out += key;
    out += "\":";
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// std::to_string of an unsigned value gives plain decimal digits with no sign, exponent or
// padding, so 7 is written as 7.
void append_u32(std::string& out, uint32_t value) { out += std::to_string(value); }

// An absent value is written as null rather than left out, so every key appears in every canonical
// text.
void append_optional_u32(std::string& out, const std::optional<uint32_t>& value) {
    if (value)
        append_u32(out, *value);
    else
        out += "null";
}

void append_optional_string(std::string& out, const std::optional<std::string>& value) {
    if (value)
        append_json_string(out, *value);
    else
        out += "null";
}

void append_string_list(std::string& out, const std::vector<std::string>& items) {
    out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        append_json_string(out, items[i]);
    }
    out += ']';
}

// Writes all sixteen SummonPoolFilter fields in declaration order. Each key is present even when
// its value is null or an empty list; a rule with no costs, for example, writes "costs":[].
void append_rule(std::string& out, const SummonPoolFilter& rule) {
    out += '{';
    append_key(out, "min_cost", true);
    append_optional_u32(out, rule.min_cost);
    append_key(out, "max_cost");
    append_optional_u32(out, rule.max_cost);
    append_key(out, "race");
    append_optional_string(out, rule.race);
    append_key(out, "rarity");
    append_optional_string(out, rule.rarity);
    append_key(out, "mechanic");
    append_optional_string(out, rule.mechanic);
    append_key(out, "costs");
    out += '[';
    for (size_t i = 0; i < rule.costs.size(); ++i) {
        if (i) out += ',';
        append_u32(out, rule.costs[i]);
    }
    out += ']';
    append_key(out, "mechanics_any");
    append_string_list(out, rule.mechanics_any);
    append_key(out, "races_any");
    append_string_list(out, rule.races_any);
    append_key(out, "source");
    append_json_string(out, rule.source);
    append_key(out, "kind");
    append_json_string(out, rule.kind);
    append_key(out, "opponent");
    append_bool(out, rule.opponent);
    append_key(out, "from_past");
    append_bool(out, rule.from_past);
    append_key(out, "discover");
    append_bool(out, rule.discover);
    append_key(out, "any_class");
    append_bool(out, rule.any_class);
    append_key(out, "variable_cost");
    append_optional_string(out, rule.variable_cost);
    append_key(out, "cost_extreme");
    append_optional_string(out, rule.cost_extreme);
    out += '}';
}

}  // namespace

std::string canonical_json(const SummonPoolFilter& rule) {
    std::string out;
    append_rule(out, rule);
    return out;
}

std::string canonical_json(const RawCardMeta& meta) {
    std::string out;
    // The reservation only sizes the buffer ahead for the two long text fields; it has no effect
    // on the bytes produced.
    out.reserve(256 + meta.text.size() + meta.text_en.size());
    out += '{';
    append_key(out, "n", true);
    append_json_string(out, meta.name);
    append_key(out, "e");
    append_json_string(out, meta.english_name);
    append_key(out, "c");
    append_u32(out, meta.cost);
    append_key(out, "r");
    append_json_string(out, meta.rarity);
    append_key(out, "k");
    append_json_string(out, meta.card_class);
    append_key(out, "s");
    append_bool(out, meta.standard);
    append_key(out, "set");
    append_json_string(out, meta.set);
    append_key(out, "free");
    append_bool(out, meta.free);
    append_key(out, "hn");
    append_bool(out, meta.normal_uncraftable);
    append_key(out, "hg");
    append_bool(out, meta.golden_uncraftable);
    append_key(out, "hc");
    append_bool(out, meta.never_craftable);
    append_key(out, "dbf");
    append_u32(out, meta.dbf);
    append_key(out, "text");
    append_json_string(out, meta.text);
    append_key(out, "text_en");
    append_json_string(out, meta.text_en);
    append_key(out, "kind");
    append_json_string(out, meta.kind);
    // collectible is an optional bool, so it takes the same null form as the optional rule fields.
    append_key(out, "collectible");
    if (meta.collectible)
        append_bool(out, *meta.collectible);
    else
        out += "null";
    append_key(out, "races");
    append_string_list(out, meta.races);
    append_key(out, "mechanics");
    append_string_list(out, meta.mechanics);
    append_key(out, "rune_count");
    append_u32(out, meta.rune_count);
    // Each pool rule is nested as an object in exactly the form that canonical_json(rule) returns.
    append_key(out, "summon_pools");
    out += '[';
    for (size_t i = 0; i < meta.summon_pools.size(); ++i) {
        if (i) out += ',';
        append_rule(out, meta.summon_pools[i]);
    }
    out += ']';
    append_key(out, "related_cards");
    append_string_list(out, meta.related_cards);
    append_key(out, "classes");
    append_string_list(out, meta.classes);
    out += '}';
    return out;
}

std::string card_fingerprint(std::optional<std::string_view> asset_fingerprint, std::string_view card_id,
                             CardLookup lookup) {
    // When an asset fingerprint is given it is returned as is and the lookup is never called. Only
    // without one is the record looked up and hashed, so a change to any of its fields changes the
    // result.
    if (asset_fingerprint) return std::string(*asset_fingerprint);
    std::optional<RawCardMeta> meta = lookup(card_id);
    if (!meta) return "unknown";
    return sha256_hex(canonical_json(*meta));
}

}  // namespace tarnwick::card_db
