// What the collection pages' commands leave behind in the core's memory. The
// real program runs headless; it saves a whole collection (every collectible
// card of the built-in database, three normal copies and one golden of each,
// so both strategies list every kind), then runs rounds of evaluate_safe,
// evaluate_aggressive, get_pack_advisor_data and get_nerf_radar_data, each
// answered before the next is asked. Two ways, each in a program of its
// own: the whole list in every call, and as the pages call (the list once
// under `cardsKey`, then the key alone, and the strategies naming the digest
// of the plan they hold). Prints the core's proportional set size (PSS, from
// /proc/<pid>/smaps_rollup) after the save, after each round and five
// seconds after the last. Budget: five seconds after the last round, at most
// 20 MB above where it stood after the save, both ways; the exit status says
// whether it held.
//
// TARNWICK_BINARY names the program to measure (another build's, for a
// comparison); TARNWICK_MEMORY_ROUNDS the number of rounds (12 by default);
// TARNWICK_MEMORY_COMMANDS, a comma-separated list, runs only those of the
// four (to see which one keeps memory).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "card_data/store.hpp"
#include "collection/model.hpp"

extern char** environ;

namespace {

using namespace tarnwick;
using Json = nlohmann::ordered_json;

constexpr int kDefaultRounds = 12;
constexpr double kBudgetMb = 20;
constexpr auto kSettleAfterSave = std::chrono::seconds(1);
constexpr auto kRestAfterLast = std::chrono::seconds(5);
constexpr int kAnswerTimeoutMs = 120'000;
constexpr uint32_t kNormalCopies = 3;
constexpr uint32_t kGoldenCopies = 1;

struct Home {
    std::string path;
    Home() {
        char pattern[] = "/tmp/tarnwick-memory-bench-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Home() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// The program, headless, its commands written to its standard input and its
// messages read from descriptor 3.
struct Program {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string pending;
    int next_id = 1;

    bool start(const std::string& binary, const std::string& home) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("HOME=" + home);
        env.push_back("TARNWICK_SHELL=headless");
        env.push_back("TARNWICK_HEADLESS_OUT=fd:3");
        for (const char* name : {"TARNWICK_API_BASE", "TARNWICK_STORAGE_BASE", "TARNWICK_CARD_ART_BASE"})
            env.push_back(std::string(name) + "=http://127.0.0.1:9");
        env.push_back("TARNWICK_CARD_DATA_URL=http://127.0.0.1:9/latest.json");
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 3);
            int null_fd = ::open("/dev/null", O_WRONLY);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
            char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
            ::execve(binary.c_str(), argv, envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        output = out[0];
        return pid > 0 && next_line_starting("{\"ready\":true").has_value();
    }

    // The next message line that begins with `prefix`; the others are
    // passed over. Nothing when the program stops answering.
    std::optional<std::string> next_line_starting(const std::string& prefix) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
        for (;;) {
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (line.starts_with(prefix)) return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd pfd{output, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) != 1)
                return std::nullopt;
            char buffer[1 << 16];
            const ssize_t n = ::read(output, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            pending.append(buffer, static_cast<size_t>(n));
        }
    }

    // Sends the command and answers what the program answered: {"ok": ...}
    // or {"error": ...}; nothing when no answer came.
    std::optional<Json> call(const std::string& command, const Json& args) {
        const int id = next_id++;
        std::string line = Json{{"id", id}, {"cmd", command}, {"args", args}}.dump() + "\n";
        for (size_t sent = 0; sent < line.size();) {
            const ssize_t n = ::write(input, line.data() + sent, line.size() - sent);
            if (n <= 0) return std::nullopt;
            sent += static_cast<size_t>(n);
        }
        auto answer = next_line_starting("{\"id\":" + std::to_string(id) + ",");
        if (!answer) return std::nullopt;
        return Json::parse(*answer);
    }

    double pss_mb() const {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string key;
        double kb = 0;
        while (rollup >> key) {
            if (key == "Pss:") {
                rollup >> kb;
                break;
            }
        }
        return kb / 1024;
    }

    void stop() {
        if (input >= 0) ::close(input);  // headless ends when its input closes
        input = -1;
        if (pid > 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            int status = 0;
            while (::waitpid(pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        pid = -1;
        if (output >= 0) ::close(output);
        output = -1;
    }
};

Json whole_collection() {
    card_data::install_card_data_for_test(
        std::make_shared<const card_data::CardDataState>(card_data::builtin_card_data_state()));
    std::vector<collection::Card> cards;
    for (const auto& [id, meta] : *card_data::current_card_data()->metadata)
        if (meta.collectible.value_or(false))
            cards.push_back(collection::build_collection_card(id, kNormalCopies, kGoldenCopies));
    return collection::cards_json(cards);
}

enum class Way { WholeListEachCall, AsThePageCalls };

struct Figures {
    double after_save = 0;
    std::vector<double> rounds;
    // Each command's times from the call to its answer, in milliseconds.
    std::map<std::string, std::vector<double>> answer_ms;
    double rested = 0;
    std::string failure;
};

// The default settings the pages start with.
const Json& safe_config() {
    static const Json config{{"preference", "PreferNormal"}, {"keep_wild_cards", true}};
    return config;
}
const Json& aggressive_config() {
    static const Json config{{"keep_deck_cards", true},
                             {"rarities", {"Legendary", "Epic", "Rare", "Common"}},
                             {"wild_only", false}};
    return config;
}

// The commands a round runs: the four, or those TARNWICK_MEMORY_COMMANDS names.
bool chosen(const std::string& command) {
    const char* only = std::getenv("TARNWICK_MEMORY_COMMANDS");
    if (only == nullptr || *only == '\0') return true;
    std::stringstream list(only);
    for (std::string name; std::getline(list, name, ',');)
        if (name == command) return true;
    return false;
}

Figures measure(const std::string& binary, const Json& cards, Way way, int rounds) {
    Figures figures;
    Home home;
    Program program;
    if (!program.start(binary, home.path)) {
        figures.failure = "the program did not start";
        program.stop();
        return figures;
    }
    auto saved = program.call("save_collection_snapshot", Json{{"cards", cards}, {"decks", Json::array()}});
    if (!saved || !saved->contains("ok")) {
        figures.failure = "the collection was not saved";
        program.stop();
        return figures;
    }
    std::this_thread::sleep_for(kSettleAfterSave);
    figures.after_save = program.pss_mb();

    std::map<std::string, std::string> digests;
    bool list_sent = false;
    auto args_for = [&](const std::string& command, Json args) {
        if (way == Way::WholeListEachCall) {
            args["cards"] = cards;
            return args;
        }
        args["cardsKey"] = "collection";
        if (!list_sent) args["cards"] = cards;
        if (command.starts_with("evaluate_")) args["planDigest"] = digests[command];
        return args;
    };
    const std::vector<std::pair<std::string, Json>> commands = {
        {"evaluate_safe", Json{{"config", safe_config()}}},
        {"evaluate_aggressive", Json{{"decks", Json::array()}, {"config", aggressive_config()}}},
        {"get_pack_advisor_data", Json::object()},
        {"get_nerf_radar_data", Json::object()},
    };
    for (int round = 0; round < rounds && figures.failure.empty(); ++round) {
        for (const auto& [command, args] : commands) {
            if (!chosen(command)) continue;
            const auto asked = std::chrono::steady_clock::now();
            auto answer = program.call(command, args_for(command, args));
            figures.answer_ms[command].push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
            if (!answer || !answer->contains("ok")) {
                figures.failure =
                    command + " failed: " + (answer ? answer->dump().substr(0, 300) : "no answer");
                break;
            }
            list_sent = true;
            const Json& ok = (*answer)["ok"];
            if (ok.is_object() && ok.contains("plan_digest")) digests[command] = ok["plan_digest"];
        }
        figures.rounds.push_back(program.pss_mb());
    }
    std::this_thread::sleep_for(kRestAfterLast);
    figures.rested = program.pss_mb();
    program.stop();
    return figures;
}

std::string mb(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

int main() {
    const char* binary_env = std::getenv("TARNWICK_BINARY");
    const std::string binary = binary_env ? binary_env : TARNWICK_BINARY;
    const char* rounds_env = std::getenv("TARNWICK_MEMORY_ROUNDS");
    const int rounds = rounds_env ? std::max(1, std::atoi(rounds_env)) : kDefaultRounds;
    const Json cards = whole_collection();
    const char* only = std::getenv("TARNWICK_MEMORY_COMMANDS");
    const std::string which = only != nullptr && *only != '\0' ? only : "the four commands";
    std::printf("[collection-memory] %zu kinds saved (%s MB of card list), %d rounds of %s, %s\n",
                cards.size(), mb(static_cast<double>(cards.dump().size()) / (1024 * 1024)).c_str(), rounds,
                which.c_str(), binary.c_str());
    bool held = true;
    for (auto [way, name] : {std::pair{Way::WholeListEachCall, "the whole list in every call"},
                             std::pair{Way::AsThePageCalls,
                                       "as the pages call (list once under a key, then "
                                       "the key and the held plan's digest)"}}) {
        const Figures figures = measure(binary, cards, way, rounds);
        if (!figures.failure.empty()) {
            std::printf("[collection-memory] %s: FAILED: %s\n", name, figures.failure.c_str());
            held = false;
            continue;
        }
        std::ostringstream line;
        line << "[collection-memory] " << name << ": core PSS after the save " << mb(figures.after_save)
             << " MB; after each round";
        for (double value : figures.rounds) line << ' ' << mb(value);
        const double above = figures.rested - figures.after_save;
        const bool within = above <= kBudgetMb;
        line << " MB; 5 s after the last round " << mb(figures.rested) << " MB (" << (above >= 0 ? "+" : "")
             << mb(above) << " MB; budget +" << mb(kBudgetMb) << " MB)" << (within ? "" : " OVER");
        line << "\n[collection-memory]   answered in (median of the rounds):";
        const char* apart = " ";
        for (auto& [command, times] : figures.answer_ms) {
            std::vector<double> sorted = times;
            std::sort(sorted.begin(), sorted.end());
            line << apart << command << ' ' << mb(sorted[sorted.size() / 2]) << " ms";
            apart = ", ";
        }
        std::printf("%s\n", line.str().c_str());
        held = held && within;
    }
    return held ? 0 : 1;
}
