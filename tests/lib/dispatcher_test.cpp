/*
 * Checks the command dispatcher end to end through `call`, which dispatches one request as window
 * "main" and keeps running posted main-thread work until an answer arrives or kHangBound passes.
 * The tests pin the command table's exact names and how many rows do not run on Main, exact name
 * matching, the exact texts of argument decoding errors, card lists held under a page's key, which
 * thread answers the strategies, and that blocked syncs leave room for other asynchronous
 * commands. Several stores are process-wide, so tests that use them reset them first and
 * afterwards, and environment overrides are set before the app is made.
 */
#include "lib/dispatcher.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <set>
#include <thread>

#include "base/runtime.hpp"
#include "card_data/store.hpp"
#include "card_data/sync.hpp"
#include "client_events/usage.hpp"
#include "lib/command_test_support.hpp"
#include "lib/commands/held_cards.hpp"
#include "shell/core.hpp"
#include "support/test_support.hpp"

namespace tarnwick {
namespace {

using testing::Answer;
using testing::call;
using testing::Json;
using testing::kHangBound;
using testing::make_program_test_app;

// The expected command set: the table test compares it against command_table(), and the routing
// test calls each name in this order with empty arguments; a new command needs a row here and a
// new count in the table test.
const char* const kAllCommands[] = {
    "advance_assist",
    "align_overlay_battle",
    "align_overlay_battle_debug",
    "align_overlay_battle_docked",
    "align_overlay_deck_selection",
    "align_overlay_to_game",
    "authorize_game_reader",
    "cancel_disenchant",
    "check_app_update",
    "clear_match_history",
    "download_app_update",
    "ensure_hearthstone_log_config",
    "evaluate_aggressive",
    "evaluate_safe",
    "exit_app",
    "get_app_version",
    "get_cached_collection",
    "get_card_data_status",
    "get_card_image",
    "get_card_pool",
    "get_client_events_enabled",
    "get_desktop_card_preview",
    "get_hearthstone_env_status",
    "get_hearthstone_status",
    "get_match_stats",
    "get_nerf_radar_data",
    "get_pack_advisor_data",
    "get_recent_matches",
    "get_selected_deck_state",
    "get_tracker_state",
    "hide_desktop_card_preview",
    "hide_overlay",
    "install_and_restart",
    "launch_hearthstone",
    "load_collection",
    "locate_refund_in_hearthstone",
    "prepare_desktop_card_preview",
    "preload_card_images",
    "quick_locate",
    "record_pack_advice_view",
    "save_collection_snapshot",
    "save_match_record",
    "set_battle_overlay_active",
    "set_client_events_enabled",
    "set_native_cursor",
    "set_overlay_click_through",
    "set_overlay_drag_active",
    "show_badge_context_menu",
    "show_desktop_card_preview",
    "show_overlay",
    "skip_assist",
    "start_disenchant",
    "start_drag_window",
    "start_tracker",
    "stop_tracker",
    "sync_card_data",
    "sync_nerf_radar_data",
    "update_desktop_preview_regions",
    "update_hud_interactive_rects",
};

// A duplicate row in the table makes insert return false, and the failing name is printed.
TEST(CommandTable, ListsExactlyTheFiftyNineCommands) {
    std::set<std::string> expected(std::begin(kAllCommands), std::end(kAllCommands));
    std::set<std::string> listed;
    for (const auto& row : command_table())
        EXPECT_TRUE(listed.insert(std::string(row.name)).second) << row.name;
    // Checks the list above itself, so that a name typed twice cannot shrink the set without being
    // noticed.
    EXPECT_EQ(expected.size(), 59u);
    EXPECT_EQ(listed, expected);
    size_t asynchronous = 0;
    // The comparison yields a bool, so each row whose Runs is not Main adds exactly one.
    for (const auto& row : command_table()) asynchronous += row.runs != Runs::Main;
    EXPECT_EQ(asynchronous, 19u);
}

// Each name gets an empty argument object, so most answers are refusals; the test requires routing
// and a single answer, not success.
TEST(Dispatcher, EveryNameRoutesAndAnswersExactlyOnce) {
    // Wired commands touch the data directory (clear_match_history deletes a
    // file there), so it must not be the real one.
    testing::TempDir home;
    // ScopedEnv restores the previous value when the test ends, so the overrides do not reach
    // later tests.
    testing::ScopedEnv home_env("HOME", home.path().string());
    // The card-data sync refuses an empty index address before any request.
    testing::ScopedEnv no_card_data_url("TARNWICK_CARD_DATA_URL", "");
    // The update check asks a loopback port where nothing listens.
    testing::ScopedEnv no_storage("TARNWICK_STORAGE_BASE", "http://127.0.0.1:9");
    // The scanner helper override is given no value, which is why the missing-helper text is among
    // the accepted refusals below.
    testing::ScopedEnv no_scanner_helper("TARNWICK_SCANNER_HELPER", std::nullopt);
    auto app = make_program_test_app();
    for (const char* name : kAllCommands) {
        SCOPED_TRACE(name);
        Answer answer = call(app, name);
        EXPECT_TRUE(answer.handled);
        // `call` sleeps a moment after the first answer, so a second reply from the same request
        // would raise this count to 2.
        EXPECT_EQ(answer.count, 1);
        // A command whose arguments are missing says which; no other failure
        // may come out of an empty call.
        if (!answer.ok && answer.value.is_string()) {
            // Only failures whose value is a string are checked against the list; a failure with
            // any other value passes unchecked.
            std::string text = answer.value;
            // rfind with position 0 only matches at the start, so it is a prefix test; every other
            // entry is a fixed refusal that a command can only give after its arguments have
            // decoded.
            bool known = text.rfind("invalid args `", 0) == 0 || text == "调试模式在正式版本中已完全禁用" ||
                         text == "Invalid card data index URL" || text == "炉石传说未运行" ||
                         text.starts_with("Failed to fetch release manifest: ") ||
                         text == "名单更新失败 / Could not update refund list" ||
                         text == "tarnwick-scanner-mac helper binary not found" ||
                         text == "未找到战网客户端，请先安装战网。";
            EXPECT_TRUE(known) << text;
        }
    }
}

// A card-data server that holds every request until the test lets it go.
class SlowServer {
public:
    // Every GET path reaches the one handler, which counts itself as held, wakes any waiter and
    // then blocks until release() or 60 seconds before answering 404.
    SlowServer() {
        server_.Get(".*", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            ++held_;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
            response.status = 404;
        });
        // Binding to any port lets the system pick a free one, so parallel runs do not collide;
        // listening happens on its own thread.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Releasing first wakes any handler still waiting, so stop() and join() do not wait out the
    // 60-second bound.
    ~SlowServer() {
        release();
        server_.stop();
        thread_.join();
    }
    // The handler matches every path, so the path here only shapes the address the sync is given.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/latest.json"; }
    // Returns false when no request has arrived within the bound, so callers can tell a server
    // nobody reached from one that is holding.
    bool wait_until_held(std::chrono::seconds bound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return held_ > 0; });
    }
    // The flag latches: once set, later requests do not wait at all.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Counts requests that have entered the handler; it is never decremented.
    int held_ = 0;
    bool released_ = false;
};

// More forced syncs than there are task threads, all waiting on a server
// that does not answer (one in its request, the others for the sync lock):
// none of them may hold a task thread, so a quick asynchronous command still
// answers at once. Before, each sync waited on a task thread and the quick
// command got no answer until every sync had ended.
TEST(Dispatcher, WaitingSyncsLeaveTheTaskThreadsFree) {
    testing::TempDir home;
    testing::ScopedEnv home_env("HOME", home.path().string());
    SlowServer server;
    testing::ScopedEnv url_env("TARNWICK_CARD_DATA_URL", server.url());
    // The card-data store and sync state outlive a test, so they are reset here and the store
    // again at the end.
    card_data::reset_card_data_store_for_test();
    card_data::reset_card_data_sync_for_test();
    auto app = make_program_test_app();

    // With hardware_concurrency 8 this sends 10 forced syncs; when it reports 0, max gives 2 and 4
    // are sent.
    const int syncs = static_cast<int>(std::max(2u, std::thread::hardware_concurrency())) + 2;
    // Replies come from other threads, hence the atomic; the reference capture needs every reply
    // in before the test returns, which the wait below gives when all are answered.
    std::atomic<int> answered{0};
    for (int i = 0; i < syncs; ++i) {
        shell::CommandRequest request;
        request.name = "sync_card_data";
        request.args = Json{{"force", true}};
        request.window_label = "main";
        request.app = app;
        request.reply = shell::Responder([&answered](bool, Json) { ++answered; });
        ASSERT_TRUE(dispatch_command(request));
    }
    // At least one sync has really reached the server and is blocked there before the quick
    // command is sent.
    ASSERT_TRUE(server.wait_until_held(kHangBound));

    // The quick command needs no network, so only a shortage of free task threads could delay it
    // past kHangBound.
    Answer quick = call(app, "set_client_events_enabled", Json{{"enabled", true}});
    EXPECT_TRUE(quick.answered);
    EXPECT_EQ(quick.count, 1);

    server.release();
    // Polls for at most 3000 × 20 ms, that is 60 seconds, for the released syncs to answer.
    for (int waited = 0; answered.load() < syncs && waited < 3000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(answered.load(), syncs);
    card_data::reset_card_data_store_for_test();
}

// Every variant differs from a real name by case, a trailing space, a missing or extra suffix, or
// is empty, and none may be handled.
TEST(Dispatcher, NamesDifferingInCaseOrLengthAreNotFound) {
    auto app = make_program_test_app();
    for (const char* name : {"Exit_app", "exit_app ", "exit_ap", "GET_APP_VERSION", "get_app_version2", "",
                             "x", "update_hud_interactive_rects_and_more"}) {
        SCOPED_TRACE(name);
        Answer answer = call(app, name);
        EXPECT_FALSE(answer.handled);
        // `call` only waits when the request was handled, so an unhandled name returns at once
        // with no answer.
        EXPECT_EQ(answer.count, 0);
    }
    // The shell answers for the dispatcher, naming exactly what was sent.
    Json error;
    // Goes through the shell's page path rather than dispatch_command, so the not-found answer
    // comes from the shell and echoes the name with its original case.
    shell::handle_page_request(app, "main", "Skip_assist", Json::object(), false,
                               [&](bool, Json value) { error = std::move(value); });
    EXPECT_EQ(error, "Command Skip_assist not found");
}

// A page sends its card list once under a key and then names the key alone;
// a key the core does not hold answers as a missing list (the page then
// sends the list again), and a call without a key reads its cards as before.
TEST(Dispatcher, CardListsAreHeldUnderThePagesKey) {
    // Held lists are process-wide, so they are forgotten at both the start and the end.
    commands::forget_held_cards_for_test();
    auto app = make_program_test_app();
    const auto card = [](const char* id, uint32_t normal) {
        return Json{{"id", id},
                    {"name", id},
                    {"rarity", "Rare"},
                    {"cost", 2},
                    {"card_class", "MAGE"},
                    {"is_craftable", true},
                    {"is_in_current_standard", true},
                    {"normal_count", normal},
                    {"golden_count", 0},
                    {"refund_multiplier", 1.0}};
    };
    const Json cards = Json::array({card("TEST_A", 4), card("TEST_B", 3)});
    // The positional form of the safe config: preference first, then the keep-wild-cards flag, as
    // the object form in the argument cases names them.
    const Json safe = {"PreferNormal", true};
    // The aggressive config is also positional; its middle element is a list of rarity names.
    const Json aggressive = {true, {"Rare"}, false};
    // Guards the index, since indexing a const non-object value is not allowed; a failed answer
    // then shows up as a count of 0.
    const auto targets = [](const Answer& answer) {
        EXPECT_TRUE(answer.ok) << answer.value.dump();
        return answer.value.is_object() ? answer.value["targets"].size() : 0;
    };

    // Sending the list with a key both answers and stores it; both cards are targets here.
    Answer sent =
        call(app, "evaluate_safe", Json{{"cards", cards}, {"cardsKey", "page-1"}, {"config", safe}});
    EXPECT_EQ(targets(sent), 2u);
    // The key alone must give the same answer as the list sent with it, and as the list sent
    // without a key below.
    Answer named = call(app, "evaluate_safe", Json{{"cardsKey", "page-1"}, {"config", safe}});
    EXPECT_EQ(named.value, sent.value);
    Answer plain = call(app, "evaluate_safe", Json{{"cards", cards}, {"config", safe}});
    EXPECT_EQ(plain.value, sent.value);
    // A different command reads the same held list, so lists are shared across commands rather
    // than kept per command.
    Answer other = call(app, "evaluate_aggressive",
                        Json{{"cardsKey", "page-1"}, {"decks", Json::array()}, {"config", aggressive}});
    EXPECT_EQ(targets(other), 2u);
    Answer radar = call(app, "get_nerf_radar_data", Json{{"cardsKey", "page-1"}});
    EXPECT_TRUE(radar.ok) << radar.value.dump();

    // A page that names the digest of the plan it holds hears only that it
    // is unchanged; a plan that changed comes whole with its new digest.
    Answer digested =
        call(app, "evaluate_safe", Json{{"cardsKey", "page-1"}, {"config", safe}, {"planDigest", ""}});
    ASSERT_TRUE(digested.value.contains("plan_digest"));
    const Json digest = digested.value["plan_digest"];
    Json without = digested.value;
    without.erase("plan_digest");
    EXPECT_EQ(without, sent.value);
    // Naming the digest just received gives only the unchanged marker and that digest, with no
    // targets.
    EXPECT_EQ(
        call(app, "evaluate_safe", Json{{"cardsKey", "page-1"}, {"config", safe}, {"planDigest", digest}})
            .value,
        (Json{{"unchanged", true}, {"plan_digest", digest}}));
    // A different config gives a different plan, so the answer carries a new digest and the
    // targets.
    Answer other_plan =
        call(app, "evaluate_safe",
             Json{{"cardsKey", "page-1"}, {"config", {"PreferGolden", false}}, {"planDigest", digest}});
    EXPECT_NE(other_plan.value["plan_digest"], digest);
    EXPECT_TRUE(other_plan.value.contains("targets"));

    // A key sent with a new list holds the new list.
    call(app, "evaluate_safe",
         Json{{"cards", Json::array({card("TEST_A", 4)})}, {"cardsKey", "page-1"}, {"config", safe}});
    EXPECT_EQ(targets(call(app, "evaluate_safe", Json{{"cardsKey", "page-1"}, {"config", safe}})), 1u);

    for (const char* command : {"evaluate_safe", "get_nerf_radar_data", "get_pack_advisor_data"}) {
        SCOPED_TRACE(command);
        // An unknown key gives the exact text a call without any cards would give, for each
        // command that reads held lists.
        Answer unknown = call(app, command, Json{{"cardsKey", "page-2"}, {"config", safe}});
        EXPECT_FALSE(unknown.ok);
        EXPECT_EQ(unknown.value, std::string("invalid args `cards` for command `") + command + "`: command " +
                                     command + " missing required key cards");
    }
    // The key must be a string; an integer is an argument error even when the cards are present.
    Answer bad_key = call(app, "evaluate_safe", Json{{"cards", cards}, {"cardsKey", 7}, {"config", safe}});
    EXPECT_EQ(
        bad_key.value,
        "invalid args `cardsKey` for command `evaluate_safe`: invalid type: integer `7`, expected a string");

    // Older lists make room for newer ones: a page whose list went answers
    // as for a missing list.
    for (int page = 3; page < 3 + static_cast<int>(commands::kHeldCardLists); ++page)
        call(app, "evaluate_safe",
             Json{{"cards", cards}, {"cardsKey", "page-" + std::to_string(page)}, {"config", safe}});
    EXPECT_FALSE(call(app, "evaluate_safe", Json{{"cardsKey", "page-1"}, {"config", safe}}).ok);
    EXPECT_TRUE(call(app, "evaluate_safe", Json{{"cardsKey", "page-3"}, {"config", safe}}).ok);
    commands::forget_held_cards_for_test();
}

// The strategies read a whole card list and write its plan, tens of
// megabytes for a moment: they run on the lane that hands memory back, one
// at a time, never side by side on the task threads.
TEST(Dispatcher, TheStrategiesRunOnTheMemoryHeavyLane) {
    auto app = make_program_test_app();
    std::promise<std::thread::id> lane;
    // Records the thread the memory-heavy lane runs on, so the answers below can be compared with
    // it.
    runtime::spawn_memory_heavy([&lane] { lane.set_value(std::this_thread::get_id()); });
    const std::thread::id lane_thread = lane.get_future().get();
    const Json aggressive{
        {"cards", Json::array()}, {"decks", Json::array()}, {"config", {true, {"Rare"}, false}}};
    for (const auto& [command, args] :
         {std::pair{"evaluate_safe", Json{{"cards", Json::array()}, {"config", {"PreferNormal", true}}}},
          std::pair{"evaluate_aggressive", aggressive}}) {
        SCOPED_TRACE(command);
        auto answered = std::make_shared<std::promise<std::pair<bool, std::thread::id>>>();
        shell::CommandRequest request;
        request.name = command;
        request.args = args;
        request.window_label = "main";
        request.app = app;
        // The second callback takes a string, and either form counts as an answer; the string form
        // is recorded as success.
        request.reply = shell::Responder(
            [answered](bool ok, Json) {
                answered->set_value({ok, std::this_thread::get_id()});
            },
            [answered](std::string) {
                answered->set_value({true, std::this_thread::get_id()});
            });
        ASSERT_TRUE(dispatch_command(request));
        auto answer = answered->get_future();
        // A reply that never comes fails here after kHangBound instead of blocking get() forever.
        ASSERT_EQ(answer.wait_for(kHangBound), std::future_status::ready);
        const auto [ok, thread] = answer.get();
        EXPECT_TRUE(ok);
        // The reply is sent from the lane thread itself, which shows the strategy ran there rather
        // than on a task thread.
        EXPECT_EQ(thread, lane_thread);
    }
}

// An object-form plan with an extra refund_warning field; the case with null deadline and mode
// shows it decodes, so the cases using it fail only on the deadline.
constexpr const char* kPlan =
    R"({"targets":[{"card_id":"CS2_029","card_name":"火球术","rarity":"Rare","disenchant_normal":1,
        "disenchant_golden":0,"estimated_dust":20,"reason":"r"}],"total_normal_count":1,"total_golden_count":0,
        "total_dust":20,"refund_warning":"ignored"})";

TEST(Dispatcher, ArgumentErrorsCarryTheExactTexts) {
    struct Case {
        const char* command;
        std::string args;
        const char* expected;  // the error text, or nullptr when decoding succeeds
        // When set, the request is marked as carrying a bytes payload, which keyed arguments must
        // refuse.
        bool bytes = false;
    };
    const std::string plan = kPlan;
    // Numbers are checked for sign, fraction and range: 4294967296 is 2^32, one past the largest
    // u32, and configs and plans decode from both positional arrays and objects, with extra object
    // keys tolerated.
    const Case cases[] = {
        {"quick_locate", "{}",
         "invalid args `cardName` for command `quick_locate`: command quick_locate missing required key "
         "cardName"},
        {"align_overlay_to_game", R"({"expanded":"yes"})",
         "invalid args `expanded` for command `align_overlay_to_game`: invalid type: string \"yes\", "
         "expected a boolean"},
        {"align_overlay_to_game", R"({"expanded":null})",
         "invalid args `expanded` for command `align_overlay_to_game`: invalid type: null, expected a "
         "boolean"},
        {"get_recent_matches", R"({"limit":-1})",
         "invalid args `limit` for command `get_recent_matches`: invalid value: integer `-1`, expected "
         "usize"},
        {"get_recent_matches", R"({"limit":2.5})",
         "invalid args `limit` for command `get_recent_matches`: invalid type: floating point `2.5`, "
         "expected usize"},
        {"get_recent_matches", R"({"limit":"10"})",
         "invalid args `limit` for command `get_recent_matches`: invalid type: string \"10\", expected "
         "usize"},
        {"save_match_record", "{}",
         "invalid args `record` for command `save_match_record`: command save_match_record missing required "
         "key "
         "record"},
        {"save_match_record", R"({"record":{"id":"m_1"}})",
         "invalid args `record` for command `save_match_record`: missing field `format`"},
        {"hide_desktop_card_preview", R"({"token":"1"})",
         "invalid args `token` for command `hide_desktop_card_preview`: invalid type: string \"1\", expected "
         "u64"},
        {"evaluate_safe", R"({"cards":[],"config":["PreferGolden",true]})", nullptr},
        {"evaluate_safe",
         R"({"cards":[],"config":{"preference":"PreferNormal","keep_wild_cards":true,"extra":1}})", nullptr},
        {"evaluate_safe",
         R"({"cards":[],"config":{"preference":{"PreferGolden":null},"keep_wild_cards":false}})", nullptr},
        {"evaluate_safe", R"({"cards":[],"config":["PreferGolden"]})",
         "invalid args `config` for command `evaluate_safe`: invalid length 1, expected struct "
         "SafeStrategyConfig "
         "with 2 elements"},
        {"evaluate_safe", R"({"cards":[],"config":{"preference":"PreferNormal"}})",
         "invalid args `config` for command `evaluate_safe`: missing field `keep_wild_cards`"},
        {"evaluate_safe", R"({"cards":[],"config":{"preference":"Golden","keep_wild_cards":true}})",
         "invalid args `config` for command `evaluate_safe`: unknown variant `Golden`, expected "
         "`PreferNormal` or "
         "`PreferGolden`"},
        {"evaluate_safe", R"({"cards":{},"config":"x"})",
         "invalid args `cards` for command `evaluate_safe`: invalid type: map, expected a sequence"},
        {"evaluate_aggressive", R"({"cards":[],"decks":[],"config":[true,["Legendary","Epic"],false]})",
         nullptr},
        {"evaluate_aggressive", R"({"cards":[],"decks":[],"config":[true,["Mythic"],false]})",
         "invalid args `config` for command `evaluate_aggressive`: unknown variant `Mythic`, expected one of "
         "`Common`, `Rare`, `Epic`, `Legendary`"},
        // The first failing parameter is the one reported.
        {"evaluate_aggressive", R"({"decks":5,"config":1})",
         "invalid args `cards` for command `evaluate_aggressive`: command evaluate_aggressive missing "
         "required key "
         "cards"},
        {"start_disenchant", (R"({"plan":)" + plan + R"(,"refundDeadline":-1})"),
         "invalid args `refundDeadline` for command `start_disenchant`: invalid value: integer `-1`, "
         "expected u64"},
        {"start_disenchant", (R"({"plan":)" + plan + R"(,"refundDeadline":1.5})"),
         "invalid args `refundDeadline` for command `start_disenchant`: invalid type: floating point `1.5`, "
         "expected "
         "u64"},
        {"start_disenchant", (R"({"plan":)" + plan + R"(,"refundDeadline":null,"mode":null})"), nullptr},
        {"start_disenchant", R"({"plan":[[["CS2_029","n",null,"Epic",1,0,100,"r"]],1,0,100]})", nullptr},
        {"start_disenchant", R"({"plan":[[],1,0],"refundDeadline":-1})",
         "invalid args `plan` for command `start_disenchant`: invalid length 3, expected struct "
         "DisenchantPlan with 4 "
         "elements"},
        {"start_disenchant",
         R"({"plan":{"targets":[],"total_normal_count":-1,"total_golden_count":0,"total_dust":0}})",
         "invalid args `plan` for command `start_disenchant`: invalid value: integer `-1`, expected u32"},
        {"start_disenchant",
         R"({"plan":{"targets":[{"card_id":"a","card_name":"b","rarity":"Rare","disenchant_normal":1,
             "disenchant_golden":0,"estimated_dust":20,"reason":"r","is_gift_card":null}],"total_normal_count":1,
             "total_golden_count":0,"total_dust":20}})",
         "invalid args `plan` for command `start_disenchant`: invalid type: null, expected a boolean"},
        {"start_disenchant",
         R"({"plan":{"targets":[],"total_normal_count":4294967296,"total_golden_count":0,"total_dust":0}})",
         "invalid args `plan` for command `start_disenchant`: invalid value: integer `4294967296`, expected "
         "u32"},
        {"get_card_pool", R"({"cardId":"X","deckCards":["A",1]})",
         "invalid args `deckCards` for command `get_card_pool`: invalid type: integer `1`, expected a "
         "string"},
        {"show_desktop_card_preview",
         R"({"token":1,"content":{"target":["CS2_029","n",null,"Common",1,0,5,"r"],"locale":"zh-CN","format":"STANDARD"},)"
         R"("source":[0,0,1,1],"cursorX":1.5,"cursorY":"2"})",
         "invalid args `cursorY` for command `show_desktop_card_preview`: invalid type: string \"2\", "
         "expected f64"},
        {"set_client_events_enabled", "{}",
         "invalid args `enabled` for command `set_client_events_enabled`: command set_client_events_enabled "
         "missing "
         "required key enabled"},
        {"preload_card_images", R"({"cardIds":["a"],"onImage":7})",
         "invalid args `onImage` for command `preload_card_images`: invalid type: integer `7`, expected a "
         "channel"},
        {"align_overlay_to_game", R"({"expanded":true})",
         "invalid args `expanded` for command `align_overlay_to_game`: command align_overlay_to_game "
         "expected a value "
         "for key expanded but the IPC call used a bytes payload",
         true},
    };
    auto app = make_program_test_app();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        // The arguments are written as JSON text so the cases read as pages send them; they are
        // parsed before dispatch.
        Answer answer = call(app, c.command, Json::parse(c.args), c.bytes);
        ASSERT_TRUE(answer.handled);
        EXPECT_EQ(answer.count, 1);
        // Arguments that decode reach the handler; a wired command answers,
        // with its own refusal at most.
        if (c.expected == nullptr) {
            // Short-circuits on success; a failure is allowed only when it is not an argument
            // error, meaning decoding passed and the handler refused.
            EXPECT_FALSE(!answer.ok && answer.value.get<std::string>().starts_with("invalid args"))
                << answer.value;
            continue;
        }
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.expected);
    }
}

TEST(Dispatcher, MatchHistoryCommandsAnswerThroughTheTable) {
    // Records are written under HOME, so a temporary one keeps the real history untouched.
    testing::TempDir home;
    testing::ScopedEnv home_env("HOME", home.path().string());
    auto app = make_program_test_app();
    Json record = {{"id", "m_1"},
                   {"format", "FT_WILD"},
                   {"player_class", "MAGE"},
                   {"opponent_class", "ROGUE"},
                   {"result", "WON"},
                   {"turns", 7},
                   {"created_at", 100},
                   {"mulligan_cards", Json::array()}};
    Answer saved = call(app, "save_match_record", Json{{"record", record}});
    EXPECT_TRUE(saved.ok) << saved.value;
    EXPECT_EQ(saved.value, nullptr);
    // A null limit counts as no limit, so the one saved record comes back.
    Answer recent = call(app, "get_recent_matches", Json{{"limit", nullptr}});
    ASSERT_TRUE(recent.ok) << recent.value;
    ASSERT_EQ(recent.value.size(), 1u);
    EXPECT_EQ(recent.value[0]["id"], "m_1");
    // A limit of 0 gives an empty list rather than all records.
    EXPECT_EQ(call(app, "get_recent_matches", Json{{"limit", 0}}).value, Json::array());
    Answer stats = call(app, "get_match_stats");
    // One won game of one gives a win rate of 100.0 and no losses.
    EXPECT_EQ(stats.value,
              (Json{{"total_games", 1}, {"won_count", 1}, {"lost_count", 0}, {"win_rate", 100.0}}));
    Answer cleared = call(app, "clear_match_history");
    EXPECT_TRUE(cleared.ok);
    EXPECT_EQ(cleared.value, nullptr);
    // After clearing, the same query with no arguments finds nothing.
    EXPECT_EQ(call(app, "get_recent_matches").value, Json::array());
}

TEST(Dispatcher, MissingManagedStateHasItsOwnText) {
    // Without managed state the command cannot reach its state, and the answer names the field and
    // the command.
    auto app = make_program_test_app(true, /*with_state=*/false);
    Answer answer = call(app, "skip_assist");
    EXPECT_EQ(answer.value,
              "state not managed for field `state` on command `skip_assist`. You must call `.manage()` "
              "before using "
              "this command");
}

TEST(Dispatcher, InlineCommandsAnswerAsSpecified) {
    auto app = make_program_test_app();
    auto state = shell::state<AppState>(app);
    // Skipping twice answers the same each time; the flag stays set rather than toggling.
    for (int i = 0; i < 2; ++i) {
        Answer skip = call(app, "skip_assist");
        EXPECT_TRUE(skip.ok);
        EXPECT_EQ(skip.value, nullptr);
    }
    EXPECT_TRUE(state->skip_requested->load());
    // Skipping sets only its own flag; advance stays unset until advance_assist is called.
    EXPECT_FALSE(state->advance_requested->load());
    EXPECT_TRUE(call(app, "advance_assist").ok);
    EXPECT_TRUE(state->advance_requested->load());
    EXPECT_TRUE(call(app, "cancel_disenchant").ok);
    EXPECT_TRUE(state->cancel_requested->load());

    // This command always refuses with a fixed text, however it is called.
    Answer debug = call(app, "align_overlay_battle_debug");
    EXPECT_FALSE(debug.ok);
    EXPECT_EQ(debug.value, "调试模式在正式版本中已完全禁用");

    Answer version = call(app, "get_app_version");
    EXPECT_TRUE(version.ok);
    // The version comes from the context the test app was made with.
    EXPECT_EQ(version.value, "0.2.72");

    // Usage state is process-wide and reset here; after the reset, reading reports enabled and
    // recording a view succeeds.
    client_events::reset_usage_state_for_testing();
    Answer enabled = call(app, "get_client_events_enabled");
    EXPECT_EQ(enabled.value, true);
    Answer record = call(app, "record_pack_advice_view");
    EXPECT_TRUE(record.ok);
    EXPECT_EQ(record.value, nullptr);
    Answer uninitialised = call(app, "set_client_events_enabled", Json{{"enabled", false}});
    EXPECT_FALSE(uninitialised.ok);
    // Setting the preference refuses once usage state has been reset, with its own text rather
    // than an argument error.
    EXPECT_EQ(uninitialised.value, "Usage preferences are not initialized");

    Answer exit = call(app, "exit_app");
    EXPECT_TRUE(exit.ok);
    // Exiting only records the requested exit code on the test app, which is read back here.
    EXPECT_EQ(shell::requested_exit_code(app), 0);
}

}  // namespace
}  // namespace tarnwick
