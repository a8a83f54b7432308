// Deck detection in the real program on its headless backend, following a
// real game log written while it runs: the deck comes from a Decks.log
// beside the Power.log, else from the real scanner helper reading a
// game-memory document, else from the collection cache. Each time the
// snapshots must name the deck and count what is left of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>

#include "card_db/builtin.hpp"
#include "game/stand_in_game.hpp"
#include "scanner/helper_process.hpp"
#include "shell/child_process.hpp"
#include "support/test_support.hpp"
#include "tracker/decks/deck_code_writer.hpp"
#include "tracker/parser/log_time.hpp"
#include "tracker/replay_support.hpp"
#include "tracker/snapshot/builder.hpp"
#include "tracker/snapshot/heroes.hpp"
#include "tracker/state/seen_cards.hpp"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr uint32_t kDeckSize = 30;
constexpr uint32_t kFormatWild = 1;
constexpr int kSecondsBeforeTheGame = 25;
constexpr int kSecondsPerDay = 86'400;

void append(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// A log time of day moved by a number of seconds, across midnight if need be.
std::string shifted_time(const std::string& time, int seconds) {
    auto parsed = tracker::parse_log_time(time);
    if (!parsed) throw std::runtime_error("no time of day: " + time);
    const int64_t total =
        ((static_cast<int64_t>(parsed->seconds) + seconds) % kSecondsPerDay + kSecondsPerDay) %
        kSecondsPerDay;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.1234567", static_cast<int>(total / 3600),
                  static_cast<int>(total / 60 % 60), static_cast<int>(total % 60));
    return text;
}

// One real game: its log up to the line that ends it, in two halves, and
// what the local player was seen to play from the deck by the end.
struct PlayedGame {
    std::string first_half;
    std::string second_half;
    std::string hero_card_id;
    std::string start_time;
    std::map<std::string, uint32_t> seen_at_end;
    tracker::GameState end_state;

    explicit PlayedGame(const std::string& file) {
        std::string text = read_text(fixture_log(file));
        text.resize(text.rfind('\n') + 1);
        const size_t game_over =
            std::min(text.find("tag=STATE value=COMPLETE"), text.find("value=FINAL_GAMEOVER"));
        text.resize(text.rfind('\n', game_over) + 1);
        const size_t half = text.rfind('\n', text.size() / 2) + 1;
        first_half = text.substr(0, half);
        second_half = text.substr(half);

        Replay replay;
        replay_text(replay, text);
        const int32_t local = replay.state.local_player > 1 ? replay.state.local_player : 1;
        hero_card_id = tracker::hero_summary(replay.state.entities, local).card_id;
        start_time = replay.state.game_start_time;
        for (const std::string& card : tracker::seen_deck_cards(replay.state)) ++seen_at_end[card];
        end_state = replay.state;
    }
};

// The deck the player used: every card seen from it, one more copy of a card
// seen once, and neutral minions that never show in the game filling it up
// to 30. Written as a deck code, a cached deck and a helper deck.
struct PlayedDeck {
    std::string name;
    std::string hero_card_id;
    std::map<std::string, uint32_t> copies;
    std::vector<std::string> fillers;
    card_db::CardMetaMap cards = card_db::parse_builtin_metadata();

    PlayedDeck(std::string deck_name, const PlayedGame& game, const std::string& whole_log)
        : name(std::move(deck_name)), hero_card_id(game.hero_card_id) {
        std::map<uint32_t, int> records_per_dbf;
        for (const auto& [id, meta] : cards) ++records_per_dbf[meta.dbf];
        auto usable = [&](const std::string& id) {
            auto it = cards.find(id);
            return it != cards.end() && it->second.dbf != 0 && records_per_dbf[it->second.dbf] == 1;
        };
        if (!usable(hero_card_id)) throw std::runtime_error("no single dbf id for the hero " + hero_card_id);

        uint32_t total = 0;
        bool spare_given = false;
        for (const auto& [card, seen] : game.seen_at_end) {
            if (!usable(card)) throw std::runtime_error("no single dbf id for the seen card " + card);
            const uint32_t spare = !spare_given && seen == 1 ? 1 : 0;
            spare_given = spare_given || spare == 1;
            copies[card] = seen + spare;
            total += seen + spare;
        }
        std::vector<std::string> unseen;
        for (const auto& [id, meta] : cards) {
            if (meta.card_class == "Neutral" && meta.kind == "MINION" && meta.collectible.value_or(false) &&
                usable(id) && whole_log.find(id) == std::string::npos)
                unseen.push_back(id);
        }
        std::sort(unseen.begin(), unseen.end());
        for (const std::string& id : unseen) {
            if (total >= kDeckSize) break;
            const uint32_t n = std::min<uint32_t>(2, kDeckSize - total);
            copies[id] = n;
            fillers.push_back(id);
            total += n;
        }
    }

    // What the game state says of this deck at the end of the game: per card
    // id the copies left and the copies at the start.
    std::map<std::string, std::pair<int, int>> expected_counts(const PlayedGame& game) const {
        tracker::GameState state = game.end_state;
        state.known_deck_id = "4242";
        state.known_deck_name = name;
        for (const auto& [id, n] : copies) state.known_deck_cards[id] = static_cast<int32_t>(n);
        std::map<std::string, std::pair<int, int>> counts;
        for (const tracker::TrackedCard& card : tracker::build_snapshot(state).player_deck.cards)
            counts[card.card_id] = {card.count, card.initial_count};
        return counts;
    }

    std::string code() const {
        std::vector<DbfCard> list;
        for (const auto& [id, n] : copies) list.push_back({cards.at(id).dbf, n});
        return deck_code(kFormatWild, cards.at(hero_card_id).dbf, list);
    }
    Json helper_cards() const {
        Json list = Json::array();
        for (const auto& [id, n] : copies) list.push_back({{"cardId", id}, {"count", n}});
        return list;
    }
    Json main_deck_card_ids() const {
        Json list = Json::array();
        for (const auto& [id, n] : copies)
            for (uint32_t i = 0; i < n; ++i) list.push_back(id);
        return list;
    }
};

// A deck of another class holding none of the game's cards, offered beside
// the played one.
Json other_class_cards() { return Json::array({Json{{"cardId", "CS2_029"}, {"count", 2}}}); }

struct DeckProgram : ::testing::Test {
    // The watcher ends a match whose game process is gone, and the helper
    // reads only while a game runs.
    GameProcessLock game_lock;
    StandInGame game_process;
    TempDir home;
    fs::path log_dir = home.path() / "Library" / "Logs" / "Unity" / "Hearthstone_2024_05_01_10_00_00";
    fs::path power_log = log_dir / "Power.log";
    fs::path decks_log = log_dir / "Decks.log";
    fs::path data_dir = home.path() / "Library" / "Application Support" / "com.tarnwick.app";
    std::unique_ptr<Child> child;
    std::optional<Json> last_snapshot;

    DeckProgram() { fs::create_directories(data_dir); }

    // The game's logs inside a Wine prefix, named by the log-folder setting.
    void use_wine_log_folder(ChildOptions& options) {
        const fs::path logs =
            home.path() / ".wine" / "drive_c" / "Program Files (x86)" / "Hearthstone" / "Logs";
        options.env["TARNWICK_HS_LOG_DIR"] = logs.string();
        log_dir = logs / "Hearthstone_2024_05_01_10_00_00";
        power_log = log_dir / "Power.log";
        decks_log = log_dir / "Decks.log";
    }

    void start(ChildOptions options) {
        fs::create_directories(log_dir);
        write_text(power_log, "");
        child = std::make_unique<Child>(TARNWICK_BINARY, options);
        ASSERT_TRUE(child->wait_for([](const Json& l) { return l.contains("ready"); }));
        child->send_line(R"({"id":1,"cmd":"start_tracker"})");
        ASSERT_TRUE(child->wait_for(answer_to(1)));
    }

    // An empty helper path leaves the program without a helper (none is
    // beside the built program either).
    ChildOptions without_helper() {
        ChildOptions o = headless_options(home.path());
        o.env["TARNWICK_SCANNER_HELPER"] = "";
        return o;
    }

    bool snapshot_until(const std::function<bool(const Json&)>& done) {
        return child
            ->wait_for(
                [&](const Json& line) {
                    if (line.value("event", "") != "hs-tracker-update") return false;
                    last_snapshot = line["payload"];
                    return done(line["payload"]);
                },
                60s)
            .has_value();
    }

    static std::map<std::string, std::pair<int, int>> deck_counts(const Json& snapshot) {
        std::map<std::string, std::pair<int, int>> counts;
        for (const Json& card : snapshot["player_deck"]["cards"])
            counts[card["card_id"]] = {card["count"].get<int>(), card["initial_count"].get<int>()};
        return counts;
    }

    // Plays the game into the followed Power.log and checks that the deck is
    // found in the first half and counted right at the end.
    void play_and_check(const PlayedGame& game, const PlayedDeck& deck) {
        append(power_log, game.first_half);
        ASSERT_TRUE(snapshot_until([](const Json& s) {
            return s["in_match"] == true && s["deck_name"].is_string();
        })) << "no snapshot named a deck; the last: "
            << (last_snapshot ? last_snapshot->dump() : "none") << "\nconsole: " << child->stdout_text();
        EXPECT_EQ((*last_snapshot)["deck_name"], deck.name);

        append(power_log, game.second_half);
        const auto expected = deck.expected_counts(game);
        auto counted = [&](const Json& s) { return s["in_match"] == true && deck_counts(s) == expected; };
        ASSERT_TRUE(snapshot_until(counted))
            << "the deck was never counted as expected; the last snapshot's deck: "
            << (last_snapshot ? (*last_snapshot)["player_deck"].dump() : "none");
        const Json& s = *last_snapshot;
        EXPECT_EQ(s["deck_name"], deck.name);
        // Every card of the deck is listed with its copies; those that never
        // show in the game are all still in the deck.
        const auto live = deck_counts(s);
        for (const auto& [card, n] : deck.copies) {
            ASSERT_TRUE(live.contains(card)) << card;
            EXPECT_EQ(live.at(card).second, static_cast<int>(n)) << card;
        }
        for (const std::string& card : deck.fillers)
            EXPECT_EQ(live.at(card).first, live.at(card).second) << card;
    }

    void finish() {
        child->close_input();
        EXPECT_EQ(child->wait_exit(), 0);
    }
};

std::string block(const std::string& time, const std::string& name, const std::string& id,
                  const std::string& code) {
    return "I " + time + " Finding Game With Deck:\nI " + time + " ### " + name + "\nI " + time +
           " # Deck ID: " + id + "\nI " + time + " " + code + "\nI " + time +
           " # To use this deck, copy it to your clipboard and create a new deck in Hearthstone\n";
}

// Decks.log sits beside the Power.log followed, here in the folder of a game
// running under Wine.
TEST_F(DeckProgram, DecksLogNamesTheDeckOfTheGame) {
    const char* file = "hstd-174258-ranked-standard-loss.power.log";
    PlayedGame game(file);
    PlayedDeck deck("Live Priest", game, read_text(fixture_log(file)));
    ChildOptions options = without_helper();
    use_wine_log_folder(options);
    start(options);
    // An earlier game's deck, the deck this game was queued with, and one
    // queued after this game began, which is not this game's.
    PlayedDeck other("Another Deck", game, "");
    const std::string earlier = shifted_time(game.start_time, -3 * 3600);
    write_text(
        decks_log,
        block(earlier, other.name, "11", other.code()) + "I " + earlier + " Deck Contents Received:\n" +
            block(shifted_time(game.start_time, -kSecondsBeforeTheGame), deck.name, "4242", deck.code()) +
            block(shifted_time(game.start_time, 600), other.name, "11", other.code()));
    play_and_check(game, deck);
    EXPECT_EQ(child->stdout_text().find("[DeckMatcher]"), std::string::npos)
        << "a deck from Decks.log is taken without a console line";
    finish();
}

TEST_F(DeckProgram, HelperActiveDeckWithoutDecksLog) {
    const char* file = "hstd-174258-casual-wild-win.power.log";
    PlayedGame game(file);
    PlayedDeck deck("Memory Paladin", game, read_text(fixture_log(file)));
    const fs::path memory = home.path() / "game-memory.json";
    write_game_memory(memory,
                      {{"reader", {{"attached", true}}},
                       {"memory",
                        {{"decks",
                          {{{"id", 7}, {"name", "Mage"}, {"hero", "HERO_08"}, {"cards", other_class_cards()}},
                           {{"id", 4242},
                            {"name", deck.name},
                            {"hero", deck.hero_card_id},
                            {"cards", deck.helper_cards()}}}},
                         {"selectedDeck", 4242}}}});
    ChildOptions o = headless_options(home.path());
    o.env["TARNWICK_SCANNER_HELPER"] = TARNWICK_SCANNER_BINARY;
    o.env["TARNWICK_GAME_MEMORY"] = memory.string();
    start(o);
    play_and_check(game, deck);
    EXPECT_NE(child->stdout_text().find("[DeckMatcher] Memory deck matched: 'Memory Paladin' with " +
                                        std::to_string(deck.copies.size()) + " cards\n"),
              std::string::npos)
        << child->stdout_text();
    finish();
}

TEST_F(DeckProgram, CollectionCacheDeckWithNeitherLogNorHelper) {
    const char* file = "enUS-134558-vs-ai-wild-win.power.log";
    PlayedGame game(file);
    PlayedDeck deck("Cached Hunter", game, read_text(fixture_log(file)));
    Json other_ids = Json::array({"CS2_029", "CS2_029"});
    const Json cache = {
        {"updated_at", 1700000000},
        {"cards", Json::array()},
        {"decks",
         {{{"id", "7"}, {"name", "Mage"}, {"card_ids", other_ids}, {"main_deck_card_ids", other_ids}},
          {{"id", "9"}, {"name", "Older file"}, {"card_ids", deck.main_deck_card_ids()}},
          {{"id", "4242"},
           {"name", deck.name},
           {"card_ids", deck.main_deck_card_ids()},
           {"main_deck_card_ids", deck.main_deck_card_ids()}}}}};
    write_text(data_dir / "collection_cache.json", cache.dump(2));
    start(without_helper());
    play_and_check(game, deck);
    EXPECT_NE(child->stdout_text().find("[DeckMatcher] Cache deck matched: 'Cached Hunter' with " +
                                        std::to_string(deck.copies.size()) + " cards\n"),
              std::string::npos)
        << child->stdout_text();
    EXPECT_EQ(read_text(data_dir / "collection_cache.json"), cache.dump(2)) << "the cache is only read";
    finish();
}

}  // namespace
}  // namespace tarnwick::testing
