// Deck codes and Decks.log: codes built from dbf ids decode to their cards;
// damaged codes and logs give no deck, never a crash.
#include "tracker/decks/deck_codes.hpp"

#include <gtest/gtest.h>

#include "card_data/lookup.hpp"
#include "card_data/store.hpp"
#include "support/test_support.hpp"
#include "tracker/decks/deck_code_writer.hpp"
#include "tracker/decks/decks_log.hpp"

namespace tarnwick::tracker {
namespace {

// A small dbf-id-to-card-id index for hand-built codes. Ids it lacks, such as 8 and 999, serve
// below as an unknown hero and an unknown card.
const DbfIndex kIndex = {{7, "HERO_08"},   {274, "HERO_06"},        {101, "CS2_029"},
                         {102, "CS2_022"}, {70000, "CORE_EX1_001"}, {2, "EX1_002"}};

using testing::append_varint;
using testing::base64;
using Code = testing::CodeValues;

// Lets cases be written as plain lists of raw varint values plus an optional tail.
std::string encode(const Code& code) { return testing::encode_code(code); }

TEST(DeckCodes, RealCodesDecodeToTheirCards) {
    using Cards = std::vector<std::pair<std::string, int32_t>>;
    struct Case {
        const char* name;
        Code code;
        DecodedDeck expected;
    };
    // Each value list is laid out as 0, version 1, format, hero count 1 and the hero dbf. Then
    // come the one-copy list, the two-copy list and the n-copy list of (dbf, count) pairs, each
    // led by its length. In the first case, 7 is the hero, 101 is the single, 102 is the double
    // and no n-copy cards follow.
    const Case cases[] = {
        {"singles and doubles",
         {{0, 1, 2, 1, 7, 1, 101, 1, 102, 0}},
         {"HERO_08", Cards{{"CS2_029", 1}, {"CS2_022", 2}}}},
        {"n copies, a two-byte dbf id",
         {{0, 1, 1, 1, 274, 0, 0, 1, 70000, 3}},
         {"HERO_06", Cards{{"CORE_EX1_001", 3}}}},
        {"with a sideboard after the lists",
         {{0, 1, 2, 1, 7, 1, 2, 0, 0}, std::string("\x01\x01\x65\x02", 4)},
         {"HERO_08", Cards{{"EX1_002", 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ASSERT stops the case on nullopt before the comparison dereferences the result.
        auto deck = decode_deck_code(encode(c.code), kIndex);
        ASSERT_TRUE(deck);
        EXPECT_EQ(*deck, c.expected);
    }
}

// Codes for real cards, by the dbf ids of the built-in card database.
TEST(DeckCodes, CodesOfTheCardDatabaseDecode) {
    const card_data::CardDataState data = card_data::builtin_card_data_state();
    const DbfIndex index = build_dbf_index(data);
    // Gets a card's dbf id from the built-in metadata, then checks that the index maps the id back
    // to the same card, since a shared id could decode to the other record.
    auto dbf = [&](const std::string& card_id) {
        const uint32_t id = data.metadata->at(card_id).dbf;
        EXPECT_EQ(index.at(id), card_id) << "a dbf id shared with another record";
        return id;
    };
    using Cards = std::vector<std::pair<std::string, int32_t>>;
    std::string sideboard;  // present, one card (with its owner), none with two or n copies
    // These values become the code's tail after the three main lists, so decoding the main deck
    // has to step over them.
    for (uint64_t value : {uint64_t{1}, uint64_t{1}, uint64_t{dbf("CS2_172")}, uint64_t{dbf("ETC_080")},
                           uint64_t{0}, uint64_t{0}})
        append_varint(sideboard, value);
    struct Case {
        const char* name;
        std::string code;
        DecodedDeck expected;
    };
    // deck_code groups cards by copy count, so the expected order is singles then doubles,
    // whatever order the cards are given in.
    const Case cases[] = {
        {"Wild mage, singles and doubles",
         testing::deck_code(1, dbf("HERO_08"),
                            {{dbf("CS2_029"), 2}, {dbf("CS2_022"), 1}, {dbf("CS2_172"), 2}}),
         {"HERO_08", Cards{{"CS2_022", 1}, {"CS2_029", 2}, {"CS2_172", 2}}}},
        {"Standard druid, three copies",
         testing::deck_code(2, dbf("HERO_06"), {{dbf("EX1_001"), 3}}),
         {"HERO_06", Cards{{"EX1_001", 3}}}},
        {"a band manager with its sideboard",
         encode({{0, 1, 2, 1, dbf("HERO_09"), 1, dbf("ETC_080"), 1, dbf("CS2_172"), 0}, sideboard}),
         {"HERO_09", Cards{{"ETC_080", 1}, {"CS2_172", 2}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto deck = decode_deck_code(c.code, index);
        ASSERT_TRUE(deck) << c.code;
        EXPECT_EQ(*deck, c.expected);
    }
}

TEST(DeckCodes, DamagedCodesGiveNoDeck) {
    const std::string valid = encode({{0, 1, 2, 1, 7, 1, 101, 1, 102, 0}});
    // The valid code must decode first, so each damaged case is known to fail only because of its
    // damage.
    ASSERT_TRUE(decode_deck_code(valid, kIndex));
    std::string no_padding = valid;
    while (no_padding.ends_with('=')) no_padding.pop_back();
    std::string truncated_varint;
    for (uint64_t value : {0, 1, 2, 1}) append_varint(truncated_varint, value);
    // 0x87 has its continuation bit set, so the varint needs one more byte that the input lacks.
    truncated_varint += '\x87';  // a continuation with nothing after it
    const std::pair<const char*, std::string> cases[] = {
        {"not Base64", "AAEC!!=="},
        {"missing padding", no_padding},
        {"set bits under the padding", "AAF="},
        {"version 2", encode({{0, 2, 2, 1, 7, 0, 0, 0}})},
        {"two heroes", encode({{0, 1, 2, 2, 7, 274, 0, 0, 0}})},
        {"unknown hero", encode({{0, 1, 2, 1, 8, 0, 0, 0}})},
        {"0 copies in the third list", encode({{0, 1, 2, 1, 7, 0, 0, 1, 101, 0}})},
        {"truncated varint", base64(truncated_varint)},
        {"a count of 2^40", encode({{0, 1, 2, 1, 7, uint64_t{1} << 40}})},
        {"a count of 2^32-1 and no cards", encode({{0, 1, 2, 1, 7, 0xFFFFFFFFu}})},
        {"empty", ""},
    };
    for (const auto& [name, code] : cases) EXPECT_EQ(decode_deck_code(code, kIndex), std::nullopt) << name;

    // The flag is cleared first so the check below sees only what this decode sets.
    card_data::card_data_refresh_requested().store(false);
    // One single with dbf 999, missing from kIndex, makes the whole code fail.
    EXPECT_EQ(decode_deck_code(encode({{0, 1, 2, 1, 7, 1, 999, 0, 0}}), kIndex), std::nullopt);
    EXPECT_TRUE(card_data::card_data_refresh_requested().load())
        << "an unknown card asks for fresh card data";
}

// Builds one Decks.log block in the four-line shape the reader expects: the "Finding Game With
// Deck:" header, the name after "###", the id after "# Deck ID:" and the code line, all with one
// timestamp.
std::string block(const std::string& time, const std::string& name, const std::string& id,
                  const std::string& code) {
    return "I " + time + " Finding Game With Deck:\nI " + time + " ### " + name + "\nI " + time +
           " # Deck ID: " + id + "\nI " + time + " " + code + "\n";
}

TEST(DecksLog, TheLastBlockBeforeTheGameStartWithinHalfADay) {
    const std::string mage = encode({{0, 1, 2, 1, 7, 1, 101, 1, 102, 0}});
    const std::string druid = encode({{0, 1, 2, 1, 274, 0, 0, 1, 70000, 3}});

    // With the block at 23:59:30.12 and the start at 00:01:00, the time wraps past midnight, so
    // the block lies about 90 seconds before the start and inside the twelve-hour window.
    auto deck =
        read_decks_log_text(block("23:59:30.1234567", "Midnight", "42", mage), "00:01:00.0000000", kIndex);
    ASSERT_TRUE(deck) << "a block just before midnight counts for a game just after it";
    EXPECT_EQ(deck->name, "Midnight");
    EXPECT_EQ(deck->id, "42");
    EXPECT_EQ(deck->hero, "HERO_08");
    // A deck read from the log is flagged as selected.
    EXPECT_TRUE(deck->is_selected);
    ASSERT_EQ(deck->cards.size(), 2u);
    // The double is at index 1 because the cards follow the code's lists, singles first.
    EXPECT_EQ(deck->cards[1], (ActiveDeckCard{"CS2_022", 2}));

    const std::string both = block("10:00:00", "First", "1", mage) + block("10:05:00", "Second", "2", druid);
    EXPECT_EQ(read_decks_log_text(both, "10:06:00", kIndex)->name, "Second");
    EXPECT_EQ(read_decks_log_text(both, "10:04:00", kIndex)->name, "First")
        << "a block after the start is ignored";
    // 10:00 to 22:00 is exactly 12 hours, so the window includes its bound.
    EXPECT_EQ(read_decks_log_text(block("10:00:00", "x", "1", mage), "22:00:00", kIndex)->name, "x")
        << "exactly twelve hours before counts";

    const std::string invalid_last =
        block("10:00:00", "First", "1", mage) + block("10:05:00", "Broken", "2", "AAAA");
    // The last block before the start decides alone: if its code is damaged, the earlier valid
    // block is not used instead.
    EXPECT_EQ(read_decks_log_text(invalid_last, "10:06:00", kIndex), std::nullopt);
    const std::string blank_line = block("10:00:00", "First", "1", mage) + "\n";
    // Even one empty line after the block's code line leaves no deck.
    EXPECT_EQ(read_decks_log_text(blank_line, "10:06:00", kIndex), std::nullopt);
    // An empty start time gives no deck, even though the block itself is valid.
    EXPECT_EQ(read_decks_log_text(block("10:00:00", "First", "1", mage), "", kIndex), std::nullopt);
    const std::string closed =
        "I 10:00:00 Finding Game With Deck:\nI 10:00:00 Deck Contents Received:\n"
        "I 10:00:00 ### A\nI 10:00:00 # Deck ID: 1\nI 10:00:00 " +
        mage + "\n";
    // With a "Deck Contents Received:" line between the header and the name, the block is not read
    // as a deck.
    EXPECT_EQ(read_decks_log_text(closed, "10:06:00", kIndex), std::nullopt);
}

// The file beside the followed Power.log, read in pieces: lines that cross
// the pieces read whole, a last line without its line end is not read.
TEST(DecksLog, ReadFromTheFileBesideThePowerLog) {
    // read_decks_log takes no index and looks cards up in the installed card data, so the built-in
    // data is installed here and the store is reset at the end.
    card_data::install_card_data_for_test(
        std::make_shared<const card_data::CardDataState>(card_data::builtin_card_data_state()));
    const card_data::CardDataState& data = *card_data::current_card_data();
    auto dbf = [&](const char* id) { return data.metadata->at(id).dbf; };
    const std::string mage =
        testing::deck_code(2, dbf("HERO_08"), {{dbf("CS2_029"), 2}, {dbf("CS2_022"), 1}});
    const std::string older = testing::deck_code(2, dbf("HERO_08"), {{dbf("CS2_022"), 2}});

    testing::TempDir dir;
    const std::filesystem::path power_log = dir.path() / "Power.log";
    // The reader looks for Decks.log in the Power.log folder and gives nullopt when none exists.
    EXPECT_EQ(read_decks_log(power_log, "12:00:00"), std::nullopt) << "no Decks.log";

    std::string earlier;
    for (int i = 0; i < 300; ++i)
        earlier += block("08:00:00.1234567", "Older " + std::to_string(i), "1", older);
    // Three hundred blocks make the file larger than four 8192-byte pieces, so lines must be
    // joined across piece boundaries.
    ASSERT_GT(earlier.size(), 4u * 8192u);
    const std::string last = block("11:59:00.1234567", "Fireballs", "77", mage);
    testing::write_text(dir.path() / "Decks.log", earlier + last);
    auto deck = read_decks_log(power_log, "12:00:00.0000000");
    ASSERT_TRUE(deck);
    EXPECT_EQ(deck->name, "Fireballs");
    EXPECT_EQ(deck->cards, (std::vector<ActiveDeckCard>{{"CS2_022", 1}, {"CS2_029", 2}}));
    // With a start of 09:00 the 11:59 block comes after the start and is skipped, so the last
    // 08:00 block, number 299, is chosen.
    EXPECT_EQ(read_decks_log(power_log, "09:00:00")->name, "Older 299");

    // Cuts the text just after the last code, dropping its line end.
    testing::write_text(dir.path() / "Decks.log", earlier + last.substr(0, last.rfind(mage) + mage.size()));
    EXPECT_EQ(read_decks_log(power_log, "12:00:00"), std::nullopt) << "the code line has no line end yet";
    // The non-UTF-8 line sits at the very start, far from the chosen block, yet the whole read
    // gives nothing.
    testing::write_text(dir.path() / "Decks.log", "I 07:00:00 \xff\n" + earlier + last);
    EXPECT_EQ(read_decks_log(power_log, "12:00:00"), std::nullopt) << "a line that is not UTF-8";
    card_data::reset_card_data_store_for_test();
}

TEST(DecksLog, LogTimes) {
    // 23·3600 + 59·60 + 30 = 86370 seconds, and the fraction ".5" becomes 500,000,000 nanoseconds.
    EXPECT_EQ(parse_log_time("23:59:30.5")->seconds, 86370);
    EXPECT_EQ(parse_log_time("23:59:30.5")->nanos, 500'000'000u);
    // A one-digit hour is accepted: 7·3600 + 5·60 = 25500.
    EXPECT_EQ(parse_log_time("7:05:00")->seconds, 7 * 3600 + 300);
    // Refused in turn: hour 24, minute 60, a missing seconds field, a dot with no digits, a
    // letter, and empty text.
    for (const char* bad : {"24:00:00", "12:60:00", "12:00", "12:00:00.", "a:00:00", ""})
        EXPECT_EQ(parse_log_time(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace tarnwick::tracker
