// The card ids the tracker's rules name, in one place.
#pragma once

#include <string_view>

namespace tarnwick::tracker::card_ids {

// The card whose POWER block sets minions aside and creates a token that
// holds them.
inline constexpr std::string_view kMinionStorer = "CAP_805";
// The token that holds the stored minions.
inline constexpr std::string_view kStoredMinionsToken = "CAP_805t";
// The Coin of the second player; other coins carry "COIN" in their ids.
inline constexpr std::string_view kTheCoin = "GAME_005";
inline constexpr std::string_view kCoinMarker = "COIN";

}  // namespace tarnwick::tracker::card_ids
