#pragma once
#include <expected>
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
// An absolute folder with a name that is neither the home folder nor above it.
bool is_trustable_folder(const std::filesystem::path& path);
// The path as text without trailing separators; drive paths with "/" and lower case.
std::string normalize_path_text(const std::filesystem::path& path);
// The real path, or the real path of the longest existing parent with the rest appended.
std::filesystem::path canonical_path(const std::filesystem::path& path);
bool has_parent_segment(std::string_view text);

// Writes a store file: a private one through the atomic writer with mode 0600 unless it
// is already shared; otherwise through a temporary sibling keeping the file's mode.
[[nodiscard]] std::expected<void, std::string> write_trust_store(const std::filesystem::path& path,
                                                                 std::string_view bytes, bool is_private);

// The writers of each tool's store, given an already normalised list; the number of
// folders whose entry was added or changed.
int trust_claude_projects(const std::vector<std::string>& folders, const std::filesystem::path& store);
int trust_codex_projects(const std::vector<std::string>& folders, const std::filesystem::path& store);
int trust_antigravity_workspaces(const std::vector<std::string>& folders, const std::filesystem::path& store);
int trust_grok_folders(const std::vector<std::string>& folders, const std::filesystem::path& store);

// Writes the folders into the named tool's store; the number of folders added or
// changed there (0 for an unknown tool, a store left as it was, or a failed write).
int trust_in_engine_store(std::string_view engine, const std::vector<std::filesystem::path>& folders,
                          const std::filesystem::path& store);
// Writes the folders into the tools' default stores (only for the default data folder)
// and into the store of every account folder the data folder keeps. Failures are
// logged; the count says what changed.
int trust_folder_for_agents(const std::filesystem::path& data, const std::vector<std::filesystem::path>& folders);
// The folders in the given default stores of Claude, Codex, Antigravity and Grok.
int trust_default_stores(const std::vector<std::filesystem::path>& folders, const TrustStores& stores);
// The folders in the store of the session's engine and account: an account folder
// inside the data folder, else the engine's default store for the default data folder.
int trust_for_session_account(const std::filesystem::path& data, std::string_view engine,
                              const std::optional<std::filesystem::path>& account,
                              const std::vector<std::filesystem::path>& folders);
// Before an agent tool starts in `folder`: the folder, its git top level and the
// repository's main worktree, in every store that applies. The engine may be empty.
int trust_project_folders(const std::filesystem::path& data, std::string_view engine,
                          const std::optional<std::filesystem::path>& account, const std::filesystem::path& folder);

}  // namespace bm::agent
