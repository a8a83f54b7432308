#include "overlay/hand_hover.hpp"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "base/child_process.hpp"
#include "base/threads.hpp"
#include "base/utf8.hpp"
#include "game/process.hpp"
#include "json/reader.hpp"
#include "scanner_runner/authorize.hpp"
#include "scanner_runner/helper_processes.hpp"
#include "scanner_runner/helper_runner.hpp"
#include "tracker/decks/selected_deck.hpp"

namespace tarnwick::overlay {
namespace {

namespace od = simdjson::ondemand;
using json::ArrayForm;
using json::FieldSpec;
using Clock = std::chrono::steady_clock;

constexpr size_t kReadBufferBytes = 8192;
constexpr const char* kObserveArgument = "--observe-game";

Result<NativeHandHover> read_hover(od::value value, std::string_view json) {
    static constexpr FieldSpec kFields[] = {
        {"card_id", true}, {"zone_position", true}, {"zone_size", true}, {"is_hand", true}};
    return json::read_record<NativeHandHover>(
        value, json, "NativeHandHover", kFields,
        [](unsigned index, od::value field, std::string_view text, NativeHandHover& hover) -> Result<void> {
            switch (index) {
                case 0:
                    hover.card_id = TRY(json::read_json_string(field, text));
                    break;
                case 1:
                    hover.zone_position = TRY(json::read_json_i32(field, text));
                    break;
                case 2:
                    hover.zone_size = TRY(json::read_json_i32(field, text));
                    break;
                default:
                    hover.is_hand = TRY(json::read_json_bool(field, text));
                    break;
            }
            return success();
        },
        ArrayForm::AcceptedUpToFields);
}

Result<GameObservation> read_observation(od::value value, std::string_view json) {
    static constexpr FieldSpec kFields[] = {{"scene_mode", false},    {"transitioning", false},
                                            {"game_focused", false},  {"format", false},
                                            {"selected_deck", false}, {"hover", false}};
    return json::read_record<GameObservation>(
        value, json, "GameObservation", kFields,
        [](unsigned index, od::value field, std::string_view text,
           GameObservation& observation) -> Result<void> {
            switch (index) {
                case 0:
                    observation.scene_mode = TRY(json::read_json_u32(field, text));
                    break;
                case 1:
                    observation.transitioning = TRY(json::read_json_bool(field, text));
                    break;
                case 2:
                    observation.game_focused = TRY(json::read_json_bool(field, text));
                    break;
                case 3:
                    observation.format = TRY(json::read_json_string(field, text));
                    break;
                case 4:
                    if (!TRY(json::read_json_null(field, text)))
                        observation.selected_deck = TRY(scanner_runner::read_active_deck(field, text));
                    break;
                default:
                    if (!TRY(json::read_json_null(field, text)))
                        observation.hover = TRY(read_hover(field, text));
                    break;
            }
            return success();
        },
        ArrayForm::AcceptedUpToFields);
}

// The run's channel: the reader thread sends, the observer receives.
struct ObservationChannel {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<GameObservation> queue;
    bool closed = false;         // the reader ended
    bool receiver_gone = false;  // the run stopped

    // False when the receiver is gone.
    bool send(GameObservation observation) {
        std::lock_guard lock(mutex);
        if (receiver_gone) return false;
        queue.push_back(std::move(observation));
        changed.notify_all();
        return true;
    }
    void close() {
        std::lock_guard lock(mutex);
        closed = true;
        changed.notify_all();
    }
};

// Reads one helper run's standard output line by line until it ends, a read
// fails, a line is not UTF-8 or the run stopped; then closes the pipe and the
// channel. A line longer than the limit is dropped whole, as unreadable.
void read_observations(int fd, std::shared_ptr<ObservationChannel> channel) {
    std::vector<char> buffer(kReadBufferBytes);
    std::string line;
    bool overlong = false;
    // True to go on reading.
    auto finish_line = [&]() -> bool {
        bool keep = true;
        if (!overlong) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!is_valid_utf8(line.data(), line.size())) {
                keep = false;
            } else if (auto observation = parse_game_observation(line); observation.ok()) {
                keep = channel->send(std::move(observation).value());
            }
        }
        line.clear();
        overlong = false;
        return keep;
    };
    bool reading = true;
    while (reading) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The last line may end without "\n".
            if (n == 0 && (!line.empty() || overlong)) finish_line();
            break;
        }
        std::string_view chunk(buffer.data(), static_cast<size_t>(n));
        while (reading && !chunk.empty()) {
            size_t newline = chunk.find('\n');
            std::string_view part = chunk.substr(0, newline);
            if (!overlong) {
                if (line.size() + part.size() > kMaxObservationLineBytes) {
                    overlong = true;
                    line.clear();
                } else {
                    line.append(part);
                }
            }
            if (newline == std::string_view::npos) break;
            chunk.remove_prefix(newline + 1);
            reading = finish_line();
        }
    }
    ::close(fd);
    channel->close();
}

struct ObservedChild {
    pid_t pid;
    int output;
};

std::optional<ObservedChild> start_helper(const std::filesystem::path& helper) {
    ChildCommand command;
    command.program = helper.string();
    command.args = {kObserveArgument};
    command.standard_output = ChildStream::Pipe;
    command.standard_error = ChildStream::Null;
    // A group of its own, which quitting the program ends whole.
    command.own_process_group = true;
    StartedChild child = start_child(command);
    if (child.error) return std::nullopt;
    // Noted for the program's exit and restart, which end the group.
    scanner_runner::note_helper_group(child.pid);
    return ObservedChild{child.pid, child.standard_output};
}

// Ends the run's helper, unless it ended already, and everything left in its
// group (a child it started may still hold its output), then reaps it. The
// group is killed while the helper is still unreaped, so its id names that
// group and no other.
void end_child(pid_t pid) {
    kill_child(pid, false);  // also when it left its group
    scanner_runner::end_helper_group(pid);
    (void)wait_for_child(pid);
}

std::optional<tracker::ActiveDeck> tracked_deck(const std::optional<scanner_runner::ActiveDeckRaw>& raw) {
    if (!raw) return std::nullopt;
    tracker::ActiveDeck deck{raw->id, raw->name, raw->hero, raw->is_selected, {}};
    for (const auto& card : raw->cards) deck.cards.push_back({card.id, card.count});
    return deck;
}

// A scene mode past the signed range is no deck-selection scene either.
int32_t scene_number(uint32_t scene_mode) {
    return scene_mode > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())
               ? -1
               : static_cast<int32_t>(scene_mode);
}

void clear_observed(const shell::AppHandle& app) {
    store_hand_hover(Clock::now(), std::nullopt);
    tracker::update_selected_deck(app, 0, false, "", std::nullopt);
}

void run_helper(const shell::AppHandle& app, ObservedChild child, const ObserverTiming& timing,
                const std::atomic<bool>* stop) {
    auto channel = std::make_shared<ObservationChannel>();
    auto reader = spawn_detached([fd = child.output, channel] { read_observations(fd, channel); });
    if (!reader.ok()) {
        ::close(child.output);
        end_child(child.pid);
        clear_observed(app);
        return;
    }
    auto last_observation = Clock::now();
    for (;;) {
        std::optional<GameObservation> observation;
        bool closed = false;
        {
            std::unique_lock lock(channel->mutex);
            channel->changed.wait_for(lock, timing.receive_wait,
                                      [&] { return !channel->queue.empty() || channel->closed; });
            if (!channel->queue.empty()) {
                observation = std::move(channel->queue.front());
                channel->queue.pop_front();
            } else {
                closed = channel->closed;
            }
        }
        if (observation) {
            last_observation = Clock::now();
            store_hand_hover(last_observation, observation->hover);
            tracker::update_selected_deck(app, scene_number(observation->scene_mode),
                                          observation->game_focused, observation->format,
                                          tracked_deck(observation->selected_deck));
        } else if (closed) {
            break;
        }
        // Also after every observation: a helper that never pauses must not
        // keep the run from stopping.
        if (stop && stop->load()) break;
        if (observation) continue;
        if (Clock::now() - last_observation > timing.silence) break;
        // Left unreaped until end_child, so its group can still be ended.
        if (child_has_ended(child.pid)) break;
    }
    end_child(child.pid);
    clear_observed(app);
    std::lock_guard lock(channel->mutex);
    channel->receiver_gone = true;
    channel->queue.clear();
}

}  // namespace

Result<GameObservation> parse_game_observation(std::string_view line) {
    if (line.size() > kMaxObservationLineBytes) return make_error("observation line too long");
    return json::read_json_document<GameObservation>(line, "struct GameObservation", read_observation);
}

void run_hand_hover_observer(const shell::AppHandle& app, const ObserverTiming& timing,
                             const std::atomic<bool>* stop) {
    auto next_attempt = Clock::now();
    for (;;) {
        std::this_thread::sleep_for(timing.turn);
        if (stop && stop->load()) return;
        if (scanner_runner::observer_restart_requested().exchange(false)) next_attempt = Clock::now();
        if (Clock::now() < next_attempt) continue;
        if (game::find_game_pids().empty()) continue;
        auto helper = scanner_runner::find_scanner_helper();
        if (!helper) return;
        // A start that fails waits out the gap too.
        next_attempt = Clock::now() + timing.restart_gap;
        auto child = start_helper(*helper);
        if (!child) continue;
        // Otherwise the gap counts from the helper's start, however long
        // starting it took.
        next_attempt = Clock::now() + timing.restart_gap;
        run_helper(app, *child, timing, stop);
    }
}

}  // namespace tarnwick::overlay
