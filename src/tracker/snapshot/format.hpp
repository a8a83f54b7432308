// The snapshot's JSON text: compact, every key written in a fixed order,
// absent values as null, cost maps with their keys in byte order. Written
// once, with the one JSON writer, in the form the shell puts into a page
// message: the text goes to the pages as it is.
#pragma once

#include <string>

#include "json/writer.hpp"
#include "tracker/snapshot/records.hpp"

namespace tarnwick::tracker {

std::string serialize_snapshot(const TrackerSnapshot& snapshot);
std::string serialize_summon_context(const SummonPoolContext& context);

void write_snapshot(json::JsonWriter& w, const TrackerSnapshot& snapshot);
void write_tracked_card(json::JsonWriter& w, const TrackedCard& card);
void write_summon_context(json::JsonWriter& w, const SummonPoolContext& context);

}  // namespace tarnwick::tracker
