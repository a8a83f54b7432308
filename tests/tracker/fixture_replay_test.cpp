// Real game logs replayed whole: each must give the players, classes, format,
// game type, turns and result that the game itself recorded (checked by hand
// against the logs and the replay XML files beside two of them).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "tracker/replay_support.hpp"
#include "tracker/test_cards.hpp"

namespace tarnwick::tracker {
namespace {

using testing::fixture_log;
using testing::read_text;
using testing::Replay;

// The class of a side's current hero (the HERO_ENTITY tag of the player's
// entity), read from the hero card id the way the game names its heroes
// (HERO_04... is a Paladin); any other hero card is given by its id.
std::string hero_class(const GameState& state, int32_t side) {
    static const char* kByNumber[] = {"",      "WARRIOR", "SHAMAN", "ROGUE",  "PALADIN",     "HUNTER",
                                      "DRUID", "WARLOCK", "MAGE",   "PRIEST", "DEMONHUNTER", "DEATHKNIGHT"};
    auto player = state.players.find(side);
    if (player == state.players.end()) return "no player";
    auto player_entity = state.entities.find(player->second.entity_id);
    if (player_entity == state.entities.end()) return "no player entity";
    auto hero_tag = player_entity->second.tags.find("HERO_ENTITY");
    if (hero_tag == player_entity->second.tags.end()) return "no HERO_ENTITY";
    auto hero = state.entities.find(hero_tag->second);
    if (hero == state.entities.end()) return "no hero";
    const std::string& card = hero->second.card_id;
    if (card.size() >= 7 && card.starts_with("HERO_")) {
        int number = (card[5] - '0') * 10 + (card[6] - '0');
        if (number >= 1 && number <= 11) return kByNumber[number];
    }
    return card;
}

struct Case {
    const char* file;
    int32_t local_player;
    const char* local_name;
    const char* opponent_name;
    const char* local_class;
    const char* opponent_class;
    const char* format;
    const char* game_type;
    int32_t turn;
    std::optional<std::string> result;
    bool mulligan_done;
    const char* record_local_class;
    const char* record_opponent_class;
    std::vector<MulliganRecordItem> mulligan;
};

TEST(FixtureReplay, EachRealLogGivesTheRecordedGame) {
    const Case cases[] = {
        {"hstd-174258-casual-wild-win.power.log",
         1,
         "ImaSugu#1183",
         "MrZacoou#11790",
         "PALADIN",
         "PRIEST",
         "FT_WILD",
         "GT_CASUAL",
         20,
         "WON",
         true,
         "PALADIN",
         "PRIEST",
         {{"LOE_011", true}, {"REV_952", true}, {"ULD_003", true}}},
        {"hstd-174258-ranked-standard-loss.power.log",
         1,
         "AndrewIsLive#1973",
         "NGDeathmark#1405",
         "PRIEST",
         "DEATHKNIGHT",
         "FT_STANDARD",
         "GT_RANKED",
         23,
         "CONCEDED",
         true,
         "PRIEST",
         "DEATHKNIGHT",
         {{"TSC_823", true}, {"TSC_052", true}, {"TSC_827", true}, {"REV_290", true}}},
        // The game header names the opponent "UNKNOWN HUMAN PLAYER"; the real
        // name comes from the chosen-list header. The local hero became the
        // Druid hero card AV_205 (Wildheart Guff) in turn 3.
        {"hstd-185749-ranked-wild-loss.power.log",
         2,
         "Eyeronic#11298",
         "Kaibu#11431",
         "AV_205",
         "WARLOCK",
         "FT_WILD",
         "GT_RANKED",
         10,
         "CONCEDED",
         true,
         "DRUID",
         "WARLOCK",
         {{"TSC_654", false}, {"CFM_308", false}, {"OG_283", false}, {"AV_205", true}}},
        // An old client without game header lines; the game ends in the mulligan.
        {"hstd-13740-concede-in-mulligan.power.log",
         2,
         "Epix",
         "Finland",
         "HUNTER",
         "PRIEST",
         "FT_UNKNOWN",
         "",
         1,
         "CONCEDED",
         false,
         "HUNTER",
         "PRIEST",
         {{"AT_108", true}, {"AT_063", true}, {"DS1_175", true}}},
        {"enUS-134558-vs-ai-wild-win.power.log",
         1,
         "Mark#23963",
         "The Innkeeper",
         "HUNTER",
         "WARRIOR",
         "FT_WILD",
         "GT_VS_AI",
         28,
         "WON",
         true,
         "HUNTER",
         "WARRIOR",
         // All four cards went back; the computer's player entity is created
         // with its mulligan already DONE, which must not end ours.
         {{"CORE_EX1_531", false},
          {"CORE_EX1_534", false},
          {"CORE_EX1_534", false},
          {"CORE_EX1_014", false}}},
    };
    testing::install_test_cards({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Replay replay;
        testing::replay_text(replay, read_text(fixture_log(c.file)));
        const GameState& s = replay.state;
        const int32_t other = c.local_player == 1 ? 2 : 1;
        EXPECT_EQ(s.local_player, c.local_player);
        EXPECT_EQ(s.local_player_name, c.local_name);
        ASSERT_TRUE(s.players.contains(c.local_player));
        ASSERT_TRUE(s.players.contains(other));
        EXPECT_EQ(s.players.at(c.local_player).name, c.local_name);
        EXPECT_EQ(s.players.at(other).name, c.opponent_name);
        EXPECT_EQ(hero_class(s, c.local_player), c.local_class);
        EXPECT_EQ(hero_class(s, other), c.opponent_class);
        EXPECT_EQ(s.format, c.format);
        EXPECT_EQ(s.game_type, c.game_type);
        EXPECT_EQ(s.turn, c.turn);
        EXPECT_EQ(s.result, c.result);
        EXPECT_FALSE(s.in_match);
        EXPECT_TRUE(s.match_finalized);
        EXPECT_EQ(s.mulligan_done, c.mulligan_done);

        // The finished match as the history will store it.
        ASSERT_TRUE(s.pending_match.has_value());
        const MatchRecord& record = *s.pending_match;
        EXPECT_EQ(record.result, *c.result);
        EXPECT_EQ(record.format, c.format);
        EXPECT_EQ(record.match_type, c.game_type);
        EXPECT_EQ(record.turns, static_cast<uint32_t>(c.turn));
        EXPECT_EQ(record.player_class, c.record_local_class);
        EXPECT_EQ(record.opponent_class, c.record_opponent_class);
        EXPECT_EQ(record.mulligan_cards, c.mulligan);
    }
}

// The final zone, controller and card of every entity, and the whose-turn
// and mana tags of both players, as the replay XML beside a log records
// them (the XML names tags by number and uses the game's zone numbers,
// where REMOVEDFROMGAME is 5 and SECRET 7).
struct XmlEntity {
    std::string card_id;
    std::map<int, int32_t> tags;
};

std::string xml_attribute(const std::string& line, const std::string& name) {
    std::string key = " " + name + "=\"";
    std::size_t at = line.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    return line.substr(at, line.find('"', at) - at);
}

std::map<int32_t, XmlEntity> read_replay_xml(const std::string& text) {
    std::map<int32_t, XmlEntity> entities;
    int32_t current = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        std::size_t open = line.find('<');
        if (open == std::string::npos) continue;
        std::string element = line.substr(open + 1, line.find_first_of(" >/", open) - open - 1);
        if (element == "FullEntity" || element == "Player" || element == "GameEntity") {
            current = std::stoi(xml_attribute(line, "id"));
            if (std::string card = xml_attribute(line, "cardID"); !card.empty())
                entities[current].card_id = card;
        } else if (element == "ShowEntity") {
            current = std::stoi(xml_attribute(line, "entity"));
            if (std::string card = xml_attribute(line, "cardID"); !card.empty())
                entities[current].card_id = card;
        } else if (element == "Tag") {
            entities[current].tags[std::stoi(xml_attribute(line, "tag"))] =
                std::stoi(xml_attribute(line, "value"));
        } else if (element == "TagChange") {
            entities[std::stoi(xml_attribute(line, "entity"))].tags[std::stoi(xml_attribute(line, "tag"))] =
                std::stoi(xml_attribute(line, "value"));
        } else if (element == "HideEntity") {
            entities[std::stoi(xml_attribute(line, "entity"))].tags[49] =
                std::stoi(xml_attribute(line, "zone"));
        }
    }
    return entities;
}

TEST(FixtureReplay, FinalEntitiesMatchTheReplayXml) {
    constexpr int kZone = 49, kController = 50, kCurrentPlayer = 23, kResourcesUsed = 25, kResources = 26,
                  kPlayState = 17;
    testing::install_test_cards({});
    struct Replayed {
        const char* name;
        std::size_t dead_minions;  // minions moved from PLAY to GRAVEYARD, counted in the XML
    };
    for (const auto& [name, dead_minions] :
         {Replayed{"hstd-174258-casual-wild-win", 20}, Replayed{"hstd-174258-ranked-standard-loss", 27}}) {
        SCOPED_TRACE(name);
        Replay replay;
        testing::replay_text(replay, read_text(fixture_log(std::string(name) + ".power.log")));
        const auto xml =
            read_replay_xml(read_text(fixture_log(std::string(name) + ".reference.hsreplay.xml")));
        int compared_zones = 0;
        for (const auto& [id, expected] : xml) {
            // The game entity's opening tag lines follow no entity header the
            // parser reads, so its creation tags are not kept.
            if (id == 1) continue;
            SCOPED_TRACE("entity " + std::to_string(id));
            auto found = replay.state.entities.find(id);
            ASSERT_NE(found, replay.state.entities.end());
            const Entity& entity = found->second;
            if (!expected.card_id.empty()) {
                EXPECT_EQ(entity.card_id, expected.card_id);
            }
            if (auto zone = expected.tags.find(kZone); zone != expected.tags.end()) {
                int32_t ours = zone->second == 5 ? 7 : zone->second == 7 ? 5 : zone->second;
                auto tag = entity.tags.find("ZONE");
                EXPECT_EQ(tag == entity.tags.end() ? -1 : tag->second, ours);
                ++compared_zones;
            }
            if (auto controller = expected.tags.find(kController); controller != expected.tags.end()) {
                EXPECT_EQ(entity.controller, controller->second);
            }
        }
        EXPECT_GT(compared_zones, 100);
        EXPECT_EQ(replay.state.dead_minions.size(), dead_minions);
        EXPECT_TRUE(replay.state.discarded_minions.empty());
        // Tags the log writes against the players' names.
        for (int32_t player_entity : {2, 3}) {
            SCOPED_TRACE("player entity " + std::to_string(player_entity));
            const auto& expected = xml.at(player_entity).tags;
            const auto& ours = replay.state.entities.at(player_entity).tags;
            auto tag = [&ours](const char* tag_name) {
                auto found = ours.find(tag_name);
                return found == ours.end() ? -1 : found->second;
            };
            EXPECT_EQ(tag("CURRENT_PLAYER"), expected.at(kCurrentPlayer));
            EXPECT_EQ(tag("RESOURCES"), expected.at(kResources));
            EXPECT_EQ(tag("RESOURCES_USED"), expected.at(kResourcesUsed));
            EXPECT_EQ(tag("PLAYSTATE"), expected.at(kPlayState));
        }
    }
}

// A log that joins a game in the middle holds only task-list lines: they
// start no game and only reveal cards.
TEST(FixtureReplay, ReconnectLogOfTaskListLinesStartsNoGame) {
    testing::install_test_cards({});
    Replay replay;
    testing::replay_text(replay, read_text(fixture_log("hstd-reconnect-midgame.power.log")));
    const GameState& s = replay.state;
    EXPECT_EQ(replay.changed_lines, 0);
    EXPECT_EQ(s.match_generation, 0u);
    EXPECT_FALSE(s.in_match);
    EXPECT_FALSE(s.result.has_value());
    EXPECT_TRUE(s.players.empty());
    EXPECT_FALSE(s.entities.empty());
    for (const auto& [id, entity] : s.entities) EXPECT_FALSE(entity.card_id.empty()) << id;
}

}  // namespace
}  // namespace tarnwick::tracker
