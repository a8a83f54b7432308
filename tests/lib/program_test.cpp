// The real program under the headless backend: start-up with its data
// directory, the usage switch, the tray and the menu actions, the exit, and
// the memory the collection pages' calls fault in.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "card_data/store.hpp"
#include "collection/model.hpp"
#include "shell/child_process.hpp"
#include "support/test_support.hpp"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

auto event_named(const std::string& name) {
    return [name](const Json& line) { return line.value("event", "") == name; };
}

fs::path data_folder(const TempDir& home) {
    return home.path() / "Library" / "Application Support" / "com.tarnwick.app";
}

Json ask(Child& child, int id, const std::string& command, const Json& args = Json::object()) {
    child.send_line(Json{{"id", id}, {"cmd", command}, {"args", args}}.dump());
    auto answer = child.wait_for(answer_to(id));
    return answer ? *answer : Json();
}

TEST(Program, ClientIdIsMadeOnceAndKeptAcrossARestart) {
    TempDir home;
    std::string first;
    for (int run = 0; run < 2; ++run) {
        Child child(TARNWICK_BINARY, headless_options(home.path()));
        ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }));
        std::string id = read_text(data_folder(home) / "telemetry-client-id.txt");
        EXPECT_TRUE(std::regex_match(id, std::regex("^[0-9a-f]{32}$"))) << id;
        if (run == 0) first = id;
        EXPECT_EQ(id, first);
        EXPECT_EQ(ask(child, 1, "exit_app")["ok"], nullptr);
        EXPECT_EQ(child.wait_exit(), 0);
    }
}

// Data files that are FIFOs or links to /dev/zero: start-up still reaches
// ready, the main loop answers the commands that read them, and nothing
// there is replaced. (Before, start-up blocked on the client id FIFO or died
// of the endless client id, and a matches.json FIFO stopped the main loop.)
TEST(Program, HostileDataFilesNeitherBlockNorEndTheProgram) {
    TempDir home;
    const fs::path data = data_folder(home);
    fs::create_directories(data);
    link_to_dev_zero(data / "telemetry-client-id.txt");
    HostileFifo matches(data / "matches.json", std::chrono::seconds(30));
    HostileFifo cache(data / "card_data_cache.json", std::chrono::seconds(30));
    const fs::path config =
        home.path() / "Library" / "Preferences" / "Blizzard" / "Hearthstone" / "log.config";
    fs::create_directories(config.parent_path());
    HostileFifo log_config(config, std::chrono::seconds(30));

    Child child(TARNWICK_BINARY, headless_options(home.path()));
    ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }));
    EXPECT_EQ(ask(child, 1, "get_recent_matches")["ok"], Json::array());
    EXPECT_EQ(ask(child, 2, "get_card_data_status")["ok"]["revision"], "bundled");
    Json config_answer = ask(child, 3, "ensure_hearthstone_log_config");
    EXPECT_NE(config_answer.value("error", "").find("not a regular file"), std::string::npos)
        << config_answer;
    EXPECT_EQ(ask(child, 4, "get_match_stats")["ok"]["total_games"], 0);
    EXPECT_EQ(ask(child, 5, "exit_app")["ok"], nullptr);
    EXPECT_EQ(child.wait_exit(), 0);
    EXPECT_TRUE(fs::is_symlink(data / "telemetry-client-id.txt"));
    EXPECT_TRUE(fs::is_fifo(data / "matches.json"));
    EXPECT_TRUE(fs::is_fifo(config));
}

TEST(Program, MarkerFileAtStartTurnsUsageEventsOff) {
    TempDir home;
    fs::create_directories(data_folder(home));
    write_text(data_folder(home) / "disable-client-events", "disabled");
    Child child(TARNWICK_BINARY, headless_options(home.path()));
    ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }));
    EXPECT_EQ(ask(child, 1, "get_client_events_enabled")["ok"], false);
    EXPECT_EQ(ask(child, 2, "set_client_events_enabled", {{"enabled", true}})["ok"], nullptr);
    EXPECT_FALSE(fs::exists(data_folder(home) / "disable-client-events"));
    EXPECT_EQ(ask(child, 3, "get_client_events_enabled")["ok"], true);
    EXPECT_EQ(ask(child, 4, "set_client_events_enabled", {{"enabled", "no"}})["error"],
              "invalid args `enabled` for command `set_client_events_enabled`: invalid type: string \"no\", "
              "expected a "
              "boolean");
    child.close_input();
    EXPECT_EQ(child.wait_exit(), 0);
}

TEST(Program, TrayHoldsTheFiveItemsAndItsActionsReachThePages) {
    TempDir home;
    Child child(TARNWICK_BINARY, headless_options(home.path()));
    auto tray = child.wait_for([](const Json& l) { return l.contains("tray"); });
    ASSERT_TRUE(tray);
    EXPECT_EQ((*tray)["tray"]["tooltip"], "Tarnwick 银砂 · 炉石传说智能伴侣");
    EXPECT_EQ((*tray)["tray"]["menu_on_left_click"], false);
    const Json& menu = (*tray)["tray"]["menu"];
    ASSERT_EQ(menu.size(), 5u);
    std::vector<std::string> ids;
    for (const auto& item : menu) ids.push_back(item.value("id", ""));
    EXPECT_EQ(ids, (std::vector<std::string>{"show_main", "toggle_tracker", "check_update", "", "quit"}));
    ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }));

    child.send_line(R"({"menu":"toggle_tracker"})");
    auto toggled = child.wait_for(event_named("tray-toggle-tracker"));
    ASSERT_TRUE(toggled);
    EXPECT_EQ((*toggled)["payload"], nullptr);
    // A left click released on the icon does what "show_main" does.
    child.send_line(R"({"tray":"click","button":"left","state":"up"})");
    EXPECT_TRUE(child.wait_for(event_named("tray-show-dashboard")));

    auto popup = ask(child, 1, "show_badge_context_menu");
    EXPECT_EQ(popup["ok"], nullptr);

    child.send_line(R"({"menu":"quit"})");
    EXPECT_EQ(child.wait_exit(), 0);
}

// The minor page faults of the process so far (the tenth field of its stat
// line after the command name).
long process_faults(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 7; ++i) fields >> field;
    long faults = -1;
    fields >> faults;
    return faults;
}

// Every collectible card of the built-in database, three normal copies and
// one golden of each, so that both strategies list every kind.
Json whole_collection() {
    card_data::install_card_data_for_test(
        std::make_shared<const card_data::CardDataState>(card_data::builtin_card_data_state()));
    std::vector<collection::Card> cards;
    for (const auto& [id, meta] : *card_data::current_card_data()->metadata)
        if (meta.collectible.value_or(false)) cards.push_back(collection::build_collection_card(id, 3, 1));
    return collection::cards_json(cards);
}

long median(std::vector<long> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// With a whole collection saved, the pages run the strategies and then read
// and save the collection. Once the strategies' lane has rested, those calls
// find the memory they used before where they left it: they fault in about
// as many pages as right after the strategies (before, the rest handed every
// thread's free memory back, and they faulted in thousands more).
TEST(Program, CollectionCallsFaultInNoMoreAfterTheStrategiesRestThanBackToBack) {
    constexpr long kFewPages = 300;
    constexpr int kRuns = 3;
    constexpr auto kApart = std::chrono::milliseconds(200);
    constexpr auto kRest = std::chrono::milliseconds(2500);
    constexpr auto kAnswer = std::chrono::seconds(120);
    TempDir home;
    Child child(TARNWICK_BINARY, headless_options(home.path()));
    ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }, kAnswer));
    const Json cards = whole_collection();
    int id = 0;
    // The faults of the whole process while the command is answered.
    auto faults_of = [&](const std::string& command, const Json& args) {
        const long before = process_faults(child.pid());
        child.send_line(Json{{"id", ++id}, {"cmd", command}, {"args", args}}.dump());
        auto answer = child.wait_for(answer_to(id), kAnswer);
        EXPECT_TRUE(answer && answer->contains("ok")) << command << ": " << (answer ? answer->dump(-1).substr(0, 300) : "no answer");
        return process_faults(child.pid()) - before;
    };
    const Json save_args{{"cards", cards}, {"decks", Json::array()}};
    faults_of("save_collection_snapshot", save_args);
    bool list_sent = false;
    auto strategies = [&] {
        Json safe{{"cardsKey", "collection"},
                  {"config", {{"preference", "PreferNormal"}, {"keep_wild_cards", true}}}};
        if (!list_sent) safe["cards"] = cards;
        list_sent = true;
        faults_of("evaluate_safe", safe);
        faults_of("evaluate_aggressive",
                  Json{{"cardsKey", "collection"},
                       {"decks", Json::array()},
                       {"config",
                        {{"keep_deck_cards", true},
                         {"rarities", {"Legendary", "Epic", "Rare", "Common"}},
                         {"wild_only", false}}}});
    };
    // Each call right after the strategies, or once their lane has rested.
    const std::pair<std::string, Json> calls[] = {{"get_cached_collection", Json::object()},
                                                  {"save_collection_snapshot", save_args}};
    for (const auto& [command, args] : calls) {
        std::vector<long> back_to_back, rested;
        for (auto [figures, pause] : {std::pair{&back_to_back, kApart}, std::pair{&rested, kRest}}) {
            for (int run = 0; run < kRuns; ++run) {
                strategies();
                std::this_thread::sleep_for(pause);
                figures->push_back(faults_of(command, args));
            }
        }
        EXPECT_LE(median(rested), median(back_to_back) + kFewPages)
            << command << ", back to back " << median(back_to_back);
    }
    child.close_input();
    EXPECT_EQ(child.wait_exit(kAnswer), 0);
}

}  // namespace
}  // namespace tarnwick::testing
