// Records and card data shared by the match-history tests and the benchmark.
#pragma once

#include <memory>
#include <string>

#include "card_data/store.hpp"
#include "tracker/matches/match_record.hpp"

namespace tarnwick::tracker::testing {

// A finished match whose every field follows from n, so a record read back
// from a file can be checked against the one that was saved. `deck_size`
// distinct cards make the record as large as a caller needs.
inline MatchRecord numbered_record(uint64_t n, int deck_size = 4) {
    MatchRecord r;
    r.id = "m_" + std::to_string(n);
    r.format = "FT_STANDARD";
    r.match_type = "GT_RANKED";
    r.player_class = "MAGE";
    r.opponent_class = n % 2 ? "WARRIOR" : "PRIEST";
    r.result = n % 3 ? "WON" : "LOST";
    r.turns = static_cast<uint32_t>(n % 30);
    r.created_at = 1765000000 + n;
    r.mulligan_cards = {{"CS2_029", true}, {"EX1_277", false}, {"CS2_032", n % 2 == 0}};
    r.player_rank = "Gold " + std::to_string(n % 10);
    r.deck_name = "冰法 " + std::to_string(n);
    for (int i = 0; i < deck_size; ++i) {
        std::string id = "CARD_" + std::to_string(1000 + i);
        r.deck_cards.push_back({id, "卡牌 " + id, "Card " + id, i % 10, "Common", 1 + i % 2});
    }
    r.deck_complete = true;
    return r;
}

// Puts a small card data in force: two cards with names, so the list's name
// refresh can be seen, and nothing else.
inline void install_test_cards() {
    auto state = std::make_shared<card_data::CardDataState>();
    state->revision = "test";
    card_data::CardMetadata cards;
    card_db::RawCardMeta fireball;
    fireball.name = "火球术";
    fireball.english_name = "Fireball";
    fireball.cost = 4;
    fireball.rarity = "Common";
    cards["CS2_029"] = fireball;
    card_db::RawCardMeta no_english;
    no_english.name = "无名";
    cards["CARD_1000"] = no_english;
    state->metadata = std::make_shared<const card_data::CardMetadata>(std::move(cards));
    card_data::install_card_data_for_test(state);
}

}  // namespace tarnwick::tracker::testing
