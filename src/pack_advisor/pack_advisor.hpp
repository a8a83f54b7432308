// The pack advisor: for every pack on offer, how many new copies one pack
// yields for this collection, what it is worth in dust, a score from 0 to
// 100, a verdict with badges and a reason in both languages, and a preview
// of up to eight missing cards.
#pragma once

#include <optional>
#include <vector>

#include "collection/model.hpp"

namespace tarnwick::pack_advisor {

// The reply of get_pack_advisor_data for these cards (or the cache's).
collection::Json get_pack_advisor_data(std::optional<std::vector<collection::Card>> cards);

}  // namespace tarnwick::pack_advisor
