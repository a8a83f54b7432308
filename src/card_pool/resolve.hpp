// Which cards a card can summon, discover, unlock or create: the first source
// that has a pool for it (its summon rules, then the titan, colossal, named
// and tourist tables, then its tokens), with its related cards appended.
// Never fails; every lack of a pool is no pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "card_pool/pool_response.hpp"
#include "card_pool/summon_context.hpp"

namespace tarnwick::card_pool {

// The 26 suffixes the token probe tries, in order.
inline constexpr std::string_view kTokenIdSuffixes[] = {
    "t",  "t1", "t2", "t3", "t4", "t5", "t6",  "t7",  "t8",  "t9",   "ta",   "tb",   "tc",
    "td", "p",  "a",  "b",  "c",  "d",  "t2t", "t1t", "t3t", "_t01", "_t02", "tt01", "tt02",
};

// The id with at most one leading "CORE_", "VAN_" or "WON_" removed.
std::string_view stripped_card_id(std::string_view card_id);

std::optional<CardPoolResponse> get_card_pool(std::string_view card_id, std::string_view format,
                                              const SummonPoolContext& context);

// The arguments as the command decodes them: `deck_cards` fills the
// context's deck when the context has none.
std::optional<CardPoolResponse> get_card_pool(std::string card_id, std::string format,
                                              std::optional<std::vector<std::string>> deck_cards,
                                              std::optional<SummonPoolContext> context);

}  // namespace tarnwick::card_pool
