/*
 * Tests the log watcher by starting it against a temporary home that holds one Power.log and then
 * appending to that log while the watcher runs. Hooks from recording_hooks replace the parser,
 * storage and event sinks, and a shared Recorder captures each line they receive, each emitted
 * event, save and usage event, and each log switch. Because the watcher runs on its own thread,
 * tests poll with wait_until or ConsoleCapture::wait_for before checking results. The cases cover
 * chunked UTF-8 input, where reading begins, single-watcher start and stop, match completion,
 * process probing and the catch-up done at start.
 */
#include "tracker/log_watcher/watcher.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>
#include <tuple>

#include "base/digest.hpp"
#include "game/process.hpp"
#include "game/stand_in_game.hpp"
#include "support/test_support.hpp"
#include "tracker/console_capture.hpp"
#include "tracker/log_watcher/power_log.hpp"
#include "tracker/snapshot/builder.hpp"
#include "tracker/snapshot/format.hpp"
#include "tracker/tracker_commands.hpp"

namespace tarnwick::tracker {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ConsoleCapture;
using testing::ScopedEnv;
using testing::TempDir;

// Console line counted to learn that a watcher thread has exited; WatcherHome::stop waits for one
// more of these than it saw before stopping.
const std::string kStopped = "[Tracker] Watcher thread stopped.";
const std::string kCrashed =
    "[Tracker] Hearthstone process crashed or exited unexpectedly. Resetting match state.";

// Opens in binary append mode so the bytes land verbatim at the end of the file, with no newline
// translation; the stream closes and flushes when it leaves scope.
void append(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each piece keeps its '\n', and trailing text with no '\n' is dropped, so "a\nb\nc" gives {"a\n",
// "b\n"}, which matches what the handler is expected to receive.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
        lines.emplace_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

// Polls every millisecond and returns false once the deadline passes, so a missing result fails an
// ASSERT_TRUE instead of hanging the test.
template <typename Predicate>
bool wait_until(Predicate predicate, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// What a watcher did, as its hooks saw it. The stand-in parser knows three
// lines: one holding "CREATE_GAME" starts a game, "END <id>" finishes one,
// and everything else changes nothing.
struct Recorder {
    // Guards lines, events, saved and usage_events; the two counters are atomic and are read
    // without it.
    std::mutex mutex;
    std::vector<std::string> lines;
    std::atomic<int> handlers_made{0};
    std::atomic<int> log_switches{0};
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
    std::vector<std::string> saved;
    std::vector<std::tuple<std::string, std::string, uint64_t>> usage_events;

    // Matches whole lines including their line end, so callers pass "first\n" rather than "first".
    size_t count(const std::string& line) {
        std::lock_guard lock(mutex);
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
    std::vector<nlohmann::ordered_json> payloads(const std::string& event) {
        std::lock_guard lock(mutex);
        std::vector<nlohmann::ordered_json> found;
        for (const auto& [name, payload] : events)
            if (name == event) found.push_back(payload);
        return found;
    }
};

// Every handler the watcher creates bumps handlers_made, so tests can count how many watcher runs
// began; the 5ms tick keeps the tests fast.
WatcherHooks recording_hooks(const std::shared_ptr<Recorder>& recorder) {
    WatcherHooks hooks;
    hooks.tick_interval = 5ms;
    hooks.make_line_handler = [recorder] {
        recorder->handlers_made += 1;
        return LineHandler([recorder](std::string_view line, GameState& state) {
            {
                std::lock_guard lock(recorder->mutex);
                recorder->lines.emplace_back(line);
            }
            if (line.find("CREATE_GAME") != std::string_view::npos) {
                reset_for_new_game(state);
                return true;
            }
            if (line.starts_with("END ")) {
                MatchRecord record;
                // Takes the text between "END " and the '\n': for "END m_first\n" the '\n' is at
                // 11, so substr(4, 7) gives "m_first".
                record.id = std::string(line.substr(4, line.find('\n') - 4));
                record.result = "WON";
                // m_unknown_class is the one record with class UNKNOWN; the completion test
                // expects no usage event for it.
                record.player_class = record.id == "m_unknown_class" ? "UNKNOWN" : "MAGE";
                // Time in seconds; the completion test expects its usage event at this value times
                // 1000.
                record.created_at = 1700000000;
                // The completion test expects each record set here to reach save_match and the
                // hs-match-completed event.
                state.pending_match = record;
                state.in_match = false;
                return true;
            }
            // False reports that the state did not change; the first test expects only the
            // CREATE_GAME line to produce an update event.
            return false;
        });
    };
    hooks.emit = [recorder](std::string_view event, shell::JsonText payload) {
        std::lock_guard lock(recorder->mutex);
        // Parses the payload back into JSON so tests compare values rather than formatting.
        recorder->events.emplace_back(std::string(event), nlohmann::ordered_json::parse(payload.text));
    };
    hooks.save_match = [recorder](const MatchRecord& record) -> Result<void> {
        std::lock_guard lock(recorder->mutex);
        recorder->saved.push_back(record.id);
        // m_fail makes saving fail, so the watcher's error path runs and logs "disk full".
        if (record.id == "m_fail") return make_error("disk full");
        return success();
    };
    hooks.match_record_json = [](const MatchRecord& record) {
        // Only the id goes into the payload, so a completion event can be compared with {"id":
        // ...}.
        return shell::JsonText{nlohmann::ordered_json{{"id", record.id}}.dump()};
    };
    // The history knows m_first, with the telemetry id and the earlier time
    // of a merged entry.
    hooks.list_matches = [](uint64_t limit) {
        // The watcher is expected to ask the history for 200 matches.
        EXPECT_EQ(limit, 200u);
        MatchRecord stored;
        stored.id = "m_first";
        stored.result = "WON";
        stored.player_class = "MAGE";
        stored.created_at = 1600000000;
        stored.telemetry_id = "t-1";
        return std::vector<MatchRecord>{stored};
    };
    hooks.enqueue_usage_event = [recorder](std::string_view name, std::string id, uint64_t occurred_at) {
        std::lock_guard lock(recorder->mutex);
        recorder->usage_events.emplace_back(std::string(name), std::move(id), occurred_at);
    };
    // Tests wait for the first switch before appending, so their writes come after the watcher has
    // attached to the log.
    hooks.on_log_switch = [recorder] { recorder->log_switches += 1; };
    return hooks;
}

// A temporary HOME with a log under Library/Logs/Unity, with kExtraLogDirEnv held at no value for
// the fixture's life, and a fresh set of tracker handles.
struct WatcherHome {
    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
    ScopedEnv extra_env{kExtraLogDirEnv, std::nullopt};
    fs::path log =
        home.path() / "Library" / "Logs" / "Unity" / "Hearthstone_2024_05_01_10_00_00" / "Power.log";
    TrackerHandles app = new_tracker_handles();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    ConsoleCapture console;

    explicit WatcherHome(const std::string& initial = "") {
        fs::create_directories(log.parent_path());
        testing::write_text(log, initial);
    }
    // Stops in the destructor so a test that fails partway still ends the watcher thread before
    // the temporary home goes away.
    ~WatcherHome() { stop(); }

    void start(WatcherHooks hooks) { ASSERT_TRUE(start_watcher(app, std::move(hooks)).ok()); }
    void start() { start(recording_hooks(recorder)); }
    // Returns early when nothing runs, so a second stop does not wait for a stop message that
    // never comes; counting first lets it wait for a new message rather than an old one.
    void stop() {
        if (!app.tracker_running->load()) return;
        size_t before = console.count(kStopped);
        stop_watcher(app);
        EXPECT_TRUE(console.wait_for(kStopped, before + 1));
    }
    // Takes the shared side of the lock the watcher writes the state under.
    bool in_match() {
        std::shared_lock lock(app.tracker_state->lock);
        return app.tracker_state->state.in_match;
    }
};

// Replaces the ASCII player name with one made of multibyte UTF-8 characters; each search resumes
// after the inserted text so it is not matched again, and name_offset receives the first byte of
// the first replaced name.
std::string chinese_fixture(size_t* name_offset) {
    std::string text = testing::read_text(testing::fixture_log("hstd-174258-casual-wild-win.power.log"));
    const std::string from = "ImaSugu#1183";
    const std::string to = "炉石传说玩家#1183";
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    *name_offset = text.find(to);
    return text;
}

TEST(LogWatcher, RealLogAppendedInCutChunksReachesTheParserLineByLineOnce) {
    WatcherHome home;
    size_t name_at = 0;
    const std::string content = chinese_fixture(&name_at);
    home.start();
    ASSERT_TRUE(wait_until([&] { return home.recorder->log_switches == 1; }));

    // A fixed seed keeps the chunk sizes and pauses repeatable, with chunks of 1 to 4000 bytes.
    std::mt19937 random(7);
    size_t written = 0;
    auto write_to = [&](size_t end) {
        append(home.log, std::string_view(content).substr(written, end - written));
        written = end;
    };
    while (written < content.size()) {
        size_t next = std::min(content.size(), written + 1 + random() % 4000);
        // True when this chunk would cross the byte right after the name's first byte, meaning the
        // file would end inside a multibyte character.
        if (written < name_at + 1 && next > name_at + 1) {
            // Leave the file ending inside the first character of the name
            // for a few ticks, so the watcher certainly sees the cut.
            write_to(name_at + 1);
            std::this_thread::sleep_for(40ms);
        }
        write_to(next);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
    }
    // The fixture's last line has no line end yet, so it is not handed out.
    const std::vector<std::string> expected = split_lines(content);
    // The end of the last complete line falls short of the content's size, so the fixture really
    // ends with an unterminated line.
    ASSERT_NE(expected.back().size() + content.rfind(expected.back()), content.size());
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(home.recorder->mutex);
        return home.recorder->lines.size() >= expected.size();
    }));
    // Extra time so that any duplicate or extra line would arrive before the comparison.
    std::this_thread::sleep_for(30ms);
    home.stop();

    std::lock_guard lock(home.recorder->mutex);
    EXPECT_EQ(home.recorder->lines, expected);
    EXPECT_EQ(home.recorder->handlers_made, 1);
    // Only the CREATE_GAME line changed the state: one update, in a match.
    ASSERT_EQ(home.recorder->events.size(), 1u);
    EXPECT_EQ(home.recorder->events[0].first, "hs-tracker-update");
    EXPECT_EQ(home.recorder->events[0].second["in_match"], true);
    EXPECT_EQ(home.app.tracker_state->state.log_path, home.log.string());
    EXPECT_EQ(home.console.count("[Tracker] Error reading line: stream did not contain valid UTF-8"), 0u);
}

TEST(LogWatcher, StartsReadingAtTheLastGameOfAnExistingLog) {
    // An older game with \r\n line ends comes first; none of its lines may reach the handler.
    const std::string older = "D 10:00:00.0 GameState.DebugPrintPower() - CREATE_GAME\r\nold line\r\n";
    const std::string newer =
        testing::read_text(testing::fixture_log("enUS-134558-vs-ai-wild-win.power.log"));
    WatcherHome home(older + newer);
    const std::vector<std::string> all = split_lines(newer);
    // The fixture's first two lines come before its CREATE_GAME line, and its
    // PowerTaskList CREATE_GAME further down does not count.
    const std::vector<std::string> expected(all.begin() + 2, all.end());
    home.start();
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(home.recorder->mutex);
        return home.recorder->lines.size() >= expected.size();
    }));
    home.stop();
    std::lock_guard lock(home.recorder->mutex);
    EXPECT_EQ(home.recorder->lines, expected);
}

// Two starts in a row must give one handler and one read of "first\n".
TEST(LogWatcher, TwoStartsMakeOneWatcherAndStopEndsIt) {
    WatcherHome home("first\n");
    ASSERT_TRUE(start_watcher(home.app, recording_hooks(home.recorder)).ok());
    ASSERT_TRUE(start_watcher(home.app, recording_hooks(home.recorder)).ok());
    ASSERT_TRUE(wait_until([&] { return home.recorder->count("first\n") == 1; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(home.recorder->count("first\n"), 1u);
    EXPECT_EQ(home.recorder->handlers_made, 1);

    stop_watcher(home.app);
    ASSERT_TRUE(home.console.wait_for(kStopped));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(home.console.count(kStopped), 1u);
    // Stopping a stopped tracker only clears the flag.
    stop_watcher(home.app);
    EXPECT_FALSE(home.app.tracker_running->load());
}

TEST(LogWatcher, StartRightAfterStopNeverLeavesTwoWatchers) {
    WatcherHome home("first\n");
    WatcherHooks slow = recording_hooks(home.recorder);
    // A 60ms tick makes it likely that the stop and the next start land while the first thread
    // sleeps.
    slow.tick_interval = 60ms;
    home.start(slow);
    ASSERT_TRUE(wait_until([&] { return home.recorder->count("first\n") == 1; }));

    // The first watcher is asleep in its tick when the second is asked for.
    stop_watcher(home.app);
    home.start(slow);
    // One stop message, a second handler, and the appended line read exactly once show that the
    // old thread ended and only the new one reads.
    ASSERT_TRUE(home.console.wait_for(kStopped));
    ASSERT_TRUE(wait_until([&] { return home.recorder->handlers_made == 2; }));
    append(home.log, "after restart\n");
    ASSERT_TRUE(wait_until([&] { return home.recorder->count("after restart\n") >= 1; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(home.recorder->count("after restart\n"), 1u);
    EXPECT_EQ(home.console.count(kStopped), 1u);
}

TEST(LogWatcher, FinishedGameSurvivesTheNextGameStartingInTheSameTick) {
    WatcherHome home;
    home.start();
    ASSERT_TRUE(wait_until([&] { return home.recorder->log_switches == 1; }));
    // Four games in one append, each finished by the next CREATE_GAME in the same read, plus a
    // final running game.
    append(
        home.log,
        "CREATE_GAME\nEND m_first\nCREATE_GAME\nEND m_fail\nCREATE_GAME\nEND m_unknown_class\nCREATE_GAME\n");
    ASSERT_TRUE(wait_until([&] { return home.recorder->payloads("hs-match-completed").size() == 3; }));
    home.stop();
    // The announcement carries the finished record, not the stored copy.
    EXPECT_EQ(home.recorder->payloads("hs-match-completed")[0], (nlohmann::ordered_json{{"id", "m_first"}}));

    std::lock_guard lock(home.recorder->mutex);
    EXPECT_EQ(home.recorder->saved, (std::vector<std::string>{"m_first", "m_fail", "m_unknown_class"}));
    // The usage event takes the stored copy where the history lists one, the
    // finished record otherwise, and none for a record that is not reportable.
    using UsageEvent = std::tuple<std::string, std::string, uint64_t>;
    // m_first is listed in the history, so its event hashes the stored telemetry id and uses the
    // stored time 1600000000 times 1000; m_fail is not listed, so its own id and 1700000000 times
    // 1000 are used.
    EXPECT_EQ(home.recorder->usage_events,
              (std::vector<UsageEvent>{
                  {"match_completed", sha256_hex("match_completed:t-1"), 1600000000000u},
                  {"match_completed", sha256_hex("match_completed:m_fail"), 1700000000000u},
              }));

    EXPECT_EQ(home.console.count("[Tracker] Match ended! Auto-saving match record: m_first (Result: WON)"),
              1u);
    EXPECT_EQ(home.console.count("[Tracker] Failed to save match record: disk full"), 1u);
    // The last CREATE_GAME leaves a running match, so the final update shows in_match true.
    EXPECT_EQ(home.recorder->events.back().first, "hs-tracker-update");
    EXPECT_EQ(home.recorder->events.back().second["in_match"], true);
    EXPECT_TRUE(home.app.tracker_state->state.in_match);
}

TEST(LogWatcher, EndsTheMatchWhenTheGameProcessIsGone) {
    testing::GameProcessLock lock;
    testing::StandInGame game;
    WatcherHome home("CREATE_GAME\n");
    WatcherHooks hooks = recording_hooks(home.recorder);
    // Uses the real process probe, so the watcher's crash check sees whether the game process is
    // there.
    hooks.probe_game = [] { return game::probe_game_pids(); };
    home.start(hooks);
    ASSERT_TRUE(wait_until([&] { return home.in_match(); }));

    // While the game runs, several crash checks pass without a reset.
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(home.console.count(kCrashed), 0u);
    EXPECT_TRUE(home.in_match());

    game.end();
    ASSERT_TRUE(home.console.wait_for(kCrashed));
    // Two updates: the in-match one from CREATE_GAME and the reset after the crash line.
    ASSERT_TRUE(wait_until([&] { return home.recorder->payloads("hs-tracker-update").size() == 2; }));
    EXPECT_FALSE(home.in_match());
    EXPECT_EQ(home.recorder->payloads("hs-tracker-update").back()["in_match"], false);
    home.stop();
    EXPECT_EQ(home.console.count(kCrashed), 1u);
}

TEST(LogWatcher, AProbeThatCannotRunResetsNothing) {
    testing::GameProcessLock lock;
    TempDir no_programs;
    // PATH points at an empty directory, so programs the probe runs cannot be found; the watcher
    // must treat that as unknown and keep the match.
    ScopedEnv path("PATH", no_programs.path().string());
    WatcherHome home("CREATE_GAME\n");
    WatcherHooks hooks = recording_hooks(home.recorder);
    hooks.probe_game = [] { return game::probe_game_pids(); };
    home.start(hooks);
    ASSERT_TRUE(wait_until([&] { return home.in_match(); }));
    std::this_thread::sleep_for(400ms);
    home.stop();
    EXPECT_EQ(home.console.count(kCrashed), 0u);
    EXPECT_TRUE(home.in_match());
}

// At start the watcher catches up on what the log already holds. A game whose
// end it reads there is saved as always but never answered as the live match;
// only a game still running at the log's end is. Lines written afterwards are
// live at once.
TEST(LogWatcher, CatchingUpAtStartShowsOnlyAGameStillRunningAtTheLogsEnd) {
    // running_at_end is the in_match the first update should show; finished is how many completion
    // events catch-up should emit.
    struct Case {
        std::string log;
        bool running_at_end;
        size_t finished;
    };
    const Case cases[] = {
        {"CREATE_GAME\nmid\nEND m_first\n", false, 1},
        {"CREATE_GAME\nmid\n", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        WatcherHome home(c.log);
        // What get_tracker_state answers right after each "mid" line: the
        // handler runs under the game state's lock, as that answer needs.
        auto answers = std::make_shared<std::vector<nlohmann::ordered_json>>();
        WatcherHooks hooks = recording_hooks(home.recorder);
        // Wraps the recording handler; a fresh inner handler is made for each watcher run, and the
        // shared tracker state is captured so a live snapshot can be taken from inside the
        // handler.
        hooks.make_line_handler = [inner = hooks.make_line_handler, game = home.app.tracker_state, answers] {
            return LineHandler([parse = inner(), game, answers](std::string_view line, GameState& state) {
                const bool changed = parse(line, state);
                if (line == "mid\n")
                    answers->push_back(
                        nlohmann::ordered_json::parse(serialize_snapshot(live_snapshot(*game))));
                return changed;
            });
        };
        // Reads answers under the shared lock, since the handler appends to them while the watcher
        // holds that lock.
        auto answered = [&] {
            std::shared_lock lock(home.app.tracker_state->lock);
            return *answers;
        };
        home.start(hooks);
        ASSERT_TRUE(wait_until([&] { return !home.recorder->payloads("hs-tracker-update").empty(); }));

        // During catch-up the live answer stays at in_match false and generation 0, even while a
        // game is open in the old log.
        ASSERT_EQ(answered().size(), 1u);
        EXPECT_EQ(answered()[0]["in_match"], false);
        EXPECT_EQ(answered()[0]["match_generation"], 0);
        const nlohmann::ordered_json first_update = home.recorder->payloads("hs-tracker-update")[0];
        EXPECT_EQ(first_update["in_match"], c.running_at_end);
        // Catch-up ends by publishing generation 1, with in_match true only when a game is still
        // running at the log's end.
        EXPECT_EQ(first_update["match_generation"], 1);
        EXPECT_EQ(nlohmann::ordered_json::parse(get_tracker_state(home.app).text)["in_match"],
                  c.running_at_end);
        EXPECT_EQ(home.recorder->payloads("hs-match-completed").size(), c.finished);

        // A game written after catch-up is live at once: the answer shows in_match true at
        // generation 2.
        append(home.log, "CREATE_GAME\nmid\n");
        ASSERT_TRUE(wait_until([&] { return answered().size() == 2; }));
        EXPECT_EQ(answered()[1]["in_match"], true);
        EXPECT_EQ(answered()[1]["match_generation"], 2);
        home.stop();
    }
}

}  // namespace
}  // namespace tarnwick::tracker
