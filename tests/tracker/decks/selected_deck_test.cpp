// The selected-deck slot: what an observation stores, when it is announced,
// and how long readers see it.
#include "tracker/decks/selected_deck.hpp"

#include <gtest/gtest.h>

#include "card_data/store.hpp"
#include "tracker/test_cards.hpp"

namespace tarnwick::tracker {
namespace {

using namespace std::chrono_literals;

// Each test starts and ends with an empty selected-deck slot and a card store of just Fireball and
// Polymorph, so no state passes between tests.
class SelectedDeckSlot : public ::testing::Test {
protected:
    void SetUp() override {
        reset_selected_deck_slot_for_test();
        testing::install_test_cards({{"CS2_029", "火球术", "Fireball", 4, "Common", "SPELL"},
                                     {"CS2_022", "变形术", "Polymorph", 4, "Rare", "SPELL"}});
    }
    void TearDown() override {
        reset_selected_deck_slot_for_test();
        card_data::reset_card_data_store_for_test();
    }

    // Every announcement must use the selected-deck event, and both the parsed tree and the raw
    // text are kept; the text is parsed before it is moved out, which leaves the payload empty.
    SelectedDeckEmit recorder() {
        return [this](std::string_view event, shell::JsonText payload) {
            EXPECT_EQ(event, "hs-selected-deck-update");
            emitted.push_back(nlohmann::ordered_json::parse(payload.text));
            emitted_texts.push_back(std::move(payload.text));
        };
    }
    std::vector<nlohmann::ordered_json> emitted;
    std::vector<std::string> emitted_texts;
};

// Fireball is listed twice, with 2 and 0 copies, so the expected state shows a single Fireball
// entry of 2 (2 + 0); the hero HERO_08a is expected as class MAGE, and the fourth field marks the
// deck as selected.
ActiveDeck mage_deck() {
    return ActiveDeck{"77", "Big Mage", "HERO_08a", true, {{"CS2_029", 2}, {"CS2_022", 1}, {"CS2_029", 0}}};
}

TEST_F(SelectedDeckSlot, EmptyBeforeAnyUpdateAndStaleAfterThreeSeconds) {
    EXPECT_EQ(get_selected_deck_state().text,
              R"({"in_deck_selection":false,"game_focused":false,"deck":null})");
    // The update's time falls between before and after, so before + 3 s is at most 3 s old and
    // after + 3.5 s is more than 3 s old.
    const auto before = std::chrono::steady_clock::now();
    update_selected_deck(recorder(), 7, true, "FT_WILD", mage_deck());
    const auto after = std::chrono::steady_clock::now();
    EXPECT_TRUE(fresh_selected_deck_state_at(before + 3s).in_deck_selection) << "3 s old still counts";
    // A stale slot reads as the default state, the same as before any update.
    EXPECT_EQ(fresh_selected_deck_state_at(after + 3500ms), SelectedDeckState{});
}

TEST_F(SelectedDeckSlot, ObservationBecomesTheStateAndEveryChangeIsAnnounced) {
    update_selected_deck(recorder(), 7, true, "wild", mage_deck());
    ASSERT_EQ(emitted.size(), 1u);
    const std::string expected =
        R"({"in_deck_selection":true,"game_focused":true,"deck":{"id":"77","name":"Big Mage","hero_class":"MAGE",)"
        R"("format":"STANDARD","cards":[{"card_id":"CS2_022","name":"变形术","name_en":"Polymorph","cost":4,)"
        R"("rarity":"Rare","count":1,"initial_count":1},{"card_id":"CS2_029","name":"火球术","name_en":"Fireball",)"
        R"("cost":4,"rarity":"Common","count":2,"initial_count":2}]}})";
    EXPECT_EQ(serialize_selected_deck_state(fresh_selected_deck_state()), expected)
        << "lower-case \"wild\" is Standard; copies of a card add up; equal costs go by name";
    EXPECT_EQ(emitted_texts[0], expected);

    // From here, each call's expected announcement count follows from whether the stored state
    // differs from the last one.
    update_selected_deck(recorder(), 7, true, "wild", mage_deck());
    EXPECT_EQ(emitted.size(), 1u) << "the same state twice is announced once";
    update_selected_deck(recorder(), 7, false, "wild", mage_deck());
    EXPECT_EQ(emitted.size(), 2u) << "the focus alone is a change";
    update_selected_deck(recorder(), 7, false, "WILD", mage_deck());
    ASSERT_EQ(emitted.size(), 3u);
    EXPECT_EQ(emitted[2]["deck"]["format"], "WILD");

    ActiveDeck not_selected = mage_deck();
    not_selected.is_selected = false;
    // A deck that is not selected clears the deck but keeps in_deck_selection true; this and the
    // scene-4 update below are the fourth and fifth announcements.
    update_selected_deck(recorder(), 7, false, "WILD", not_selected);
    EXPECT_EQ(fresh_selected_deck_state().deck, std::nullopt);
    EXPECT_TRUE(fresh_selected_deck_state().in_deck_selection);
    update_selected_deck(recorder(), 4, false, "WILD", mage_deck());
    EXPECT_EQ(fresh_selected_deck_state(), SelectedDeckState{}) << "scene 4 is no deck selection";
    EXPECT_EQ(emitted.size(), 5u);

    ActiveDeck heroless = mage_deck();
    heroless.hero.reset();
    // With no hero and an empty format the deck is still stored, and hero_class is empty.
    update_selected_deck(recorder(), 14, true, "", heroless);
    EXPECT_EQ(fresh_selected_deck_state().deck->hero_class, "");
}

// The payload used to go to the shell as a tree read back from this text,
// which the shell wrote out again for the pages. The text now goes as it is,
// so it must be exactly what that round trip wrote: the same keys in the same
// order, the same values, the same escapes, and bad bytes already replaced.
TEST_F(SelectedDeckSlot, AnnouncedTextIsWhatTheTreeFormUsedToSend) {
    struct Case {
        std::string deck_name;
        std::string shown_name;  // the name as the pages read it
    };
    // Each case pairs a deck name with the name read back from the announced JSON; the last holds
    // a cut multi-byte sequence and a 0xFF byte, each read back as U+FFFD.
    const Case cases[] = {
        {"Big Mage", "Big Mage"},
        {"\"quoted\" back\\slash / slash", "\"quoted\" back\\slash / slash"},
        {"tab\tnew line\n\x01\x1f\x7f", "tab\tnew line\n\x01\x1f\x7f"},
        {"大法师 \u2028 \U0001F525", "大法师 \u2028 \U0001F525"},
        {"cut \xE5\xA4 and \xFF bytes", "cut \uFFFD and \uFFFD bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deck_name);
        ActiveDeck deck = mage_deck();
        deck.name = c.deck_name;
        // Both lists are cleared so each case's single announcement sits at index 0.
        emitted.clear();
        emitted_texts.clear();
        update_selected_deck(recorder(), 7, true, "WILD", deck);
        ASSERT_EQ(emitted_texts.size(), 1u);
        const nlohmann::ordered_json tree = nlohmann::ordered_json::parse(emitted_texts[0]);
        // Dumping the parsed tree again, compact and with bad bytes replaced, must give the same
        // bytes, so the announced text already has that exact form.
        EXPECT_EQ(emitted_texts[0],
                  tree.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        EXPECT_EQ(tree["deck"]["name"], c.shown_name);
        std::vector<std::string> keys;
        for (const auto& [key, value] : tree.items()) keys.push_back(key);
        // Key order is part of the text, so the three top-level keys must stay in this order.
        EXPECT_EQ(keys, (std::vector<std::string>{"in_deck_selection", "game_focused", "deck"}));
        EXPECT_EQ(get_selected_deck_state().text, emitted_texts[0]) << "the command answers the same text";
    }
}

}  // namespace
}  // namespace tarnwick::tracker
