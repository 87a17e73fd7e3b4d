#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::agent {

// Claude Code, Codex, Antigravity and Grok each keep the folders the user accepted as
// trusted in a file of their own; writing a folder there spares the user the tool's
// question when an agent starts in it.

struct TrustStores {
  std::filesystem::path claude;       // .claude.json
  std::filesystem::path codex;        // config.toml
  std::filesystem::path antigravity;  // settings.json
  std::filesystem::path grok;         // trusted_folders.toml
};

// The tools' own stores, each moved by the tool's configuration-folder variable.
TrustStores default_agent_trust_stores();
// The store inside a tool's configuration folder; the default store without a folder;
// nothing for a tool without a trust store.
std::optional<std::filesystem::path> agent_trust_store_in(std::string_view engine,
                                                          const std::optional<std::filesystem::path>& folder);

// The folders as given and in canonical form, without trailing separators, in byte
// order, each once; the root, the home folder and its ancestors are never among them.
std::vector<std::string> trustable_folders(const std::vector<std::filesystem::path>& folders);
// Whether `path` lies inside `base` (or is it), both resolved.
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& base);

// Writes the folders into the named tool's store; the number of folders added or
// changed there (0 for an unknown tool, a store left as it was, or a failed write).
int trust_in_engine_store(std::string_view engine, const std::vector<std::filesystem::path>& folders,
                          const std::filesystem::path& store);
// Writes the folders into the tools' default stores (only for the default data folder)
// and into the store of every account folder the data folder keeps. Failures are
// logged; the count says what changed.
int trust_folder_for_agents(const std::filesystem::path& data, const std::vector<std::filesystem::path>& folders);

}  // namespace bm::agent
