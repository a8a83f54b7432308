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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "card_data/store.hpp"
#include "collection/model.hpp"
#include "shell/child_process.hpp"
#include "support/test_support.hpp"

namespace {

using namespace tarnwick;
using Json = nlohmann::ordered_json;

constexpr int kDefaultRounds = 12;
constexpr double kBudgetMb = 20;
constexpr auto kSettleAfterSave = std::chrono::seconds(1);
constexpr auto kRestAfterLast = std::chrono::seconds(5);
constexpr auto kAnswerTimeout = std::chrono::seconds(120);
constexpr uint32_t kNormalCopies = 3;
constexpr uint32_t kGoldenCopies = 1;

// The core's proportional set size in MB.
double pss_mb(int pid) {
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

// Sends the command and answers the program's answer ({"ok": ...} or
// {"error": ...}); nothing when none came.
std::optional<Json> call(testing::Child& program, int& next_id, const std::string& command,
                         const Json& args) {
    const int id = next_id++;
    program.send_line(Json{{"id", id}, {"cmd", command}, {"args", args}}.dump());
    return program.wait_for(testing::answer_to(id), kAnswerTimeout);
}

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
    testing::TempDir home;
    testing::Child program(binary, testing::headless_options(home.path()));
    int next_id = 1;
    if (!program.wait_for([](const Json& line) { return line.contains("ready"); }, kAnswerTimeout)) {
        figures.failure = "the program did not start";
        return figures;
    }
    auto saved =
        call(program, next_id, "save_collection_snapshot", Json{{"cards", cards}, {"decks", Json::array()}});
    if (!saved || !saved->contains("ok")) {
        figures.failure = "the collection was not saved";
        return figures;
    }
    std::this_thread::sleep_for(kSettleAfterSave);
    figures.after_save = pss_mb(program.pid());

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
            auto answer = call(program, next_id, command, args_for(command, args));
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
        figures.rounds.push_back(pss_mb(program.pid()));
    }
    std::this_thread::sleep_for(kRestAfterLast);
    figures.rested = pss_mb(program.pid());
    // Headless, the program ends once its input closes.
    program.close_input();
    program.wait_exit();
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
