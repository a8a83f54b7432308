/*
 * Tests parse_game_observation on object and array lines, on lines that give all defaults and on
 * lines it must refuse. It then runs run_hand_hover_observer on a thread of its own, with the
 * helper reading a game-memory document in a temporary directory. The helper is started through a
 * shell wrapper that appends its pid and kernel start time to a file. The fixture resets the
 * global HUD, battle-overlay, selected-deck and restart-flag state before each test and points the
 * environment at the document and the wrapper. Teardown sets `stop` and joins the observer. Tests
 * read the start file back to check counts and gaps, and read /proc to check that a helper was
 * reaped.
 */
#include "overlay/hand_hover.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "game/stand_in_game.hpp"
#include "lib/command_test_support.hpp"
#include "overlay/alignment.hpp"
#include "overlay/cursor_loop.hpp"
#include "overlay/window_modes.hpp"
#include "scanner_runner/authorize.hpp"
#include "support/x_session.hpp"
#include "tracker/decks/selected_deck.hpp"

namespace tarnwick::overlay {
namespace {

namespace fs = std::filesystem;
using testing::GameProcessLock;
using testing::ScopedEnv;
using testing::StandInGame;
using testing::TempDir;
using testing::wait_until;
using testing::write_text;

// Unknown keys ("extra", "more") and the spaces around the object are accepted.
TEST(ParseGameObservation, ReadsWhatItKnowsAndRefusesTheWholeLineOnAnyFault) {
    auto full = parse_game_observation(
        R"( {"scene_mode":8,"game_focused":true,"format":"WILD","extra":[1,{"x":2}],)"
        R"("selected_deck":{"id":"1001","name":"Mage","hero":"HERO_08","is_selected":true,"cards":[{"id":"CS2_029","count":2}]},)"
        R"("hover":{"card_id":"CS2_029","zone_position":3,"zone_size":7,"is_hand":true,"more":null}} )");
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->scene_mode, 8u);
    EXPECT_TRUE(full->game_focused);
    // An absent "transitioning" reads as false.
    EXPECT_FALSE(full->transitioning);
    EXPECT_EQ(full->format, "WILD");
    ASSERT_TRUE(full->selected_deck);
    EXPECT_EQ(full->selected_deck->id, "1001");
    EXPECT_EQ(full->hover, (NativeHandHover{"CS2_029", 3, 7, true}));

    // Each of these gives all defaults: an empty object, an error answer, explicit nulls and an
    // empty array.
    for (const char* defaults :
         {"{}", R"({"success":false,"error_code":"GAME_NOT_RUNNING","error_message":"m"})",
          R"({"hover":null,"selected_deck":null,"transitioning":false})", "[]"}) {
        SCOPED_TRACE(defaults);
        auto observation = parse_game_observation(defaults);
        ASSERT_TRUE(observation.ok()) << observation.error();
        EXPECT_EQ(observation->scene_mode, 0u);
        EXPECT_FALSE(observation->game_focused);
        EXPECT_EQ(observation->format, "");
        EXPECT_FALSE(observation->selected_deck);
        EXPECT_FALSE(observation->hover);
    }

    // Positional form. The second element sets transitioning, and the last is the hover as
    // [card_id, zone_position, zone_size, is_hand].
    auto array = parse_game_observation(R"([7,true,false,"STANDARD",null,["X",1,2,false]])");
    ASSERT_TRUE(array.ok()) << array.error();
    EXPECT_TRUE(array->transitioning);
    EXPECT_EQ(array->hover, (NativeHandHover{"X", 1, 2, false}));

    // In order, these are refused: a hover without zone_size, a negative scene_mode, a fractional
    // one, one written as a float (3.0 or 1e1), one of 2^32 (just above uint32), and one given as
    // a string. Also refused: a zone_position written as a float or above int32, a repeated key, a
    // null flag, text after the object, an empty or blank line, and bare null.
    const char* unreadable[] = {
        R"({"hover":{"card_id":"X","zone_position":1,"is_hand":true}})",
        R"({"scene_mode":-1})",
        R"({"scene_mode":3.5})",
        R"({"scene_mode":3.0})",
        R"({"scene_mode":1e1})",
        R"({"scene_mode":4294967296})",
        R"({"scene_mode":"8"})",
        R"({"hover":{"card_id":"X","zone_position":1.0,"zone_size":2,"is_hand":true}})",
        R"({"hover":{"card_id":"X","zone_position":2147483648,"zone_size":2,"is_hand":true}})",
        R"({"game_focused":true,"game_focused":false})",
        R"({"hover":{"card_id":"X","card_id":"Y","zone_position":1,"zone_size":2,"is_hand":true}})",
        R"({"game_focused":null})",
        R"({} x)",
        "",
        "   ",
        "null",
    };
    for (const char* line : unreadable) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(parse_game_observation(line).ok());
    }
    // The format value alone is kMaxObservationLineBytes long, so the whole line is over the
    // limit.
    EXPECT_FALSE(
        parse_game_observation("{\"format\":\"" + std::string(kMaxObservationLineBytes, 'a') + "\"}").ok());
}

// The real helper in observe mode, reading a game-memory document, with a
// stand-in game; started through a wrapper that notes each start.
class HandHoverObserver : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        reset_hud_state();
        BATTLE_OVERLAY_ACTIVE.store(false);
        tracker::reset_selected_deck_slot_for_test();
        scanner_runner::observer_restart_requested().store(false);
        // Scene 2 with no bigCardState, so no hover.
        write_document(scene_document(2, ""));
        // The wrapper notes its start, then execs the real helper with the same arguments. exec
        // keeps the pid, so the noted pid is the helper's.
        write_text(wrapper, note_start() + "exec '" + TARNWICK_SCANNER_HELPER_BINARY + "' \"$@\"\n");
        ::chmod(wrapper.c_str(), 0755);
        // The ScopedEnv members are already set by now, because members are constructed before
        // SetUp runs.
        app = testing::make_program_test_app();
    }
    void TearDown() override {
        // The observer checks `stop`; without it, join would wait forever.
        stop = true;
        if (observer.joinable()) observer.join();
        BATTLE_OVERLAY_ACTIVE.store(false);
    }

    // The document is replaced by renaming, as the helper expects.
    void write_document(const std::string& text) {
        fs::path next = dir.path() / "memory.next";
        write_text(next, text);
        // The rename swaps the whole file in one step, so a reader never sees a half-written
        // document.
        fs::rename(next, memory);
    }
    // `delays` goes inside reader.delay_ms. `extra_memory` follows sceneMgrState inside "memory",
    // so it must begin with a comma.
    static std::string scene_document(int mode, const std::string& extra_memory,
                                      const std::string& delays = "") {
        return R"({"system":{"frontmost_is_game":true},"reader":{"attached":true,"delay_ms":{)" + delays +
               R"(}},"memory":{"sceneMgrState":{"mode":)" + std::to_string(mode) +
               R"(,"transitioning":false})" + extra_memory + "}}";
    }
    void start_observer(ObserverTiming timing) {
        observer = std::thread([this, timing] {
            run_hand_hover_observer(app, timing, &stop);
            finished = true;
        });
    }
    bool observer_finished() const { return finished.load(); }
    // The start of a wrapper script that notes its process id and when the
    // observer started it: the kernel's start time of the process (in clock
    // ticks since boot), so that a slow start-up of the script itself never
    // counts.
    std::string note_start() const {
        // `${stat##*) }` strips through the last ") " because the command name may hold spaces.
        // The first field left is field 3, and `shift 19` brings $1 to field 22, the start time in
        // ticks.
        return "#!/bin/sh\nstarted=$(read -r stat < /proc/$$/stat; set -- ${stat##*) }; shift 19; echo $1)\n"
               "echo \"$$ $started\" >> '" +
               starts.string() + "'\n";
    }
    // (pid, seconds since boot when the observer started it) of every helper
    // start so far.
    std::vector<std::pair<pid_t, double>> helper_starts() {
        std::vector<std::pair<pid_t, double>> list;
        std::ifstream in(starts);
        pid_t pid;
        long long ticks;
        // For example, at 100 ticks per second, 12345 ticks is 123.45 seconds.
        const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
        while (in >> pid >> ticks) list.emplace_back(pid, static_cast<double>(ticks) * tick);
        return list;
    }
    // Now, on the clock of the kernel's start times.
    static double seconds_since_boot() {
        timespec now{};
        ::clock_gettime(CLOCK_BOOTTIME, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }
    static bool gone(pid_t pid) {
        std::string stat = testing::read_text("/proc/" + std::to_string(pid) + "/stat");
        // A zombie still has a stat file, so this turns true only after the parent has reaped it.
        return stat.empty();  // reaped: neither running nor a zombie
    }

    GameProcessLock lock;
    // `dir` must be declared before the paths below, since their initializers call dir.path().
    TempDir dir;
    fs::path memory = dir.path() / "memory.json";
    fs::path wrapper = dir.path() / "tarnwick-scanner-mac";
    fs::path starts = dir.path() / "starts";
    ScopedEnv memory_env{"TARNWICK_GAME_MEMORY", memory.string()};
    ScopedEnv helper_env{"TARNWICK_SCANNER_HELPER", wrapper.string()};
    ScopedEnv no_display{"DISPLAY", std::nullopt};
    shell::AppHandle app;
    // Atomic because the test thread and the observer thread both touch these.
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::thread observer;
};

// The 100 and 1280 here come back as the overlay's x position and inner width after alignment.
const game::GameWindowStatus kGame{true, false, 100, 50, 1280, 720, "Hearthstone", false};

TEST_F(HandHoverObserver, TheHoveredCardReachesTheCursorEventsAndTheDeckPickerTheAlignment) {
    StandInGame game;
    write_document(scene_document(
        2, R"(,"bigCardState":{"cardId":"CS2_029","zonePosition":3,"zoneSize":7,"isHand":true})"));
    start_observer(ObserverTiming{std::chrono::milliseconds(100)});

    auto main = *shell::get_window(app, "main");
    ASSERT_TRUE(shell::show(main).ok());
    // With the battle overlay active, the cursor loop emits the hand-cursor events read below.
    BATTLE_OVERLAY_ACTIVE.store(true);
    CursorLoopState loop;
    PointerReader pointer = [] { return std::optional<PointerState>(PointerState{400, 300, false}); };
    // Runs one cursor-loop tick and drains the emitted events. It returns the native card id from
    // a "game-hand-cursor" event, or an empty string.
    auto native_card = [&]() -> std::string {
        cursor_loop_tick(app, loop, pointer, std::chrono::steady_clock::now());
        for (const auto& event : shell::take_emitted_events(app)) {
            if (event.event == "game-hand-cursor" && event.payload["native"].is_object())
                return event.payload["native"]["card_id"];
        }
        return "";
    };
    std::string seen;
    // `seen` keeps the last answer for the failure message.
    EXPECT_TRUE(wait_until([&] { return (seen = native_card()) == "CS2_029"; }, 60.0)) << seen;

    // Scene 8 with one deck marked selected on the page. The document no longer has a
    // bigCardState, so the hover ends.
    write_document(scene_document(
        8,
        R"(,"decks":[{"id":1001,"name":"Mage","hero":"HERO_08","type":1,"formatType":2,)"
        R"("cards":[{"cardId":"CS2_029","count":2}]}],"deckPickerDecksOnPage":[{"isSelected":true,"deckId":1001}])"));
    nlohmann::ordered_json update;
    EXPECT_TRUE(wait_until(
        [&] {
            for (const auto& event : shell::take_emitted_events(app)) {
                if (event.event == "hs-selected-deck-update" && event.payload["in_deck_selection"] == true &&
                    event.payload["deck"].is_object())
                    update = event.payload;
            }
            return !update.is_null();
        },
        60.0));
    // The numeric id 1001 in the document reaches the page as the string "1001".
    EXPECT_EQ(update["deck"]["id"], "1001");
    EXPECT_EQ(update["game_focused"], true);
    // The hover left the document: the slot follows.
    EXPECT_TRUE(wait_until([&] { return native_card().empty(); }));

    ASSERT_TRUE(align_overlay_deck_selection(app, kGame, tracker::fresh_selected_deck_state()).ok());
    // Runs the window work that alignment queued for the main thread, before the window's geometry
    // is read.
    shell::run_pending_main_tasks(app);
    EXPECT_EQ(shell::inner_size(main)->width, 1280);
    EXPECT_EQ(shell::outer_position(main)->x, 100);
    EXPECT_TRUE(in_overlay_mode(main));
    // A changed document is read by the same helper; it is not restarted.
    EXPECT_EQ(helper_starts().size(), 1u) << "one helper all along";
}

TEST_F(HandHoverObserver, ASilentHelperIsKilledReapedAndRestartedOnlyAfterTheGap) {
    StandInGame game;
    // Every read of the hovered card blocks: the helper prints nothing.
    write_document(scene_document(2, "", R"("getBigCardState":600000)"));
    // The test expects a 1.5 s silence limit and a 4 s gap between starts from these timings.
    ObserverTiming timing{std::chrono::milliseconds(100), std::chrono::milliseconds(4000),
                          std::chrono::milliseconds(1500), std::chrono::milliseconds(250)};
    start_observer(timing);

    ASSERT_TRUE(wait_until([&] { return helper_starts().size() == 1; }, 60.0));
    // The time is in seconds since boot, like seconds_since_boot().
    const auto [first, first_started] = helper_starts()[0];
    ASSERT_TRUE(wait_until([&] { return gone(first); }, 60.0)) << "killed and reaped, no zombie";
    // Measured from the helper's start as the kernel took it, not from when
    // this test or the wrapper's own start-up noticed it.
    EXPECT_GE(seconds_since_boot() - first_started, 1.5) << "killed only after the silence limit";

    ASSERT_TRUE(wait_until([&] { return helper_starts().size() == 2; }, 60.0));
    auto list = helper_starts();
    // The gap is measured from start to start, both as the kernel recorded them.
    EXPECT_GE(list[1].second - list[0].second, 4.0) << "starts at least the gap apart";

    // The restart flag, raised while the second helper runs, cuts the gap
    // short: the next helper starts as soon as this one is stopped.
    scanner_runner::observer_restart_requested().store(true);
    ASSERT_TRUE(wait_until([&] { return helper_starts().size() == 3; }, 60.0));
    list = helper_starts();
    EXPECT_LT(list[2].second - list[1].second, 4.0) << "restarted before the gap had passed";
    // The observer lowers the flag once it has acted on it.
    EXPECT_FALSE(scanner_runner::observer_restart_requested().load());
}

TEST_F(HandHoverObserver, StopsWhileItsHelperWritesWithoutPause) {
    StandInGame game;
    const fs::path lines = dir.path() / "lines";
    // With no exec, the looping shell is the helper itself, and its pid is the one noted.
    write_text(wrapper, note_start() + "while :; do echo '{\"scene_mode\":2}'; done\n");
    start_observer(ObserverTiming{std::chrono::milliseconds(200)});
    ASSERT_TRUE(wait_until([&] { return helper_starts().size() == 1; }, 60.0));
    const pid_t helper = helper_starts()[0].first;
    // Observations arrive with no pause between them for a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    stop = true;
    // A turn is 0.2 s; the bound leaves room for a loaded machine.
    const bool returned = wait_until([&] { return observer_finished(); }, 10.0);
    EXPECT_TRUE(returned) << "the observer never saw stop";
    if (!returned) ::kill(-helper, SIGKILL);  // its output ends, and with it the run
    // Checked whether or not the observer returned in time.
    EXPECT_TRUE(wait_until([&] { return gone(helper); }, 10.0)) << "the helper was killed and reaped";
}

// A helper that ends leaves a child in its group, which holds the helper's
// output or not: the run stops and the child ends with it.
TEST_F(HandHoverObserver, AHelperThatEndsTakesWhatItLeftInItsGroupAlong) {
    StandInGame game;
    // The two rounds differ in whether the background child keeps the helper's output open.
    for (const char* output : {"", ">/dev/null"}) {
        SCOPED_TRACE(std::string("child's output: ") + output);
        const fs::path child_file = dir.path() / "child";
        fs::remove(child_file);
        fs::remove(starts);
        // The script prints one observation, backgrounds a 600 s sleep, writes the child's pid and
        // ends.
        write_text(wrapper, note_start() + "echo '{}'\nsleep 600 " + output + " &\necho $! > '" +
                                child_file.string() + "'\n");
        // The previous round left `stop` and `finished` set.
        stop = false;
        finished = false;
        start_observer(ObserverTiming{std::chrono::milliseconds(100)});
        ASSERT_TRUE(wait_until([&] { return !testing::read_text(child_file).empty(); }, 60.0));
        const pid_t helper = helper_starts()[0].first;
        const pid_t child = static_cast<pid_t>(std::stol(testing::read_text(child_file)));
        EXPECT_TRUE(wait_until([&] { return gone(helper); }, 10.0)) << "the helper was reaped";
        EXPECT_TRUE(wait_until([&] { return !testing::process_running(child); }, 10.0))
            << "the child outlived its helper";
        ::kill(child, SIGKILL);
        stop = true;
        // Joined before the next round assigns a new thread to `observer`.
        observer.join();
    }
}

TEST_F(HandHoverObserver, NoGameNoHelperAndAMissingHelperEndsTheObserver) {
    // No StandInGame exists yet, so for these 500 ms the observer should start no helper.
    start_observer(ObserverTiming{std::chrono::milliseconds(50)});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(helper_starts().empty()) << "no game process";

    StandInGame game;
    // Points the helper path at a file that does not exist; the observer must then return by
    // itself. The old value comes back when `missing` goes out of scope.
    ScopedEnv missing("TARNWICK_SCANNER_HELPER", (dir.path() / "missing").string());
    EXPECT_TRUE(wait_until([&] { return observer_finished(); }, 60.0));
}

}  // namespace
}  // namespace tarnwick::overlay
