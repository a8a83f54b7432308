// Pools no rule over the catalogue can describe: a titan's abilities, a
// colossal's appendages, named sets of treasures, modules and tokens, the
// cards a tourist lets into a deck. Constant tables compiled in, keyed by the
// card id without a CORE_/VAN_/WON_ prefix; plus the token index derived from
// the card data in force, and a second copy of the built-in records for
// downloaded records that lack `collectible`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "card_db/card_meta_json.hpp"
#include "card_pool/pool_response.hpp"

namespace tarnwick::card_pool {

using CardIdList = std::vector<std::string_view>;

struct TitledPool {
    std::string_view title;
    std::string_view title_en;
    CardIdList card_ids;
};

struct NamedPool {
    std::string_view title;
    std::string_view title_en;
    std::string_view pool_type;
    CardIdList card_ids;
};

struct TouristPool {
    std::string_view card_class;  // as stored, e.g. "Deathknight"
    std::string_view title;
    std::string_view title_en;
};

struct TouristClassCards {
    std::string_view card_class;
    CardIdList card_ids;
};

// Each keyed table is built on first use, once per process.
const std::unordered_map<std::string_view, TitledPool>& titan_ability_pools();
const std::unordered_map<std::string_view, TitledPool>& colossal_appendage_pools();
const std::unordered_map<std::string_view, NamedPool>& named_card_pools();
const std::unordered_map<std::string_view, TouristPool>& tourist_pools();
// Searched in this order.
const std::vector<TouristClassCards>& tourist_class_cards();

// The Chinese name of a class for the tourist description: looked up by the
// class in lower case; "中立" for any other.
std::string_view chinese_class_name(std::string_view card_class);

// BUILTIN_CARD_METADATA: the built-in records, parsed into a copy of their
// own on first use and kept whatever card data is in force.
const card_db::CardMetaMap& builtin_card_metadata();

// One item per id that names a record of the card data in force, in list
// order, with `name_en` absent when the English name is empty. A miss with a
// non-empty id asks the background sync for newer card data.
std::vector<CardPoolItem> pool_items_from_ids(const std::vector<std::string>& card_ids);
std::vector<CardPoolItem> pool_items_from_ids(const CardIdList& card_ids);

// The pool a table gives for a card id (already stripped of its prefix), or
// nothing when the table has no row or the row's ids give no item. card_id
// and context_dependent are the resolver's to set.
std::optional<CardPoolResponse> titan_pool(std::string_view card_id);
std::optional<CardPoolResponse> colossal_pool(std::string_view card_id);
std::optional<CardPoolResponse> named_pool(std::string_view card_id);
std::optional<CardPoolResponse> tourist_pool(std::string_view card_id);
std::optional<CardPoolResponse> token_index_pool(std::string_view card_id);

// TOKEN_INDEX: base card id -> its token ids (sorted), for the card data in
// force. The first look-up after the card-data revision changed rebuilds it;
// the shared index is never copied.
using TokenIndex = std::unordered_map<std::string, std::vector<std::string>>;
std::shared_ptr<const TokenIndex> current_token_index();
TokenIndex build_token_index(const card_db::CardMetaMap& records);

}  // namespace tarnwick::card_pool
