/*
 * Tests the telemetry client id and the reported-decks record, each kept as a file in a data
 * folder. The client id lives in telemetry-client-id.txt. get_telemetry_client_id finds it through
 * the HOME-based data_dir, and read_or_create_client_id_in works in any given folder. Existing
 * content comes back byte for byte, while non-UTF-8 content or a path that is not a bounded
 * regular file gives an error and leaves the path as it was. The reported-decks tests check that
 * reported-decks.json grows as a sorted array of unique keys, and that a corrupt file makes
 * loading and marking fail alike without changing it.
 */
#include "telemetry/client_id.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "base/data_dir.hpp"
#include "support/test_support.hpp"
#include "telemetry/reported_decks.hpp"

namespace tarnwick::telemetry {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Counts only the folder's direct entries, by walking a directory_iterator to its end.
size_t entries_in(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(ClientId, CreatedOnceAsHexWithoutLineBreakAndKeptAcrossRestarts) {
    TempDir home;
    // HOME points at the temporary folder so data_dir(), which the test reads next, resolves
    // beneath it.
    ScopedEnv env("HOME", home.path().string());
    auto first = get_telemetry_client_id();
    ASSERT_TRUE(first.ok()) << first.error();
    // The anchored pattern allows exactly 32 lowercase hex digits, so a stored trailing newline or
    // an uppercase digit would fail the match.
    EXPECT_TRUE(std::regex_match(*first, std::regex("^[0-9a-f]{32}$"))) << *first;

    fs::path file = data_dir() / "telemetry-client-id.txt";
    EXPECT_EQ(testing::read_text(file), *first);
    // Only the id file: the temporary sibling of the atomic write is gone.
    EXPECT_EQ(entries_in(data_dir()), 1u);

    // A second call acts as a restart: it finds the file and must return the stored id instead of
    // making a new one.
    auto again = get_telemetry_client_id();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *first);
}

TEST(ClientId, TwoInstallationsGetDifferentIds) {
    TempDir a, b;
    // Both folders start empty, so each call creates an id; unequal results show that each
    // creation makes its own id.
    auto first = read_or_create_client_id_in(a.path());
    auto second = read_or_create_client_id_in(b.path());
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(*first, *second);
}

TEST(ClientId, ExistingContentIsReturnedUnchanged) {
    TempDir dir;
    // This content is neither 32 hex digits nor free of a line break, so the checks show that
    // existing content is returned and kept without validation or trimming.
    testing::write_text(dir.path() / "telemetry-client-id.txt", "abc\n");
    auto id = read_or_create_client_id_in(dir.path());
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(*id, "abc\n");
    EXPECT_EQ(testing::read_text(dir.path() / "telemetry-client-id.txt"), "abc\n");
}

TEST(ClientId, InvalidUtf8AndUnwritableFolderFail) {
    TempDir dir;
    testing::write_text(dir.path() / "telemetry-client-id.txt", std::string("\xff\xfe", 2));
    EXPECT_FALSE(read_or_create_client_id_in(dir.path()).ok());

    auto missing = read_or_create_client_id_in(dir.path() / "no" / "such" / "folder");
    ASSERT_FALSE(missing.ok());
    // The error carries the system's text for a missing path.
    EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);
}

// A FIFO, a link to /dev/zero or a huge file at the client id's path fails
// at once with the reader's text and is never replaced by a new id.
TEST(ClientId, WhatIsNoBoundedRegularFileFailsAndIsKept) {
    TempDir dir;
    const fs::path file = dir.path() / "telemetry-client-id.txt";
    {
        testing::HostileFifo fifo(file);
        auto id = read_or_create_client_id_in(dir.path());
        ASSERT_FALSE(id.ok());
        EXPECT_EQ(id.error(), "not a regular file");
        // The FIFO is still in place, so the failure did not swap in a fresh id file.
        EXPECT_TRUE(fs::is_fifo(file));
    }
    fs::remove(file);
    testing::link_to_dev_zero(file);
    EXPECT_EQ(read_or_create_client_id_in(dir.path()).error(), "not a regular file");
    EXPECT_TRUE(fs::is_symlink(file));
    fs::remove(file);
    // A sparse file one byte over kMaxClientIdBytes is refused on its size, and the size check
    // afterwards shows it was neither truncated nor replaced.
    testing::make_sparse_file(file, kMaxClientIdBytes + 1);
    EXPECT_EQ(read_or_create_client_id_in(dir.path()).error(), "larger than the limit of 4 KiB");
    EXPECT_EQ(fs::file_size(file), kMaxClientIdBytes + 1);
}

TEST(ReportedDecks, MissingFileIsEmptyThenGrowsSortedWithoutDuplicates) {
    TempDir dir;
    // Without reported-decks.json, loading succeeds with an empty set rather than an error.
    auto empty = load_reported_decks_in(dir.path());
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());

    // Each key joins the client id and the deck with '|', and the first mark creates the file as a
    // one-element JSON array.
    ASSERT_TRUE(mark_deck_reported_in(dir.path(), "cid", "ffff").ok());
    EXPECT_EQ(testing::read_text(dir.path() / "reported-decks.json"), R"(["cid|ffff"])");
    ASSERT_TRUE(mark_deck_reported_in(dir.path(), "cid", "0000").ok());
    // Marking "ffff" a second time adds nothing, and "0000" is stored ahead of it.
    ASSERT_TRUE(mark_deck_reported_in(dir.path(), "cid", "ffff").ok());
    // A key with a byte above 0x7f sorts after every ASCII key.
    ASSERT_TRUE(mark_deck_reported_in(dir.path(), "\xc3\xa9", "1").ok());
    EXPECT_EQ(testing::read_text(dir.path() / "reported-decks.json"),
              "[\"cid|0000\",\"cid|ffff\",\"\xc3\xa9|1\"]");
    EXPECT_EQ(entries_in(dir.path()), 1u);

    // Hand-written content with spaces, unsorted order and a duplicate still loads, as the set
    // {"a", "b"}.
    testing::write_text(dir.path() / "reported-decks.json", " [\"b\", \"a\", \"a\"]\n");
    auto loaded = load_reported_decks_in(dir.path());
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(*loaded, (ReportedDecks{"a", "b"}));
}

TEST(ReportedDecks, CorruptFileFailsAndIsLeftUntouched) {
    struct Case {
        const char* content;
        const char* error_part;
    };
    const Case cases[] = {
        {"{}", "expected a sequence"},
        {"[\"a\", 1]", "expected a string"},
        {"[\"a\"] x", "line 1, column 7"},
        {"", "parse error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        TempDir dir;
        fs::path file = dir.path() / "reported-decks.json";
        testing::write_text(file, c.content);
        auto loaded = load_reported_decks_in(dir.path());
        ASSERT_FALSE(loaded.ok());
        EXPECT_NE(loaded.error().find(c.error_part), std::string::npos) << loaded.error();
        // Marking fails with exactly the load error, and the next check shows that the unreadable
        // file was not overwritten.
        auto marked = mark_deck_reported_in(dir.path(), "cid", "deck");
        ASSERT_FALSE(marked.ok());
        EXPECT_EQ(marked.error(), loaded.error());
        EXPECT_EQ(testing::read_text(file), c.content);
    }
}

}  // namespace
}  // namespace tarnwick::telemetry
