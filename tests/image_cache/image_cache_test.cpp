// The card-image cache as the front end uses it: both commands through the
// program's dispatcher, against a real loopback server that stands in for the
// object storage and the render service and records every request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "base/base64.hpp"
#include "base/digest.hpp"
#include "card_data/lookup.hpp"
#include "card_data/store.hpp"
#include "image_cache/cache_dir.hpp"
#include "image_cache/fetch.hpp"
#include "image_cache/image_bytes.hpp"
#include "image_cache/image_server.hpp"
#include "image_cache/png_fixture.hpp"
#include "image_cache/prune.hpp"
#include "lib/command_test_support.hpp"
#include "support/test_support.hpp"

namespace tarnwick::image_cache {
namespace {

namespace fs = std::filesystem;
using namespace tarnwick::testing;
using namespace std::chrono_literals;

// Builds a record whose Chinese name is the English name plus a suffix. Every field except name,
// cost and set is fixed, so two records differ only where a test makes them differ, such as
// CORE_Y's cost 5 against Y's 4.
card_db::RawCardMeta card(const std::string& name, uint32_t cost, const std::string& set = "EXPERT1") {
    card_db::RawCardMeta meta;
    meta.name = name + "（中）";
    meta.english_name = name;
    meta.cost = cost;
    meta.rarity = "Rare";
    meta.card_class = "Mage";
    meta.set = set;
    meta.text = "文字";
    meta.text_en = "Text";
    return meta;
}

// Lists only the top level of the cache directory, so files in a subdirectory are not included.
// Sorting makes comparisons with expected vectors independent of directory order.
std::vector<std::string> cache_listing() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(card_image_cache_dir()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Waits for a condition with a generous bound; never a fixed sleep.
template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds bound = 30s) {
    // Polls every 2 ms and returns false once the deadline passes, so the caller's ASSERT fails
    // instead of the test hanging.
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Answers collected from commands dispatched without waiting for them.
struct Answers {
    // Guards answers, because each responder runs on whichever thread finishes its command while
    // the test thread reads count().
    std::mutex mutex;
    std::vector<Answer> answers;

    shell::Responder responder() {
        return shell::Responder([this](bool ok, Json value) {
            std::lock_guard lock(mutex);
            answers.push_back(Answer{true, true, ok, std::move(value), 1});
        });
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return answers.size();
    }
};

// Sends a command without waiting for it; the reply arrives later through the given responder.
// ASSERT_TRUE here returns only from this helper, not from the calling test.
void dispatch(const shell::AppHandle& app, const std::string& name, Json args, shell::Responder reply) {
    shell::CommandRequest request;
    request.name = name;
    request.args = std::move(args);
    request.window_label = "main";
    request.app = app;
    request.reply = std::move(reply);
    ASSERT_TRUE(dispatch_command(request));
}

class ImageCacheCommands : public ::testing::Test {
protected:
    // base_url points at the test server's /store/ path, so listed images are fetched from there.
    // X and CORE_X differ only in set. Y and CORE_Y differ in cost, which matters for the fallback
    // test.
    void SetUp() override {
        png_ = make_png(256, 372, 0x11);
        asset_png_ = make_png(256, 372, 0x22);
        auto state = std::make_shared<card_data::CardDataState>();
        state->revision = "test-revision";
        state->base_url = server_.base() + "/store/";
        state->build = "test";
        card_data::CardMetadata records;
        records["X"] = card("Frostbolt", 2);
        records["CORE_X"] = card("Frostbolt", 2, "CORE");
        records["Y"] = card("Fireball", 4);
        records["CORE_Y"] = card("Fireball", 5, "CORE");  // a reprint whose cost changed
        records["A"] = card("Arcane Intellect", 3);
        state->metadata = std::make_shared<const card_data::CardMetadata>(std::move(records));
        // A is ready with the digest of asset_png_. P is still pending. W is listed with the
        // digest of other bytes, so whatever is served for it can never match.
        state->images["zhCN_256x_A"] = {"ready", "images/a.png", sha256_hex(asset_png_)};
        state->images["zhCN_256x_P"] = {"pending", "", ""};
        state->images["zhCN_256x_W"] = {"ready", "images/w.png", sha256_hex("other bytes")};
        // The reset comes before the install so no state left by another test survives.
        card_data::reset_card_data_store_for_test();
        card_data::install_card_data_for_test(std::move(state));
    }

    void TearDown() override { card_data::reset_card_data_store_for_test(); }

    // The path the render service is asked for, e.g. render("zhCN", "256x", "X") gives
    // /art/v1/render/latest/zhCN/256x/X.png.
    std::string render(const std::string& lang, const std::string& resolution, const std::string& id) const {
        return "/art/v1/render/latest/" + lang + "/" + resolution + "/" + id + ".png";
    }

    fs::path cached(const std::string& name) const { return card_image_cache_dir() / name; }

    // Members are built in declaration order. HOME points at the temporary directory before the
    // app is made, and art_env_ reads server_.base(), so server_ must stay declared before it.
    TempDir home_;
    ScopedEnv home_env_{"HOME", home_.path().string()};
    ImageServer server_;
    ScopedEnv art_env_{"TARNWICK_CARD_ART_BASE", server_.base() + "/art"};
    shell::AppHandle app_ = make_program_test_app();
    std::string png_;
    std::string asset_png_;
};

TEST_F(ImageCacheCommands, RefusedInputAsksNothingAndTouchesNoFile) {
    struct Case {
        Json args;
        const char* expected;
    };
    // Unsafe ids, an unsupported language or resolution, and a pending image all give the same
    // not-found text. After the loop, no request has reached the server and the cache directory is
    // empty.
    const Case cases[] = {
        {{{"cardId", "../x"}}, "Card image not found for ../x"},
        {{{"cardId", ""}}, "Card image not found for "},
        {{{"cardId", "X/../../y"}}, "Card image not found for X/../../y"},
        {{{"cardId", "X"}, {"lang", "frFR"}}, "Card image not found for X"},
        {{{"cardId", "X"}, {"resolution", "1024x"}}, "Card image not found for X"},
        // Listed but not prepared yet: no cache look-up and no request.
        {{{"cardId", "P"}}, "Card image not found for P"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        Answer answer = call(app_, "get_card_image", c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.expected);
    }
    EXPECT_TRUE(server_.take_paths().empty());
    EXPECT_TRUE(cache_listing().empty());

    // A cardId of the wrong JSON type fails while the arguments are read, with an error that names
    // both the argument and the command.
    Answer wrong_type = call(app_, "get_card_image", {{"cardId", 7}});
    EXPECT_EQ(
        wrong_type.value,
        "invalid args `cardId` for command `get_card_image`: invalid type: integer `7`, expected a string");
}

TEST_F(ImageCacheCommands, RenderedImageIsCachedUnderTheRecordFingerprintAndServedFromDisk) {
    server_.serve(render("zhCN", "256x", "X"), png_);
    // Cache files are named language, resolution, id and the card's fingerprint, joined by
    // underscores.
    const std::string fingerprint = card_data::card_fingerprint(std::nullopt, "X");
    const fs::path file = cached("zhCN_256x_X_" + fingerprint + ".png");

    // A null resolution counts as absent. Together with the missing lang, it leads to the zhCN
    // 256x render requested below.
    Answer first = call(app_, "get_card_image", {{"cardId", "X"}, {"resolution", nullptr}});
    ASSERT_TRUE(first.ok) << first.value;
    EXPECT_EQ(first.value, file.string());
    EXPECT_TRUE(file.is_absolute());
    EXPECT_EQ(read_text(file), png_);
    auto requests = server_.take_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, render("zhCN", "256x", "X"));
    EXPECT_EQ(requests[0].user_agent, "Tarnwick-card-data/1");
    // Written through a temporary sibling that is gone afterwards.
    EXPECT_EQ(cache_listing(), std::vector<std::string>{file.filename().string()});

    // The second call is served from the file written by the first, so the server sees nothing.
    Answer again = call(app_, "get_card_image", {{"cardId", "X"}});
    EXPECT_EQ(again.value, file.string());
    EXPECT_TRUE(server_.take_paths().empty());

    // A card the data does not know is cached under "unknown"; English asks
    // for the English render.
    server_.serve(render("enUS", "512x", "Q"), png_);
    Answer unknown =
        call(app_, "get_card_image", {{"cardId", "Q"}, {"resolution", "512x"}, {"lang", "enUS"}});
    // An id with no record gets "unknown" in place of a fingerprint, and the requested language
    // and resolution lead the name.
    EXPECT_EQ(unknown.value, cached("enUS_512x_Q_unknown.png").string());

    // A cached file that is no whole PNG is downloaded again and replaced.
    write_text(file, png_.substr(0, png_.size() - 4));
    // The file cut short by 4 bytes fails the PNG check and is downloaded again. The 2 paths are
    // Q's earlier request plus this re-download, since nothing cleared the list in between.
    EXPECT_EQ(call(app_, "get_card_image", {{"cardId", "X"}}).value, file.string());
    EXPECT_EQ(server_.take_paths().size(), 2u);
    EXPECT_EQ(read_text(file), png_);
}

TEST_F(ImageCacheCommands, ListedImageComesOnlyFromTheStorageWithItsDigest) {
    server_.serve("/store/images/a.png", asset_png_);
    server_.serve("/store/images/w.png", asset_png_);
    server_.serve(render("zhCN", "256x", "A"), png_);
    server_.serve(render("zhCN", "256x", "W"), png_);
    // A listed image is named by its listed digest, not by a fingerprint, and is fetched from
    // base_url plus the listed path, /store/images/a.png.
    const fs::path file = cached("zhCN_256x_A_" + sha256_hex(asset_png_) + ".png");

    Answer listed = call(app_, "get_card_image", {{"cardId", "A"}});
    EXPECT_EQ(listed.value, file.string());
    EXPECT_EQ(server_.take_paths(), std::vector<std::string>{"/store/images/a.png"});

    // Right name, other content: fetched again, since the digest is checked.
    write_text(file, png_);
    // Writing png_ keeps a valid PNG under the right name, but its digest differs from the listed
    // one, so the entry is rejected and fetched from storage again.
    EXPECT_EQ(call(app_, "get_card_image", {{"cardId", "A"}}).value, file.string());
    EXPECT_EQ(server_.take_paths(), std::vector<std::string>{"/store/images/a.png"});
    EXPECT_EQ(read_text(file), asset_png_);

    // A digest other than the listed one: refused, nothing cached, and the
    // render service is not asked instead.
    Answer wrong = call(app_, "get_card_image", {{"cardId", "W"}});
    // W's storage bytes are asset_png_, which do not match the digest listed for W.
    EXPECT_EQ(wrong.value, "Card image not found for W");
    EXPECT_EQ(server_.take_paths(), std::vector<std::string>{"/store/images/w.png"});
    // Only A's file remains; the rejected download for W left nothing behind, not even a temporary
    // file.
    EXPECT_EQ(cache_listing(), std::vector<std::string>{file.filename().string()});

    // A listed image whose download fails has no fallback either.
    server_.serve("/store/images/a.png", "gone", 500);
    // Removing the file forces a download, which now meets the 500.
    fs::remove(file);
    EXPECT_FALSE(call(app_, "get_card_image", {{"cardId", "A"}}).ok);
    EXPECT_EQ(server_.take_paths(), std::vector<std::string>{"/store/images/a.png"});
}

TEST_F(ImageCacheCommands, MissTriesTheFallbacksInOrderAndAnswersThemAsDataAddresses) {
    // With nothing served, CORE_X at 512x tries CORE_X and then X at 512x, then the same pair at
    // 256x. The order is resolution first, and within each resolution the reprint before the
    // original.
    Answer missing = call(app_, "get_card_image", {{"cardId", "CORE_X"}, {"resolution", "512x"}});
    EXPECT_EQ(missing.value, "Card image not found for CORE_X");
    EXPECT_EQ(server_.take_paths(),
              (std::vector<std::string>{render("zhCN", "512x", "CORE_X"), render("zhCN", "512x", "X"),
                                        render("zhCN", "256x", "CORE_X"), render("zhCN", "256x", "X")}));

    // A reprint whose record differs is never stood in for by the original.
    call(app_, "get_card_image", {{"cardId", "CORE_Y"}, {"resolution", "512x"}});
    // CORE_Y's record differs from Y's in cost, so only its own id is tried at each resolution.
    EXPECT_EQ(server_.take_paths(),
              (std::vector<std::string>{render("zhCN", "512x", "CORE_Y"), render("zhCN", "256x", "CORE_Y")}));
    // Starting at 256x, only the 256x pair is tried.
    call(app_, "get_card_image", {{"cardId", "CORE_X"}});
    EXPECT_EQ(server_.take_paths(),
              (std::vector<std::string>{render("zhCN", "256x", "CORE_X"), render("zhCN", "256x", "X")}));

    server_.serve(render("zhCN", "256x", "X"), png_);
    // X at 256x now answers, so the fourth attempt succeeds. The result comes back as a data
    // address of the base64 PNG rather than a file path, and nothing is written to the cache.
    Answer fallback = call(app_, "get_card_image", {{"cardId", "CORE_X"}, {"resolution", "512x"}});
    ASSERT_TRUE(fallback.ok);
    EXPECT_EQ(fallback.value, std::string(kPngDataPrefix) + encode_base64(png_));
    EXPECT_TRUE(cache_listing().empty());
    // Never cached: the next call asks again.
    call(app_, "get_card_image", {{"cardId", "CORE_X"}, {"resolution", "512x"}});
    // 8 is four attempts for the call above plus four for this one. Each call reached X at 256x
    // again, because the fallback result was not remembered.
    EXPECT_EQ(server_.take_paths().size(), 8u);
}

TEST_F(ImageCacheCommands, BodiesThatAreNotWholePngsAreRefused) {
    std::string zero_width = png_;
    // Bytes 16 to 19 are the IHDR width field (8 signature bytes, 4 length bytes, 4 type bytes),
    // so zeroing them gives a zero-width image.
    zero_width[16] = zero_width[17] = zero_width[18] = zero_width[19] = '\0';
    // Filler goes before the last 12 bytes, the IEND chunk, so the body still ends with IEND while
    // growing past 9 MiB.
    std::string oversized =
        png_.substr(0, png_.size() - 12) + std::string(9 * 1024 * 1024, 'x') + png_.substr(png_.size() - 12);
    const std::pair<const char*, std::string> bodies[] = {
        {"trailing bytes", png_ + "tail"},
        {"error page", "<html><body>Not here</body></html>"},
        {"zero width", zero_width},
        {"9 MiB", oversized},
    };
    for (const auto& [label, body] : bodies) {
        SCOPED_TRACE(label);
        // Each body replaces the previous reply at the same path. Since none is cached, every loop
        // pass asks the server again.
        server_.serve(render("zhCN", "256x", "X"), body);
        EXPECT_EQ(call(app_, "get_card_image", {{"cardId", "X"}}).value, "Card image not found for X");
    }
    EXPECT_TRUE(cache_listing().empty());
}

TEST_F(ImageCacheCommands, DownloadsStayWithinEightAtOnceAndOneImageIsFetchedOnce) {
    constexpr size_t kCards = 50;
    for (size_t i = 0; i < kCards; ++i) server_.serve(render("zhCN", "256x", "C" + std::to_string(i)), png_);
    // While held, every request stays open at the server, so the number open at once equals the
    // number of downloads the client lets run together.
    server_.hold();
    Answers distinct;
    for (size_t i = 0; i < kCards; ++i)
        dispatch(app_, "get_card_image", {{"cardId", "C" + std::to_string(i)}}, distinct.responder());
    ASSERT_TRUE(server_.wait_open(kImageDownloadPermits));
    // Had the cap failed, the other 42 would be at the server by now.
    EXPECT_FALSE(server_.wait_open(kImageDownloadPermits + 1, 500ms));
    server_.release();
    ASSERT_TRUE(eventually([&] { return distinct.count() == kCards; }));
    // The maximum equals the permit count exactly: the cap was reached and never exceeded.
    EXPECT_EQ(server_.max_open(), kImageDownloadPermits);
    for (const Answer& answer : distinct.answers) EXPECT_TRUE(answer.ok) << answer.value;
    // One request per card: 50 paths, none repeated.
    EXPECT_EQ(server_.take_paths().size(), kCards);

    // Twenty callers ask for the same card S while the server is held.
    constexpr size_t kCallers = 20;
    server_.serve(render("zhCN", "256x", "S"), png_);
    server_.hold();
    Answers same;
    for (size_t i = 0; i < kCallers; ++i)
        dispatch(app_, "get_card_image", {{"cardId", "S"}}, same.responder());
    // The release comes after all 20 dispatches and after S's single request is open. Every other
    // caller must therefore share that download or its file, which the one recorded path and the
    // single distinct answer confirm.
    ASSERT_TRUE(server_.wait_open(1));
    server_.release();
    ASSERT_TRUE(eventually([&] { return same.count() == kCallers; }));
    std::set<std::string> sources;
    for (const Answer& answer : same.answers) sources.insert(answer.value.get<std::string>());
    EXPECT_EQ(sources.size(), 1u);
    EXPECT_EQ(server_.take_paths(), std::vector<std::string>{render("zhCN", "256x", "S")});
}

TEST_F(ImageCacheCommands, PreloadSendsEachImageWhenReadyAndAnswersAfterTheLast) {
    server_.serve(render("enUS", "256x", "X"), png_);
    server_.serve(render("enUS", "256x", "Y"), make_png(256, 372, 0x33));
    // Only Y's path is held, so X can finish and be emitted while Y waits.
    server_.hold(render("enUS", "256x", "Y"));
    std::mutex mutex;
    std::optional<Answer> answer;
    std::vector<shell::EmittedEvent> before_answer;
    // cardIds has a duplicate X and an unsafe id. Events for the onImage channel 5 arrive named
    // channel:5 with payload [id, path].
    dispatch(app_, "preload_card_images",
             {{"cardIds", {"X", "Y", "X", "../bad"}}, {"lang", "enUS"}, {"onImage", {{"__channel__", 5}}}},
             shell::Responder([&](bool ok, Json value) {
                 std::lock_guard lock(mutex);
                 // Taking events inside the responder catches any still queued at the moment of
                 // answering, so they count as sent before the answer.
                 auto events = shell::take_emitted_events(app_);
                 before_answer.insert(before_answer.end(), events.begin(), events.end());
                 answer = Answer{true, true, ok, std::move(value), 1};
             }));
    // X arrives while Y is still held at the server.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        auto events = shell::take_emitted_events(app_);
        before_answer.insert(before_answer.end(), events.begin(), events.end());
        return !before_answer.empty();
    }));
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(answer.has_value());
        EXPECT_EQ(before_answer[0].event, "channel:5");
        EXPECT_EQ(before_answer[0].payload[0], "X");
    }
    server_.release();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return answer.has_value();
    }));
    std::lock_guard lock(mutex);
    EXPECT_TRUE(shell::take_emitted_events(app_).empty());  // nothing after the answer
    ASSERT_TRUE(answer->ok);
    const std::string x =
        cached("enUS_256x_X_" + card_data::card_fingerprint(std::nullopt, "X") + ".png").string();
    const std::string y =
        cached("enUS_256x_Y_" + card_data::card_fingerprint(std::nullopt, "Y") + ".png").string();
    // Each valid id appears once, mapped to its cached path; the duplicate X and ../bad add no
    // keys.
    EXPECT_EQ(answer->value, (Json{{"X", x}, {"Y", y}}));
    // Up to three events are allowed, so the duplicate X may produce a second one. The set below
    // still requires both X and Y.
    EXPECT_LE(before_answer.size(), 3u);
    std::set<std::string> named;
    for (const auto& event : before_answer) {
        ASSERT_EQ(event.payload.size(), 2u);
        named.insert(event.payload[0].get<std::string>());
        EXPECT_EQ(event.payload[1], event.payload[0] == "X" ? x : y);
    }
    EXPECT_EQ(named, (std::set<std::string>{"X", "Y"}));

    // An empty cardIds list answers an empty object at once.
    EXPECT_EQ(
        call(app_, "preload_card_images", {{"cardIds", Json::array()}, {"onImage", {{"__channel__", 6}}}})
            .value,
        Json::object());
}

TEST(ImageBytes, PngTest) {
    const std::string png = make_png(2, 3);
    std::string zero_height = png;
    // Byte 23 is the low byte of the big-endian IHDR height, so the height of 3 becomes 0.
    zero_height[23] = '\0';
    std::string not_header = png;
    // Byte 12 is the first letter of the first chunk's type, so that chunk is no longer IHDR.
    not_header[12] = 'X';
    std::string bad_signature = png;
    bad_signature[1] = 'p';
    // The rejected cases are: cut in the middle, the header joined straight to IEND with no image
    // data, a zero height, a wrong chunk type, a wrong signature, one trailing byte, one missing
    // byte, and empty.
    const std::pair<std::string, bool> cases[] = {
        {png, true},
        {png.substr(0, 32), false},
        {std::string(png.substr(0, 20)) + png.substr(png.size() - 12), false},
        {zero_height, false},
        {not_header, false},
        {bad_signature, false},
        {png + std::string(1, '\0'), false},
        {png.substr(0, png.size() - 1), false},
        {"", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(is_valid_png(cases[i].first), cases[i].second);
    }
}

TEST(ImageBytes, Digest) {
    // With no listed digest, any bytes pass. A listed digest must equal the lowercase hex exactly,
    // so the uppercase form of the right digest is refused.
    EXPECT_TRUE(matches_sha256(std::nullopt, "anything"));
    EXPECT_TRUE(matches_sha256(sha256_hex("abc"), "abc"));
    std::string upper = sha256_hex("abc");
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_FALSE(matches_sha256(upper, "abc"));
}

TEST(ImageCacheDir, FollowsHomeOrFallsBackToARelativeFolder) {
    TempDir home;
    {
        ScopedEnv home_env{"HOME", home.path().string()};
        // With HOME set, the cache sits under HOME in Library/Application Support, and asking for
        // it creates the directory.
        const fs::path expected =
            home.path() / "Library" / "Application Support" / "com.tarnwick.app" / "card_cache";
        EXPECT_EQ(card_image_cache_dir(), expected);
        EXPECT_TRUE(fs::is_directory(expected));
    }
    const fs::path previous = fs::current_path();
    // Without HOME the cache path is relative, so the current directory is moved into the
    // temporary directory and restored afterwards, keeping the created folder out of the working
    // tree.
    fs::current_path(home.path());
    {
        ScopedEnv no_home{"HOME", std::nullopt};
        EXPECT_EQ(card_image_cache_dir(), fs::path(".tarnwick_card_cache"));
        EXPECT_TRUE(fs::is_directory(home.path() / ".tarnwick_card_cache"));
    }
    fs::current_path(previous);
}

TEST(ImageCachePrune, RemovesOnlyChineseFilesIdenticalToTheirEnglishTwins) {
    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
    const fs::path dir = card_image_cache_dir();
    const std::string png = make_png(4, 4, 1);
    // Only a zhCN file whose enUS twin has the same remaining name and identical bytes is removed,
    // so X goes. Y's twin has one extra byte, Z's bytes differ, and alone has no twin. W stays
    // even though identical, so the upper-case .PNG extension is not considered.
    const std::pair<const char*, std::string> files[] = {
        {"zhCN_256x_X_f.png", png},
        {"enUS_256x_X_f.png", png},
        {"zhCN_256x_Y_f.png", png},
        {"enUS_256x_Y_f.png", png + "x"},
        {"zhCN_256x_Z_f.png", make_png(4, 4, 2)},
        {"enUS_256x_Z_f.png", png},
        {"zhCN_256x_W_f.PNG", png},
        {"enUS_256x_W_f.PNG", png},
        {"zhCN_512x_alone_f.png", png},
    };
    for (const auto& [name, bytes] : files) write_text(dir / name, bytes);
    // The subdirectory holds an identical X pair that must survive, showing the prune does not
    // descend into subdirectories.
    fs::create_directory(dir / "sub");
    write_text(dir / "sub" / "zhCN_256x_X_f.png", png);
    write_text(dir / "sub" / "enUS_256x_X_f.png", png);

    prune_card_image_cache();
    std::vector<std::string> left = cache_listing();
    std::vector<std::string> expected = {
        "enUS_256x_W_f.PNG", "enUS_256x_X_f.png", "enUS_256x_Y_f.png", "enUS_256x_Z_f.png",    "sub",
        "zhCN_256x_W_f.PNG", "zhCN_256x_Y_f.png", "zhCN_256x_Z_f.png", "zhCN_512x_alone_f.png"};
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(fs::exists(dir / "sub" / "zhCN_256x_X_f.png"));
}

}  // namespace
}  // namespace tarnwick::image_cache
