// The front end's files, packed at build time by tools/pack_assets.cpp from
// ui/dist into a generated source (Brotli bodies, sorted by path).
#pragma once

#include <span>

#include "shell/shell.hpp"

namespace tarnwick {

std::span<const shell::EmbeddedAsset> embedded_assets();

}  // namespace tarnwick
