// Antigravity loads plugins from its configuration folder. The system's own plugin carries
// the main-branch guard's tool hooks (shared by every session, so the guard names no folder)
// and the status hooks that keep a session's activity file, found through `ZOR_IPC_DIR`.
#pragma once
#include <filesystem>
#include <string>

namespace bm::agent {

// The plugin's `hooks.json` text for the companion program.
std::string antigravity_hooks_json(const std::filesystem::path& companion);

// Puts `plugins/brindlemor` (its manifest, kept when present, and its hook file) in the
// configuration folder; whether it is in place afterwards. A missing folder: false.
bool install_agent_plugin(const std::filesystem::path& config, const std::filesystem::path& companion);

}  // namespace bm::agent
