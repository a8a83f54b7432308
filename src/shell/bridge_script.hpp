// The bridge script injected into every page of ours (bridge.js, embedded at
// build time).
#pragma once

namespace tarnwick::shell {

const char* bridge_script();

}  // namespace tarnwick::shell
