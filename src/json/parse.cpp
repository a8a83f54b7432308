#include "json/parse.hpp"

namespace tarnwick {

using Json = nlohmann::ordered_json;

namespace {

// The out_of_range error the parser raises for a number a double cannot hold.
constexpr int kNumberOverflowId = 406;

// The parser tells a string escape that is half of a surrogate pair apart
// from other bad text only in its message; the text it last read follows
// the message and is not looked at.
bool names_lone_surrogate(std::string_view message) {
    message = message.substr(0, message.find("; last read:"));
    return message.find("invalid string: surrogate U+") != std::string_view::npos;
}

// Parses `text`, keeping each value that `keep` answers true for. A
// container at the nesting limit is dropped unbuilt; the parser walks its
// text without recursion and the result is refused.
template <typename Keep>
Result<Json> parse_checked(std::string_view text, Keep keep) {
    bool too_deep = false;
    auto within_limit = [&too_deep, &keep](int depth, Json::parse_event_t event, Json& value) {
        const bool opens =
            event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && depth >= kJsonNestingLimit) {
            too_deep = true;
            return false;
        }
        return keep(event, value);
    };
    Json value;
    try {
        value = Json::parse(text.begin(), text.end(), within_limit);
    } catch (const Json::out_of_range& e) {
        if (too_deep) return make_error(kJsonTooDeep);
        return make_error(e.id == kNumberOverflowId ? kJsonNumberOutOfRange : e.what());
    } catch (const Json::parse_error& e) {
        if (too_deep) return make_error(kJsonTooDeep);
        return make_error(names_lone_surrogate(e.what()) ? kJsonLoneSurrogate : e.what());
    } catch (const Json::exception& e) {
        if (too_deep) return make_error(kJsonTooDeep);
        return make_error(e.what());
    }
    if (too_deep) return make_error(kJsonTooDeep);
    return value;
}

}  // namespace

Result<Json> parse_json_text(std::string_view text) {
    return parse_checked(text, [](Json::parse_event_t, Json&) { return true; });
}

std::optional<Error> json_text_fault(std::string_view text) {
    // Every value is dropped as soon as it is read; only the verdict is kept.
    auto parsed = parse_checked(text, [](Json::parse_event_t, Json&) { return false; });
    if (parsed.ok()) return std::nullopt;
    return std::move(parsed).take_error();
}

bool is_json_value_fault(std::string_view message) {
    return message == kJsonTooDeep || message == kJsonNumberOutOfRange || message == kJsonLoneSurrogate;
}

}  // namespace tarnwick
