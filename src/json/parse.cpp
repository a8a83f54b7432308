#include "json/parse.hpp"

namespace tarnwick {

using Json = nlohmann::ordered_json;

Result<Json> parse_json_text(std::string_view text) {
    bool too_deep = false;
    // The parser calls this at every value with the number of containers
    // around it. A container at the limit is dropped unbuilt; the parser
    // walks its text without recursion and the result is refused below.
    auto within_limit = [&too_deep](int depth, Json::parse_event_t event, Json&) {
        const bool opens =
            event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && depth >= kJsonNestingLimit) {
            too_deep = true;
            return false;
        }
        return true;
    };
    Json value;
    try {
        value = Json::parse(text.begin(), text.end(), within_limit);
    } catch (const Json::exception& e) {
        if (too_deep) return make_error(kJsonTooDeep);
        return make_error(e.what());
    }
    if (too_deep) return make_error(kJsonTooDeep);
    return value;
}

}  // namespace tarnwick
