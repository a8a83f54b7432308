// The rules of the line parser in their order, on lines shaped like the
// game's own ("D <time> GameState.DebugPrintPower() - <payload>").
#include "tracker/parser/parser.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tracker/matches/finalize.hpp"
#include "tracker/snapshot/builder.hpp"
#include "tracker/test_cards.hpp"

namespace tarnwick::tracker {
namespace {

std::string power(const std::string& payload) {
    return "D 12:34:56.7654321 GameState.DebugPrintPower() - " + payload;
}
std::string game(const std::string& payload) {
    return "D 12:34:56.7654321 GameState.DebugPrintGame() - " + payload;
}
std::string choices(const std::string& payload) {
    return "D 12:34:56.7654321 GameState.DebugPrintEntityChoices() - " + payload;
}
std::string chosen(const std::string& payload) {
    return "D 12:34:56.7654321 GameState.DebugPrintEntitiesChosen() - " + payload;
}
std::string send(const std::string& payload) {
    return "D 12:34:56.7654321 GameState.SendChoices() - " + payload;
}
std::string task(const std::string& payload) {
    return "D 12:34:56.7654321 PowerTaskList.DebugPrintPower() - " + payload;
}

class ParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::install_test_cards({
            {"CS2_029", "火球术", "Fireball", 4, "Free", "SPELL"},
            {"CS2_182", "冰风雪人", "Chillwind Yeti", 4, "Free", "MINION"},
            {"CAP_805", "存储器", "Holder", 3, "Rare", "SPELL"},
            {"CAP_805t", "存储物", "Held", 0, "Common", "SPELL"},
        });
        set_match_closer(finalize_match);
    }

    bool feed(const std::string& line) { return parse_line(parser, line, state) == Effect::SnapshotDue; }
    void feed_all(const std::vector<std::string>& lines) {
        for (const auto& line : lines) feed(line);
    }
    void start_game() { ASSERT_TRUE(feed(power("CREATE_GAME"))); }

    PowerParser parser;
    GameState state = new_game_state();
};

// Payloads that several rules could take: the first rule in order wins, and a
// rule that cannot use the line lets it fall through to the next.
TEST(ParserRuleOrder, TheFirstApplicableRuleTakesTheLine) {
    struct Case {
        std::string payload;
        bool returns;
        std::optional<int32_t> pending;  // pending entity afterwards (4 before)
        uint64_t games;                  // match_generation afterwards (1 before)
        std::size_t blocks;              // open blocks afterwards (0 before)
        std::string game_type;
        std::string player_one;  // name of player 1 afterwards
    };
    const Case cases[] = {
        {"CREATE_GAME BLOCK_START BlockType=POWER Entity=5", true, std::nullopt, 2, 0, "", ""},
        {"BLOCK_START BlockType=TRIGGER Entity=5 GameType=GT_X", false, std::nullopt, 1, 1, "", ""},
        {"GameType=GT_RANKED PlayerID=1, PlayerName=Me", false, 4, 1, 0, "GT_RANKED", ""},
        // An empty setting value falls through to the player-name rule.
        {"PlayerID=1, PlayerName=Me GameType=", false, 4, 1, 0, "", "Me GameType="},
        {"PlayerID=1, PlayerName=Me Entities[0]=[id=7 player=1]", false, 4, 1, 0, "",
         "Me Entities[0]=[id=7 player=1]"},
        {"PlayerID=x, PlayerName=Me Player EntityID=9 PlayerID=1", false, 9, 1, 0, "", ""},
        {"Entities[0]=[id=7 player=1] Player EntityID=9 PlayerID=1", false, 4, 1, 0, "", ""},
        {"Player EntityID=9 FULL_ENTITY - Creating ID=5 CardID=", false, 9, 1, 0, "", ""},
        {"FULL_ENTITY - Creating ID=5 Player EntityID=9", false, 5, 1, 0, "", ""},
        {"FULL_ENTITY - Creating ID=x SHOW_ENTITY - Updating Entity=7 CardID=", false, 7, 1, 0, "", ""},
        {"SHOW_ENTITY - Updating Entity=x TAG_CHANGE Entity=5 tag=ZONE value=HAND", false, 4, 1, 0, "", ""},
        {"tag=ZONE value=HAND TAG_CHANGE Entity=5 tag=ZONE value=PLAY", false, 4, 1, 0, "", ""},
        // A tag line without "value=" falls through, here to the block end.
        {"tag=ZONE BLOCK_END", false, std::nullopt, 1, 0, "", ""},
        {"TAG_CHANGE Entity=5 tag=ZONE value=HAND BLOCK_END", true, std::nullopt, 1, 0, "", ""},
        {"HIDE_ENTITY - Entity=5 tag=ZONE value=DECK BLOCK_END", true, std::nullopt, 1, 0, "", ""},
        {"whatever BLOCK_END", false, std::nullopt, 1, 0, "", ""},
        {"Count=12", false, 4, 1, 0, "", ""},
    };
    testing::install_test_cards({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        PowerParser parser;
        GameState state = new_game_state();
        parse_line(parser, power("CREATE_GAME"), state);
        parser.pending_entity = 4;
        EXPECT_EQ(parse_line(parser, power(c.payload), state) == Effect::SnapshotDue, c.returns);
        EXPECT_EQ(parser.pending_entity, c.pending);
        EXPECT_EQ(state.match_generation, c.games);
        EXPECT_EQ(parser.block_stack.size(), c.blocks);
        EXPECT_EQ(state.game_type, c.game_type);
        EXPECT_EQ(state.players.contains(1) ? state.players.at(1).name : "", c.player_one);
    }
}

TEST_F(ParserTest, EmptyAndUnknownLinesChangeOnlyTheTime) {
    EXPECT_FALSE(feed(""));
    EXPECT_FALSE(feed(" \t\r\n"));
    EXPECT_TRUE(state.last_log_time.empty());
    parser.pending_entity = 7;
    parser.current_choice = 3;
    EXPECT_FALSE(feed("D 01:02:03.4 GameState.DebugPrintPowerList() - Count=12\r\n"));
    EXPECT_EQ(state.last_log_time, "01:02:03");
    EXPECT_EQ(parser.pending_entity, 7);
    EXPECT_EQ(parser.current_choice, 3);
    EXPECT_FALSE(state.in_match);
    // A cut inside a multi-byte character keeps the earlier time.
    EXPECT_FALSE(feed("D 11:22:3\xE4\xB8\xAD rest of it"));
    EXPECT_EQ(state.last_log_time, "01:02:03");
    // No colons where the stamp has them: not a time.
    EXPECT_FALSE(feed("D 1122334455 something"));
    EXPECT_EQ(state.last_log_time, "01:02:03");
}

TEST_F(ParserTest, CreateGameStartsAGameAndResetsTheParser) {
    parser.pending_entity = 4;
    parser.current_choice = 1;
    parser.choice_owners[1] = {"Someone", 1};
    parser.block_stack.push_back({});
    state.log_path = "/logs/Power.log";
    EXPECT_TRUE(feed("D 12:34:56.7 GameState.DebugPrintPower() - CREATE_GAME\r\n"));
    EXPECT_TRUE(state.in_match);
    EXPECT_EQ(state.match_generation, 1u);
    EXPECT_EQ(state.turn, 1);
    EXPECT_TRUE(state.last_log_time.empty());
    EXPECT_EQ(state.game_start_time, "12:34:56.7");
    EXPECT_EQ(state.log_path, "/logs/Power.log");
    EXPECT_TRUE(parser.block_stack.empty());
    EXPECT_FALSE(parser.pending_entity.has_value());
    EXPECT_FALSE(parser.current_choice.has_value());
    EXPECT_TRUE(parser.choice_owners.empty());
    feed(power("tag=ZONE value=HAND"));
    EXPECT_EQ(state.last_log_time, "12:34:56");
}

TEST_F(ParserTest, TaskListLinesStartNoGameAndOnlyRevealHiddenCards) {
    EXPECT_FALSE(feed(task("CREATE_GAME")));
    EXPECT_FALSE(state.in_match);
    EXPECT_EQ(state.match_generation, 0u);
    EXPECT_TRUE(state.last_log_time.empty());

    start_game();
    parser.pending_entity = 9;
    EXPECT_FALSE(feed(task("SHOW_ENTITY - Updating Entity=33 CardID=CS2_029")));
    EXPECT_EQ(state.entities.at(33).card_id, "CS2_029");
    EXPECT_EQ(state.card_names.at("CS2_029"), "火球术");
    EXPECT_EQ(parser.pending_entity, 9);
    EXPECT_FALSE(feed(task("SHOW_ENTITY - Updating Entity=33 CardID=CS2_182")));
    EXPECT_EQ(state.entities.at(33).card_id, "CS2_029");
    EXPECT_FALSE(feed(task("TAG_CHANGE Entity=33 tag=ZONE value=HAND")));
    EXPECT_TRUE(state.entities.at(33).zone.empty());
}

TEST_F(ParserTest, GameSettingsAndPlayerNames) {
    start_game();
    EXPECT_FALSE(feed(game("GameType=GT_RANKED")));
    EXPECT_FALSE(feed(game("FormatType=FT_STANDARD\r")));
    EXPECT_FALSE(feed(game("PlayerRank=  Gold 5 ")));
    EXPECT_FALSE(feed(game("OpponentRank=Legend 12")));
    EXPECT_EQ(state.game_type, "GT_RANKED");
    EXPECT_EQ(state.format, "FT_STANDARD");
    EXPECT_EQ(state.player_rank, "Gold 5");
    EXPECT_EQ(state.opponent_rank, "Legend 12");
    // An empty value stores nothing and leaves the rank as it was.
    EXPECT_FALSE(feed(game("PlayerRank=   ")));
    EXPECT_EQ(state.player_rank, "Gold 5");

    EXPECT_FALSE(feed(game("PlayerID=1, PlayerName=ImaSugu#1183")));
    EXPECT_FALSE(feed(game("PlayerID=2, PlayerName=UNKNOWN HUMAN PLAYER")));
    EXPECT_EQ(state.players.at(1).name, "ImaSugu#1183");
    EXPECT_EQ(state.players.at(2).player_id, 2);
    EXPECT_TRUE(state.players.at(2).name.empty());
    // "PlayerName=" before "PlayerID=" is no player-name line.
    EXPECT_FALSE(feed(game("PlayerName=Other PlayerID=2")));
    EXPECT_TRUE(state.players.at(2).name.empty());
}

TEST_F(ParserTest, PlayerEntityLineRoutesTheFollowingTags) {
    start_game();
    EXPECT_FALSE(feed(power("    Player EntityID=2 PlayerID=1 GameAccountId=[hi=1 lo=2]")));
    EXPECT_EQ(parser.pending_entity, 2);
    EXPECT_EQ(state.players.at(1).entity_id, 2);
    EXPECT_EQ(state.players.at(1).player_id, 1);
    feed(power("        tag=CONTROLLER value=1"));
    feed(power("        tag=MAXRESOURCES value=10"));
    EXPECT_EQ(state.entities.at(2).controller, 1);
    EXPECT_EQ(state.entities.at(2).tags.at("MAXRESOURCES"), 10);

    // Without a space after the EntityID value the line is ignored.
    parser.pending_entity.reset();
    EXPECT_FALSE(feed(power("Player EntityID=3")));
    EXPECT_FALSE(parser.pending_entity.has_value());
}

TEST_F(ParserTest, EntityCreationRevealAndTagLines) {
    start_game();
    // No pending entity: the tag line is dropped.
    EXPECT_FALSE(feed(power("    tag=ZONE value=HAND")));
    EXPECT_TRUE(state.entities.empty());

    EXPECT_FALSE(feed(power("FULL_ENTITY - Creating ID=4 CardID=")));
    EXPECT_FALSE(feed(power("    tag=ZONE value=HAND")));
    EXPECT_EQ(state.entities.at(4).zone, "HAND");
    EXPECT_EQ(state.entities.at(4).tags.at("ZONE"), 3);
    EXPECT_TRUE(state.entities.at(4).card_id.empty());

    EXPECT_FALSE(feed(power("FULL_ENTITY - Creating ID=5 CardID=CS2_182")));
    EXPECT_EQ(state.entities.at(5).card_id, "CS2_182");
    EXPECT_EQ(state.card_costs.at("CS2_182"), 4);

    feed(
        power("SHOW_ENTITY - Updating Entity=[entityName=UNKNOWN ENTITY [cardType=INVALID] id=33 zone=DECK "
              "zonePos=0 cardId= player=2] CardID=CS2_029"));
    EXPECT_EQ(parser.pending_entity, 33);
    EXPECT_EQ(state.entities.at(33).card_id, "CS2_029");
    // A SHOW_ENTITY reveals even over a known card.
    EXPECT_FALSE(feed(power("SHOW_ENTITY - Updating Entity=33 CardID=CS2_182")));
    EXPECT_EQ(state.entities.at(33).card_id, "CS2_182");
    EXPECT_FALSE(feed(power("CHANGE_ENTITY - Updating Entity=33 CardID=CS2_029")));
    EXPECT_EQ(state.entities.at(33).card_id, "CS2_029");
    // Extra words after a tag value: the first token is the value.
    feed(power("    tag=ATK value=3 DEF CHANGE"));
    EXPECT_EQ(state.entities.at(33).tags.at("ATK"), 3);
}

TEST_F(ParserTest, TagChangesOnEntitiesAndTheGameEntity) {
    start_game();
    parser.pending_entity = 4;
    EXPECT_TRUE(
        feed(power("TAG_CHANGE Entity=[entityName=Fireball id=12 zone=HAND zonePos=3 cardId=CS2_029 "
                   "player=2] tag=ZONE value=PLAY ")));
    EXPECT_FALSE(parser.pending_entity.has_value());
    const Entity& fireball = state.entities.at(12);
    EXPECT_EQ(fireball.card_id, "CS2_029");
    EXPECT_EQ(fireball.name, "Fireball");
    EXPECT_EQ(fireball.controller, 2);
    EXPECT_EQ(fireball.zone, "PLAY");

    EXPECT_TRUE(feed(power("TAG_CHANGE Entity=GameEntity tag=TURN value=5 ")));
    EXPECT_EQ(state.turn, 5);
    EXPECT_TRUE(feed(power("TAG_CHANGE Entity=12 tag=TURN value=9")));
    EXPECT_EQ(state.turn, 5);
    EXPECT_EQ(state.entities.at(12).tags.at("TURN"), 9);

    EXPECT_TRUE(feed(power("TAG_CHANGE Entity=GameEntity tag=STATE value=COMPLETE")));
    EXPECT_FALSE(state.in_match);
    EXPECT_FALSE(state.match_finalized);  // no result: no record

    // A bracketed reference whose id is no number reads as a named player
    // line with a name beginning "[": it only clears the pending entity.
    parser.pending_entity = 4;
    EXPECT_FALSE(feed(power("TAG_CHANGE Entity=[entityName=X id=abc] tag=ZONE value=PLAY")));
    EXPECT_FALSE(parser.pending_entity.has_value());
    EXPECT_FALSE(feed(power("TAG_CHANGE Entity=12 tag=ZONE")));
}

TEST_F(ParserTest, GameEndsOnFinalGameoverAndFixesTheResultOnce) {
    start_game();
    feed_all({game("PlayerID=1, PlayerName=Me#1"), game("PlayerID=2, PlayerName=You#2"),
              power("Player EntityID=2 PlayerID=1 GameAccountId=[hi=1 lo=2]"),
              power("    tag=CONTROLLER value=1"),
              power("Player EntityID=3 PlayerID=2 GameAccountId=[hi=1 lo=3]"),
              power("    tag=CONTROLLER value=2")});
    set_local_player(state, 1);
    EXPECT_EQ(state.local_player_name, "Me#1");
    EXPECT_TRUE(feed(power("TAG_CHANGE Entity=You#2 tag=PLAYSTATE value=CONCEDED")));
    EXPECT_EQ(state.result, "WON");
    EXPECT_TRUE(state.match_finalized);
    feed(power("TAG_CHANGE Entity=Me#1 tag=PLAYSTATE value=LOST"));
    EXPECT_EQ(state.result, "WON");
    EXPECT_TRUE(state.in_match);
    EXPECT_TRUE(feed(power("TAG_CHANGE Entity=GameEntity tag=STEP value=FINAL_GAMEOVER")));
    EXPECT_FALSE(state.in_match);
}

TEST_F(ParserTest, NamedPlayerTagsReachThatPlayersEntity) {
    start_game();
    feed_all({power("Player EntityID=2 PlayerID=1 GameAccountId=[hi=1 lo=2]"),
              power("    tag=CONTROLLER value=1"), power("    tag=CARDTYPE value=PLAYER"),
              power("Player EntityID=3 PlayerID=2 GameAccountId=[hi=1 lo=3]"),
              power("    tag=CONTROLLER value=2"), game("PlayerID=1, PlayerName=Me#1"),
              game("PlayerID=2, PlayerName=You#2")});
    set_local_player(state, 1);

    EXPECT_TRUE(feed(power("TAG_CHANGE Entity=Me#1 tag=RESOURCES value=3 ")));
    EXPECT_TRUE(feed(power("TAG_CHANGE Entity=Me#1 tag=RESOURCES_USED value=2 ")));
    EXPECT_TRUE(feed(power("TAG_CHANGE Entity=You#2 tag=TEMP_RESOURCES value=1 ")));
    EXPECT_EQ(state.entities.at(2).tags.at("RESOURCES"), 3);
    EXPECT_EQ(state.entities.at(2).tags.at("RESOURCES_USED"), 2);
    EXPECT_EQ(state.entities.at(3).tags.at("TEMP_RESOURCES"), 1);

    // Whose turn it is follows CURRENT_PLAYER on the player entities.
    feed(power("TAG_CHANGE Entity=Me#1 tag=CURRENT_PLAYER value=0"));
    feed(power("TAG_CHANGE Entity=You#2 tag=CURRENT_PLAYER value=1"));
    EXPECT_FALSE(state.is_player_turn);
    feed(power("TAG_CHANGE Entity=You#2 tag=CURRENT_PLAYER value=0"));
    feed(power("TAG_CHANGE Entity=Me#1 tag=CURRENT_PLAYER value=1"));
    EXPECT_TRUE(state.is_player_turn);

    // A player's own TURN count is not the game's turn.
    feed(power("TAG_CHANGE Entity=GameEntity tag=TURN value=7"));
    feed(power("TAG_CHANGE Entity=Me#1 tag=TURN value=4"));
    EXPECT_EQ(state.turn, 7);
    EXPECT_EQ(state.entities.at(2).tags.at("TURN"), 4);

    // The placeholder reaches no entity and changes nothing.
    EXPECT_FALSE(feed(power("TAG_CHANGE Entity=UNKNOWN HUMAN PLAYER tag=RESOURCES value=9")));
    EXPECT_EQ(state.entities.at(3).tags.count("RESOURCES"), 0u);
}

TEST_F(ParserTest, LocalNameLearnedByEliminationAndFromTheChosenHeader) {
    start_game();
    feed_all(
        {power("Player EntityID=2 PlayerID=1 GameAccountId=[hi=1 lo=2]"), power("    tag=CONTROLLER value=1"),
         power("Player EntityID=3 PlayerID=2 GameAccountId=[hi=1 lo=3]"), power("    tag=CONTROLLER value=2"),
         game("PlayerID=1, PlayerName=UNKNOWN HUMAN PLAYER"), game("PlayerID=2, PlayerName=Rival#2")});
    set_local_player(state, 1);
    EXPECT_TRUE(state.local_player_name.empty());
    // The opponent's name is known, so another real name is the local player's.
    EXPECT_TRUE(feed(power("TAG_CHANGE Entity=Hero#1 tag=PLAYSTATE value=WON")));
    EXPECT_EQ(state.local_player_name, "Hero#1");
    EXPECT_EQ(state.players.at(1).name, "Hero#1");
    EXPECT_EQ(state.result, "WON");
    EXPECT_EQ(state.entities.at(2).tags.at("PLAYSTATE"), 4);

    // A chosen-list header names the player of an owned choice.
    PowerParser other_parser;
    GameState other = new_game_state();
    for (const std::string& line :
         {power("CREATE_GAME"), game("PlayerID=1, PlayerName=UNKNOWN HUMAN PLAYER"),
          game("PlayerID=2, PlayerName=Me#2"),
          choices("id=1 Player=UNKNOWN HUMAN PLAYER TaskList= ChoiceType=MULLIGAN CountMin=0 CountMax=3"),
          choices(
              "  Entities[0]=[entityName=UNKNOWN ENTITY [cardType=INVALID] id=21 zone=DECK zonePos=0 cardId= "
              "player=1]"),
          chosen("id=1 Player=Opponent#1 EntitiesCount=0")}) {
        parse_line(other_parser, line, other);
    }
    EXPECT_EQ(other.players.at(1).name, "Opponent#1");
    EXPECT_EQ(other.players.at(2).name, "Me#2");
}

TEST_F(ParserTest, HideEntityAppliesItsZone) {
    start_game();
    feed(power("FULL_ENTITY - Creating ID=30 CardID=CS2_182"));
    feed(power("    tag=CONTROLLER value=1"));
    feed(power("    tag=ZONE value=HAND"));
    parser.pending_entity = 30;
    EXPECT_TRUE(
        feed(power("    HIDE_ENTITY - Entity=[entityName=Chillwind Yeti id=30 zone=HAND zonePos=1 "
                   "cardId=CS2_182 player=1] tag=ZONE value=DECK")));
    EXPECT_EQ(state.entities.at(30).zone, "DECK");
    EXPECT_FALSE(parser.pending_entity.has_value());
    EXPECT_TRUE(feed(power("HIDE_ENTITY - Entity=30 tag=ZONE value=HAND")));
    EXPECT_EQ(state.entities.at(30).zone, "HAND");
}

TEST_F(ParserTest, BlocksAndCap805StoredMinions) {
    start_game();
    EXPECT_FALSE(feed(power("BLOCK_END")));
    EXPECT_TRUE(state.recording_starting_deck);

    // Three minions in play, one dormant, captured in controller, position, id order.
    struct Minion {
        int32_t id, controller, position;
        const char* card;
    };
    for (const Minion& m : {Minion{50, 2, 2, "M_B"}, Minion{51, 2, 1, "M_A"}, Minion{52, 1, 1, "M_C"},
                            Minion{53, 2, 3, "M_D"}}) {
        feed(power("FULL_ENTITY - Creating ID=" + std::to_string(m.id) + " CardID=" + m.card));
        feed(power("    tag=CONTROLLER value=" + std::to_string(m.controller)));
        feed(power("    tag=CARDTYPE value=MINION"));
        feed(power("    tag=ZONE_POSITION value=" + std::to_string(m.position)));
        feed(power("    tag=ZONE value=PLAY"));
    }
    feed(power("TAG_CHANGE Entity=53 tag=DORMANT value=1"));
    feed(power("FULL_ENTITY - Creating ID=60 CardID=CAP_805"));
    feed(power("    tag=CONTROLLER value=1"));
    EXPECT_FALSE(
        feed(power("BLOCK_START BlockType=POWER Entity=[entityName=Holder id=60 zone=PLAY zonePos=0 "
                   "cardId=CAP_805 player=1] EffectCardId= EffectIndex=0 Target=0 SubOption=-1 ")));
    EXPECT_FALSE(state.recording_starting_deck);
    ASSERT_EQ(parser.block_stack.size(), 1u);
    EXPECT_EQ(parser.block_stack[0].source_entity, 60);
    EXPECT_TRUE(parser.block_stack[0].is_power_block);
    EXPECT_EQ(parser.block_stack[0].stored_minions,
              (std::vector<StoredMinion>{{1, "M_C"}, {2, "M_A"}, {2, "M_B"}}));

    // The opponent's token with no set-aside minion takes the captured board.
    feed(power("FULL_ENTITY - Creating ID=61 CardID=CAP_805t"));
    feed(power("    tag=CONTROLLER value=2"));
    feed(power("    tag=CREATOR value=60"));
    EXPECT_EQ(parser.block_stack[0].created_ids, (std::vector<int32_t>{61}));
    set_local_player(state, 1);
    EXPECT_TRUE(feed(power("BLOCK_END")));
    EXPECT_EQ(state.entities.at(61).stored_cards, (std::vector<std::string>{"M_A", "M_B"}));
    EXPECT_TRUE(parser.block_stack.empty());

    // A POWER block of another card stores nothing but is still a POWER block.
    feed(power("BLOCK_START BlockType=POWER Entity=52 EffectCardId= EffectIndex=0 Target=0"));
    EXPECT_TRUE(parser.block_stack[0].is_power_block);
    EXPECT_TRUE(parser.block_stack[0].stored_minions.empty());
    EXPECT_FALSE(feed(power("BLOCK_END")));
    feed(power("BLOCK_START BlockType=TRIGGER Entity=GameEntity EffectCardId= EffectIndex=-1 Target=0"));
    EXPECT_EQ(parser.block_stack[0].source_entity, 0);
    EXPECT_FALSE(parser.block_stack[0].is_power_block);
}

TEST_F(ParserTest, Cap805TokensStoreSetAsideMinionsAndPassThemToCopies) {
    start_game();
    set_local_player(state, 1);
    auto create = [this](int32_t id, const char* card, int32_t controller, const char* type, const char* zone,
                         int32_t creator) {
        feed(power("FULL_ENTITY - Creating ID=" + std::to_string(id) + " CardID=" + card));
        feed(power("    tag=CONTROLLER value=" + std::to_string(controller)));
        if (type[0] != 0) feed(power(std::string("    tag=CARDTYPE value=") + type));
        feed(power(std::string("    tag=ZONE value=") + zone));
        feed(power("    tag=CREATOR value=" + std::to_string(creator)));
    };
    create(70, "CAP_805", 1, "SPELL", "PLAY", 0);
    feed(power("BLOCK_START BlockType=POWER Entity=70 EffectCardId= EffectIndex=0 Target=0 SubOption=-1 "));
    create(71, "CAP_805t", 1, "", "SETASIDE", 70);
    create(72, "M_1", 1, "MINION", "SETASIDE", 70);
    create(73, "M_2", 1, "MINION", "SETASIDE", 70);
    create(74, "M_3", 1, "MINION", "SETASIDE", 70);
    create(75, "M_4", 2, "MINION", "SETASIDE", 70);  // the other side's: not held by this token
    // A holder of no known controller receives nothing.
    create(76, "CAP_805t", 0, "", "SETASIDE", 70);
    EXPECT_TRUE(feed(power("BLOCK_END")));
    EXPECT_EQ(state.entities.at(71).stored_cards, (std::vector<std::string>{"M_1", "M_2", "M_3"}));
    EXPECT_FALSE(state.entities.at(76).stored_cards.has_value());

    // A copy of a copy receives the list; a copy that holds one keeps it.
    feed(power("FULL_ENTITY - Creating ID=80 CardID=CAP_805t"));
    feed(power("    tag=COPIED_FROM_ENTITY_ID value=71"));
    EXPECT_EQ(state.entities.at(80).stored_cards, state.entities.at(71).stored_cards);
    entity_mut(state, 81).tags["COPIED_FROM_ENTITY_ID"] = 80;
    entity_mut(state, 82).stored_cards = std::vector<std::string>{"KEEP"};
    state.entities.at(82).tags["COPIED_FROM_ENTITY_ID"] = 80;
    state.entities.at(82).card_id = "CAP_805t";
    feed(power("SHOW_ENTITY - Updating Entity=81 CardID=CAP_805t"));
    EXPECT_EQ(state.entities.at(81).stored_cards, state.entities.at(71).stored_cards);
    EXPECT_EQ(state.entities.at(82).stored_cards, (std::vector<std::string>{"KEEP"}));
    // Revealed as another card, a token holds nothing.
    feed(power("SHOW_ENTITY - Updating Entity=81 CardID=CS2_182"));
    EXPECT_FALSE(state.entities.at(81).stored_cards.has_value());

    // A hidden set-aside minion: the token gets nothing at this block end.
    feed(power("BLOCK_START BlockType=POWER Entity=70 EffectCardId= EffectIndex=0 Target=0 SubOption=-1 "));
    create(90, "CAP_805t", 1, "", "SETASIDE", 70);
    create(91, "", 1, "MINION", "SETASIDE", 70);
    EXPECT_FALSE(feed(power("BLOCK_END")));
    EXPECT_FALSE(state.entities.at(90).stored_cards.has_value());
}

TEST_F(ParserTest, MulliganChoiceLinesFindTheLocalPlayerAndTheKeptCards) {
    start_game();
    feed_all({
        power("FULL_ENTITY - Creating ID=4 CardID="),
        power("    tag=ZONE value=DECK"),
        choices("id=1 Player=Me#1 TaskList=5 ChoiceType=MULLIGAN CountMin=0 CountMax=3"),
        choices("  Source=GameEntity"),
        choices(
            "  Entities[0]=[entityName=UNKNOWN ENTITY [cardType=INVALID] id=4 zone=DECK zonePos=0 cardId= "
            "player=1]"),
        choices("  Entities[1]=[entityName=Fireball id=31 zone=HAND zonePos=2 cardId=CS2_029 player=1]"),
        choices("  Entities[2]=[entityName=The Coin id=68 zone=HAND zonePos=3 cardId=GAME_005 player=1]"),
        choices("id=2 Player=You#2 TaskList=6 ChoiceType=MULLIGAN CountMin=0 CountMax=5"),
        choices(
            "  Entities[0]=[entityName=UNKNOWN ENTITY [cardType=INVALID] id=62 zone=DECK zonePos=0 cardId= "
            "player=2]"),
    });
    EXPECT_EQ(parser.current_choice, 2);
    EXPECT_EQ(parser.choice_owners.at(1).player_name, "Me#1");
    EXPECT_EQ(parser.choice_owners.at(1).player_id, 1);
    EXPECT_EQ(state.players.at(1).name, "Me#1");
    EXPECT_EQ(state.players.at(2).name, "You#2");
    EXPECT_EQ(state.pending_hands.at(1), (std::vector<int32_t>{4, 31}));
    EXPECT_EQ(state.local_player, 0);

    EXPECT_FALSE(feed(send("id=1 ChoiceType=MULLIGAN")));
    EXPECT_TRUE(state.mulligan_choice_seen);
    EXPECT_EQ(state.local_player, 1);
    EXPECT_EQ(state.local_player_name, "Me#1");
    EXPECT_EQ(state.starting_hand, (std::vector<int32_t>{4, 31}));
    feed(send(
        "  m_chosenEntities[0]=[entityName=Fireball id=31 zone=HAND zonePos=2 cardId=CS2_029 player=1]"));
    feed(chosen("id=1 Player=Me#1 EntitiesCount=1"));
    feed(chosen("  Entities[0]=[entityName=Fireball id=31 zone=HAND zonePos=2 cardId=CS2_029 player=1]"));
    feed(chosen("  Entities[0]=[entityName=UNKNOWN ENTITY id=62 zone=HAND zonePos=1 cardId= player=2]"));
    EXPECT_EQ(state.mulligan_kept, (std::unordered_set<int32_t>{31}));

    feed(power("TAG_CHANGE Entity=Me#1 tag=MULLIGAN_STATE value=DONE"));
    EXPECT_TRUE(state.mulligan_done);
    ASSERT_EQ(state.mulligan_offer.size(), 2u);
    EXPECT_EQ(state.mulligan_offer[0].entity_id, 4);
    EXPECT_FALSE(state.mulligan_offer[0].is_kept);
    EXPECT_EQ(state.mulligan_offer[1].card_name, "火球术");
    EXPECT_EQ(state.mulligan_offer[1].card_name_en, "Fireball");
    EXPECT_EQ(state.mulligan_offer[1].cost, 4);
    EXPECT_TRUE(state.mulligan_offer[1].is_kept);
}

TEST_F(ParserTest, ChoiceHeadersOfOtherTypesAndUnownedChoices) {
    start_game();
    feed(choices("id=1 Player=Me#1 TaskList= ChoiceType=MULLIGAN CountMin=0 CountMax=3"));
    EXPECT_EQ(parser.current_choice, 1);
    feed(choices("id=3 Player=Me#1 TaskList= ChoiceType=GENERAL CountMin=1 CountMax=1"));
    EXPECT_FALSE(parser.current_choice.has_value());
    feed(
        choices("  Entities[0]=[entityName=Fireball id=82 zone=SETASIDE zonePos=0 cardId=CS2_029 player=1]"));
    EXPECT_EQ(parser.choice_owners.at(1).player_id, 0);
    EXPECT_EQ(state.pending_hands.at(1), (std::vector<int32_t>{82}));
    EXPECT_EQ(state.entities.at(82).card_id, "CS2_029");
    // "player=3" names no local player.
    feed(send("id=7 ChoiceType=MULLIGAN player=3"));
    EXPECT_EQ(state.local_player, 0);
    // An unparsable chosen id is dropped after the local-player steps.
    feed(send("  m_chosenEntities[0]=[entityName=X id=x1 zone=HAND player=2]"));
    EXPECT_EQ(state.local_player, 2);
    EXPECT_TRUE(state.mulligan_kept.empty());
    // A chosen entity of the other player is not kept; one without a player is.
    feed(chosen("  Entities[0]=[entityName=X id=40 zone=HAND player=1]"));
    feed(chosen("  Entities[0]=[entityName=X id=41 zone=HAND]"));
    EXPECT_EQ(state.mulligan_kept, (std::unordered_set<int32_t>{41}));
}

// Lines shaped as real clients write them, where the plain rules would give
// a plainly wrong game.
class RealLogShapes : public ParserTest {
protected:
    // Two players with battle tags, their player entities, and player 1 the
    // local one through a card in hand.
    void start_named_game(const std::string& local_name, const std::string& other_name) {
        start_game();
        feed_all({game("PlayerID=1, PlayerName=" + local_name), game("PlayerID=2, PlayerName=" + other_name),
                  power("Player EntityID=2 PlayerID=1 GameAccountId=[hi=1 lo=2]"),
                  power("    tag=CONTROLLER value=1"),
                  power("Player EntityID=3 PlayerID=2 GameAccountId=[hi=1 lo=3]"),
                  power("    tag=CONTROLLER value=2"), power("FULL_ENTITY - Creating ID=10 CardID=CS2_029"),
                  power("    tag=CONTROLLER value=1"), power("    tag=ZONE value=HAND")});
        ASSERT_EQ(state.local_player, 1);
    }

    // A minion of a controller on the board.
    void minion_in_play(int32_t id, int32_t controller) {
        feed_all({power("FULL_ENTITY - Creating ID=" + std::to_string(id) + " CardID=CS2_182"),
                  power("    tag=CONTROLLER value=" + std::to_string(controller)),
                  power("    tag=CARDTYPE value=MINION"), power("    tag=HEALTH value=5"),
                  power("    tag=ZONE_POSITION value=1"), power("    tag=ZONE value=PLAY")});
    }
};

// A name written without its battle tag is still that player's; only when
// neither the full name nor the name without the tag decides does the
// elimination rule apply.
TEST_F(RealLogShapes, ANameWithoutItsBattleTagIsThatPlayers) {
    struct Case {
        std::string local_name, other_name, written;
        std::string result;
        int32_t entity;             // the player entity that receives the tag
        std::string opponent_name;  // player 2's name afterwards
    };
    const Case cases[] = {
        {"Hero#11864", "Rival#2201", "Hero", "WON", 2, "Rival#2201"},
        {"Hero#11864", "Rival#2201", "Rival", "LOST", 3, "Rival#2201"},
        {"Hero#11864", "Rival#2201", "Hero#11864", "WON", 2, "Rival#2201"},
        // Two players share the name before the tag: the name decides
        // nothing, and a name other than the local one is the opponent's.
        {"Twin#1", "Twin#2", "Twin", "LOST", 3, "Twin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        start_named_game(c.local_name, c.other_name);
        feed(power("TAG_CHANGE Entity=" + c.written + " tag=PLAYSTATE value=WON"));
        EXPECT_EQ(state.result, c.result);
        ASSERT_TRUE(state.pending_match.has_value());
        EXPECT_EQ(state.pending_match->result, c.result);
        EXPECT_EQ(state.players.at(2).name, c.opponent_name);
        EXPECT_EQ(build_snapshot(state).opponent_name, c.opponent_name);
        for (int32_t entity : {2, 3}) {
            EXPECT_EQ(state.entities.at(entity).tags.contains("PLAYSTATE"), entity == c.entity) << entity;
        }
    }
}

TEST_F(RealLogShapes, OtherNamedTagsFindThePlayerWithoutItsBattleTag) {
    start_named_game("Hero#11864", "Rival#2201");
    EXPECT_TRUE(feed(power("TAG_CHANGE Entity=Hero tag=RESOURCES value=6")));
    EXPECT_TRUE(feed(power("TAG_CHANGE Entity=Rival tag=RESOURCES value=7")));
    EXPECT_EQ(state.entities.at(2).tags.at("RESOURCES"), 6);
    EXPECT_EQ(state.entities.at(3).tags.at("RESOURCES"), 7);
    EXPECT_EQ(state.players.at(2).name, "Rival#2201");
    // The local player's own MULLIGAN_STATE still ends the mulligan.
    feed(power("TAG_CHANGE Entity=Hero tag=MULLIGAN_STATE value=DONE"));
    EXPECT_TRUE(state.mulligan_done);
}

// After a change of control, references keep naming the old owner for a
// while; the explicit CONTROLLER tag holds.
TEST_F(RealLogShapes, AStolenMinionStaysWithItsNewController) {
    start_named_game("Hero#1", "Rival#2");
    minion_in_play(18, 1);
    const std::string stale_ref =
        "TAG_CHANGE Entity=[entityName=Chillwind Yeti id=18 zone=PLAY zonePos=1 cardId=CS2_182 player=1] ";
    EXPECT_TRUE(feed(power(stale_ref + "tag=CONTROLLER value=2")));
    EXPECT_EQ(state.entities.at(18).controller, 2);
    feed_all({power(stale_ref + "tag=ZONE_POSITION value=1"), power(stale_ref + "tag=TAUNT value=1"),
              power(stale_ref + "tag=EXHAUSTED value=1")});
    EXPECT_EQ(state.entities.at(18).controller, 2);
    EXPECT_EQ(state.entities.at(18).tags.at("CONTROLLER"), 2);

    const TrackerSnapshot snapshot = build_snapshot(state);
    EXPECT_TRUE(snapshot.player_board.empty());
    ASSERT_EQ(snapshot.opponent_board.size(), 1u);
    EXPECT_EQ(snapshot.opponent_board[0].entity_id, 18);
    EXPECT_TRUE(snapshot.player_other.empty());

    // An entity first met in a reference still takes its controller from it.
    feed(
        power("TAG_CHANGE Entity=[entityName=Fireball id=40 zone=HAND zonePos=2 cardId=CS2_029 player=2] "
              "tag=ZONE_POSITION value=2"));
    EXPECT_EQ(state.entities.at(40).controller, 2);
}

// "FULL_ENTITY - Updating" headers write an existing entity again (a
// reconnect's dump; outside a GAME_RESET block their tags add to what the
// entity has); their tag lines belong to the entity written, not to the one
// pending before.
TEST_F(RealLogShapes, ARewindRestoresTheEntitiesItNames) {
    start_named_game("Hero#1", "Rival#2");
    minion_in_play(20, 1);
    feed(power("TAG_CHANGE Entity=20 tag=ZONE value=GRAVEYARD"));
    ASSERT_EQ(state.dead_minions.size(), 1u);
    feed_all({power("FULL_ENTITY - Creating ID=25 CardID=CS2_029"), power("    tag=CONTROLLER value=1"),
              power("    tag=ZONE value=HAND")});

    EXPECT_FALSE(
        feed(power("FULL_ENTITY - Updating [entityName=Chillwind Yeti id=20 zone=GRAVEYARD zonePos=0 "
                   "cardId=CS2_182 player=1] CardID=CS2_182")));
    EXPECT_EQ(parser.pending_entity, 20);
    feed_all({power("    tag=ZONE value=PLAY"), power("    tag=DAMAGE value=0")});
    EXPECT_EQ(state.entities.at(20).zone, "PLAY");
    EXPECT_EQ(state.entities.at(20).tags.at("DAMAGE"), 0);
    EXPECT_EQ(state.entities.at(25).zone, "HAND");
    EXPECT_FALSE(state.entities.at(25).tags.contains("DAMAGE"));
    ASSERT_EQ(build_snapshot(state).player_board.size(), 1u);

    // A plain id, with the card id the restored entity has now.
    EXPECT_FALSE(feed(power("FULL_ENTITY - Updating 25 CardID=CS2_182")));
    EXPECT_EQ(parser.pending_entity, 25);
    EXPECT_EQ(state.entities.at(25).card_id, "CS2_182");
    feed(power("    tag=ZONE value=DECK"));
    EXPECT_EQ(state.entities.at(25).zone, "DECK");
    EXPECT_EQ(state.entities.at(20).zone, "PLAY");

    // A header whose entity cannot be read drops its tag lines.
    EXPECT_FALSE(feed(power("FULL_ENTITY - Updating [entityName=Chillwind Yeti zone=PLAY] CardID=CS2_182")));
    EXPECT_FALSE(parser.pending_entity.has_value());
    feed(power("    tag=ZONE value=HAND"));
    EXPECT_EQ(state.entities.at(25).zone, "DECK");
}

// Inside a GAME_RESET block: an entity whose card the header shows has just
// the tags listed, a hidden card's header updates only what it lists, and at
// the block's end whatever it did not write has left the game, but for the
// game and the players.
TEST_F(RealLogShapes, ARewindBlockWritesTheGameAsItWas) {
    start_named_game("Hero#1", "Rival#2");
    minion_in_play(20, 1);
    feed_all({power("GameEntity EntityID=1"), power("    tag=TURN value=5"),
              power("TAG_CHANGE Entity=20 tag=DAMAGE value=4"),
              power("TAG_CHANGE Entity=20 tag=CREATOR value=10"),
              power("FULL_ENTITY - Creating ID=30 CardID="), power("    tag=CONTROLLER value=2"),
              power("    tag=ZONE value=HAND"), power("    tag=COST value=3"),
              power("SHOW_ENTITY - Updating Entity=30 CardID=CS2_182"),
              power("FULL_ENTITY - Creating ID=40 CardID=CS2_029"), power("    tag=CONTROLLER value=1"),
              power("    tag=ZONE value=HAND")});

    // A rewind that writes no entity is none this reader understands.
    feed_all(
        {power(
             "BLOCK_START BlockType=GAME_RESET Entity=10 EffectCardId= EffectIndex=0 Target=0 SubOption=-1"),
         power("BLOCK_END")});
    EXPECT_TRUE(state.entities.contains(40));

    EXPECT_FALSE(feed(power(
        "BLOCK_START BlockType=GAME_RESET Entity=10 EffectCardId= EffectIndex=0 Target=0 SubOption=-1")));
    feed_all(
        {power(
             "    FULL_ENTITY - Updating [entityName=Chillwind Yeti id=20 zone=PLAY zonePos=1 cardId=CS2_182 "
             "player=1] CardID=CS2_182"),
         power("        tag=CONTROLLER value=1"), power("        tag=CARDTYPE value=MINION"),
         power("        tag=HEALTH value=5"), power("        tag=ZONE value=PLAY"),
         power(
             "    FULL_ENTITY - Updating [entityName=Chillwind Yeti id=30 zone=HAND zonePos=1 cardId=CS2_182 "
             "player=2] CardID="),
         power("        tag=ZONE value=DECK"), power("        tag=CONTROLLER value=2"),
         power("    FULL_ENTITY - Updating 10 CardID=CS2_029"), power("        tag=CONTROLLER value=1"),
         power("        tag=ZONE value=HAND"),
         // An entity the block creates exists after it.
         power("    FULL_ENTITY - Creating ID=50 CardID=CS2_029"), power("        tag=CONTROLLER value=1"),
         power("        tag=ZONE value=HAND")});
    EXPECT_TRUE(feed(power("BLOCK_END")));

    const Entity& minion = state.entities.at(20);
    EXPECT_FALSE(minion.tags.contains("DAMAGE"));
    EXPECT_FALSE(minion.tags.contains("ZONE_POSITION"));
    EXPECT_EQ(minion.zone_position, 0);
    EXPECT_FALSE(minion.creator.has_value());
    EXPECT_EQ(minion.zone, "PLAY");
    EXPECT_EQ(build_snapshot(state).player_board.at(0).health, 5);
    const Entity& hidden = state.entities.at(30);
    EXPECT_EQ(hidden.zone, "DECK");
    EXPECT_EQ(hidden.card_id, "CS2_182");
    EXPECT_EQ(hidden.tags.at("COST"), 3);
    EXPECT_FALSE(state.entities.contains(40));
    EXPECT_TRUE(state.entities.contains(50));
    for (int32_t kept : {1, 2, 3}) EXPECT_TRUE(state.entities.contains(kept)) << kept;
    EXPECT_EQ(build_snapshot(state).player_hand.size(), 2u);
    EXPECT_EQ(state.local_player, 1);
}

// The lists of dead, discarded and played minions after a rewind are the
// restored game's: the moves made before the point it goes back to stay,
// those made after it are undone, on either side.
TEST_F(RealLogShapes, ARewindKeepsTheMinionListsOfThePointItRestores) {
    start_named_game("Hero#1", "Rival#2");
    feed_all({power("BLOCK_START BlockType=TRIGGER Entity=GameEntity EffectCardId= EffectIndex=0 Target=0 "
                    "SubOption=-1"),
              power("BLOCK_END")});
    struct Move {
        int32_t id;
        int32_t controller;
        std::string card_id;
        std::string from;  // the zone it is in at the point restored when made after it
        std::string to;    // the zone it is in there when made before it
    };
    // A minion dies, one is discarded, one is played: once before the point
    // the rewind restores, once after it.
    const std::vector<Move> before = {{20, 2, "CS2_172", "PLAY", "GRAVEYARD"},
                                      {21, 1, "CS2_120", "HAND", "GRAVEYARD"},
                                      {22, 1, "CS2_119", "HAND", "PLAY"}};
    const std::vector<Move> after = {{30, 2, "CS2_182", "PLAY", "GRAVEYARD"},
                                     {31, 1, "EX1_015", "HAND", "GRAVEYARD"},
                                     {32, 1, "CS2_118", "HAND", "PLAY"}};
    auto written = [this](const Move& m, const std::string& zone, const std::string& header) {
        feed_all({power(header + std::to_string(m.id) + " CardID=" + m.card_id),
                  power("        tag=CONTROLLER value=" + std::to_string(m.controller)),
                  power("        tag=CARDTYPE value=MINION"), power("        tag=ZONE value=" + zone)});
    };
    for (const auto* moves : {&before, &after}) {
        for (const Move& m : *moves) written(m, m.from, "FULL_ENTITY - Creating ID=");
        for (const Move& m : *moves)
            feed(power("TAG_CHANGE Entity=" + std::to_string(m.id) + " tag=ZONE value=" + m.to));
    }
    const TrackerSnapshot played_on = build_snapshot(state);
    EXPECT_EQ(played_on.player_summon_context.opponent_dead,
              (std::vector<std::string>{"CS2_172", "CS2_182"}));
    EXPECT_EQ(played_on.player_summon_context.played_created,
              (std::vector<std::string>{"CS2_118", "CS2_119"}));

    feed(power(
        "BLOCK_START BlockType=GAME_RESET Entity=10 EffectCardId= EffectIndex=0 Target=0 SubOption=-1"));
    feed_all({power("    FULL_ENTITY - Updating 10 CardID=CS2_029"), power("        tag=CONTROLLER value=1"),
              power("        tag=ZONE value=HAND")});
    for (const Move& m : before) written(m, m.to, "    FULL_ENTITY - Updating ");
    for (const Move& m : after) written(m, m.from, "    FULL_ENTITY - Updating ");
    EXPECT_TRUE(feed(power("BLOCK_END")));

    EXPECT_EQ(state.dead_minions, (std::vector<ControlledCard>{{2, "CS2_172", 20}}));
    EXPECT_EQ(state.dead_minions_this_turn, state.dead_minions);
    EXPECT_EQ(state.discarded_minions, (std::vector<ControlledCard>{{1, "CS2_120", 21}}));
    EXPECT_EQ(state.played_created_minions, (std::vector<ControlledCard>{{1, "CS2_119", 22}}));
    const TrackerSnapshot restored = build_snapshot(state);
    const SummonPoolContext& mine = restored.player_summon_context;
    EXPECT_EQ(mine.opponent_dead, std::vector<std::string>{"CS2_172"});
    EXPECT_EQ(mine.discarded, std::vector<std::string>{"CS2_120"});
    EXPECT_EQ(mine.played_created, std::vector<std::string>{"CS2_119"});
    EXPECT_EQ(restored.opponent_summon_context.dead, std::vector<std::string>{"CS2_172"});
    EXPECT_EQ(restored.opponent_summon_context.dead_this_turn, std::vector<std::string>{"CS2_172"});
}

// A change of control in play starts the minion's first turn again, and a
// rewind to a point before a move forgets what the move gave the entity: a
// created card shuffled into the deck is created again, and a minion taken
// over is its old controller's with no change of control to remember.
TEST_F(RealLogShapes, ARewindForgetsWhatItsUndoneMovesGave) {
    start_named_game("Hero#1", "Rival#2");
    feed_all({power("GameEntity EntityID=1"), power("    tag=TURN value=5")});
    minion_in_play(20, 2);
    feed_all({power("TAG_CHANGE Entity=20 tag=NUM_TURNS_IN_PLAY value=3"),
              power("TAG_CHANGE Entity=20 tag=ATK value=4"),
              power("FULL_ENTITY - Creating ID=40 CardID=CS2_029"), power("    tag=CONTROLLER value=1"),
              power("    tag=CREATOR value=10"), power("    tag=ZONE value=HAND")});
    EXPECT_EQ(state.entities.at(20).control_taken_turn, 0);
    EXPECT_TRUE(build_snapshot(state).opponent_board.at(0).can_attack_hero);
    feed_all({power("TAG_CHANGE Entity=20 tag=CONTROLLER value=1"),
              power("TAG_CHANGE Entity=40 tag=ZONE value=DECK")});
    EXPECT_EQ(state.entities.at(20).control_taken_turn, 5);
    EXPECT_FALSE(build_snapshot(state).player_board.at(0).can_attack_hero);
    EXPECT_TRUE(state.entities.at(40).was_in_deck);

    feed_all(
        {power(
             "BLOCK_START BlockType=GAME_RESET Entity=10 EffectCardId= EffectIndex=0 Target=0 SubOption=-1"),
         power("    FULL_ENTITY - Updating 10 CardID=CS2_029"), power("        tag=CONTROLLER value=1"),
         power("        tag=ZONE value=HAND"), power("    FULL_ENTITY - Updating 20 CardID=CS2_182"),
         power("        tag=CONTROLLER value=2"), power("        tag=CARDTYPE value=MINION"),
         power("        tag=ATK value=4"), power("        tag=HEALTH value=5"),
         power("        tag=ZONE value=PLAY"), power("        tag=NUM_TURNS_IN_PLAY value=3"),
         power("    FULL_ENTITY - Updating 40 CardID=CS2_029"), power("        tag=CONTROLLER value=1"),
         power("        tag=ZONE value=HAND")});
    EXPECT_TRUE(feed(power("BLOCK_END")));
    const Entity& created = state.entities.at(40);
    EXPECT_FALSE(created.was_in_deck);
    EXPECT_EQ(created.turn_drawn, 5);
    EXPECT_EQ(state.entities.at(20).controller, 2);
    EXPECT_EQ(state.entities.at(20).control_taken_turn, 0);
    EXPECT_TRUE(build_snapshot(state).opponent_board.at(0).can_attack_hero);
}

// A reconnect begins with a dump of the game already running: the game
// entity's own tags carry its turn and step.
TEST_F(RealLogShapes, AReconnectDumpGivesTheGamesTurn) {
    start_game();
    EXPECT_FALSE(feed(power("    GameEntity EntityID=1")));
    EXPECT_EQ(parser.pending_entity, 1);
    feed_all({power("        tag=CARDTYPE value=GAME"), power("        tag=STATE value=RUNNING"),
              power("        tag=TURN value=29"), power("        tag=STEP value=MAIN_ACTION"),
              power("        tag=ZONE value=PLAY"), power("        tag=ENTITY_ID value=1")});
    EXPECT_EQ(state.turn, 29);
    EXPECT_TRUE(state.entities.at(1).tags.contains("STEP"));
    EXPECT_TRUE(state.in_match);
    const TrackerSnapshot snapshot = build_snapshot(state);
    EXPECT_EQ(snapshot.turn, 29u);
    EXPECT_FALSE(snapshot.mulligan_state.is_mulligan_active);
    // The player entities that follow take their own tags.
    feed_all({power("    Player EntityID=2 PlayerID=1 GameAccountId=[hi=1 lo=2]"),
              power("        tag=RESOURCES value=10")});
    EXPECT_EQ(state.entities.at(2).tags.at("RESOURCES"), 10);
    EXPECT_FALSE(state.entities.at(1).tags.contains("RESOURCES"));
}

}  // namespace
}  // namespace tarnwick::tracker
