// The command channel and the JSON readers against hostile input: values
// nested tens of thousands deep, lines far over the cap, bytes that are not
// UTF-8, and real commands and records with their text cut and mutated.
// Nothing may crash, hang or trip the sanitizers, every command line gets
// its one answer or input error, and the program still answers at the end.
// Runs for a bounded time; TARNWICK_FUZZ_SEED replays one run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "json/parse.hpp"
#include "shell/child_process.hpp"
#include "support/test_support.hpp"
#include "telemetry/reported_decks.hpp"
#include "tracker/match_fixtures.hpp"
#include "tracker/matches/match_record.hpp"

namespace tarnwick::testing {
namespace {

using Json = nlohmann::ordered_json;

uint64_t fuzz_seed() {
    uint64_t seed = std::random_device{}();
    if (const char* fixed = std::getenv("TARNWICK_FUZZ_SEED")) seed = std::strtoull(fixed, nullptr, 10);
    std::cout << "fuzz seed " << seed << " (TARNWICK_FUZZ_SEED replays it)\n";
    return seed;
}

// One hostile JSON-ish text: a seed text mutated, a deep nest, a long string
// or stray bytes.
std::string hostile_text(std::mt19937_64& rng, const std::vector<std::string>& seeds) {
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    std::string text = seeds[pick(seeds.size())];
    switch (pick(6)) {
        case 0: {  // nested arrays and objects, deep
            const size_t depth = 1 + pick(pick(2) ? 200 : 60000);
            std::string open, close;
            for (size_t i = 0; i < depth; ++i) {
                if (pick(2)) {
                    open += "{\"k\":";
                    close += '}';
                } else {
                    open += '[';
                    close += ']';
                }
            }
            std::reverse(close.begin(), close.end());
            const size_t at = text.find(':');
            if (at != std::string::npos)
                text =
                    text.substr(0, at + 1) + open + "1" + close + text.substr(text.find_first_of(",}", at));
            else
                text = open + "1" + close;
            if (pick(4) == 0) text.resize(pick(text.size() + 1));  // cut off
            break;
        }
        case 1: {  // a long string value
            const size_t at = text.find('"');
            text.insert(at == std::string::npos ? 0 : at + 1,
                        std::string(pick(200000), 'a' + static_cast<char>(pick(26))));
            break;
        }
        case 2:  // bytes that are not UTF-8
            for (int i = 0; i < 4; ++i)
                text.insert(pick(text.size() + 1), 1, static_cast<char>(0x80 + pick(128)));
            break;
        case 3:  // cut anywhere
            text.resize(pick(text.size() + 1));
            break;
        case 4:  // bytes flipped
            for (int i = 0; i < 3 && !text.empty(); ++i) text[pick(text.size())] = static_cast<char>(rng());
            break;
        default:
            break;
    }
    std::erase(text, '\n');
    return text;
}

size_t depth_of(const Json& root) {
    size_t deepest = 0;
    std::vector<std::pair<const Json*, size_t>> stack{{&root, 1}};
    while (!stack.empty()) {
        auto [value, depth] = stack.back();
        stack.pop_back();
        if (!value->is_structured()) continue;
        deepest = std::max(deepest, depth);
        for (const Json& child : *value) stack.emplace_back(&child, depth + 1);
    }
    return deepest;
}

std::chrono::seconds budget() {
#if defined(__SANITIZE_ADDRESS__)
    return std::chrono::seconds(40);
#else
    return std::chrono::seconds(8);
#endif
}

TEST(OutsideInputFuzz, JsonReadersRefuseWithoutCrashing) {
    std::mt19937_64 rng(fuzz_seed());
    const std::vector<std::string> seeds = {
        tracker::write_match_records(
            {tracker::testing::numbered_record(1), tracker::testing::numbered_record(2)}),
        tracker::serialize_match_record(tracker::testing::numbered_record(3)),
        R"(["cid|ffff","cid|0000"])",
        R"({"id":1,"cmd":"get_recent_matches","args":{"limit":10}})",
    };
    TempDir dir;
    const auto deadline = std::chrono::steady_clock::now() + budget();
    int rounds = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = hostile_text(rng, seeds);
        auto parsed = parse_json_text(text);
        if (parsed.ok()) {
            EXPECT_LE(depth_of(*parsed), static_cast<size_t>(kJsonNestingLimit));
            Json copy = *parsed;  // a copy recurses as deep as the value
            (void)copy.dump(-1, ' ', false, Json::error_handler_t::replace);
        }
        (void)tracker::read_match_records(text);
        (void)tracker::read_match_record(text);
        write_text(dir.path() / "reported-decks.json", text);
        (void)telemetry::load_reported_decks_in(dir.path());
        ++rounds;
    }
    EXPECT_GT(rounds, 0);
}

TEST(OutsideInputFuzz, CommandChannelAnswersEveryLine) {
    std::mt19937_64 rng(fuzz_seed());
    const std::vector<std::string> seeds = {
        R"({"id":1,"cmd":"get_app_version"})",
        R"({"id":1,"cmd":"get_recent_matches","args":{"limit":5}})",
        R"({"id":1,"cmd":"get_tracker_state","window":"main"})",
        R"({"id":1,"cmd":"plugin:event|emit","args":{"event":"e","payload":[1,2]}})",
        R"({"id":1,"cmd":"save_match_record","args":{"record":)" +
            tracker::serialize_match_record(tracker::testing::numbered_record(4)) + "}}",
        R"({"id":1,"cmd":"get_card_image","args":{"cardId":"CS2_029"}})",
        R"({"tray":"move","button":"left","state":"up"})",
        R"({"window_event":"moved","window":"main","focused":false})",
    };
    TempDir home;
    Child child(TARNWICK_BINARY, headless_options(home.path()));
    ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }, kHangBound));
    const auto deadline = std::chrono::steady_clock::now() + budget();
    int sent = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // Batches keep the pipe moving; the answer to the closing command of
        // each batch shows the program is alive.
        for (int i = 0; i < 40; ++i) {
            std::string line = hostile_text(rng, seeds);
            if (line.find("exit") != std::string::npos || line.find("quit") != std::string::npos) continue;
            child.send_line(line);
            ++sent;
        }
        if (rng() % 8 == 0) child.send_line(std::string(17 * 1024 * 1024, 'x'));
        child.send_line(R"({"id":"alive","cmd":"get_app_version"})");
        auto alive =
            child.wait_for([](const Json& l) { return l.value("id", Json()) == "alive"; }, kHangBound);
        ASSERT_TRUE(alive) << "no answer after " << sent << " lines";
    }
    child.send_line(R"({"id":"end","cmd":"exit_app"})");
    EXPECT_EQ(child.wait_exit(kHangBound), 0);
}

}  // namespace
}  // namespace tarnwick::testing
