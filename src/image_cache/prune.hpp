// The cache's housekeeping, run once per start on a thread of its own: a
// Chinese image whose bytes equal its English twin's is a duplicate (cards
// without localised art render the same in both) and is removed.
#pragma once

namespace tarnwick::image_cache {

// Visits only the files directly in the cache folder; removes a
// "zhCN_*.png" only when "enUS_*.png" (every "zhCN_" in the name replaced)
// has the same size and content. Every failure just skips the file.
void prune_card_image_cache();

}  // namespace tarnwick::image_cache
