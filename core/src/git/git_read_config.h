#pragma once
// The reader's view of git configuration: normal keys, the repository's own config with
// the checks that nothing in it changes how its files must be read, and key lookups
// that take the configuration from outside the repository into account.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/config_text.h"
#include "git/repo_discovery.h"

namespace bm::git {

constexpr std::uint64_t kConfigFileLimit = 1'048'576;

// section.name or section.subsection.name with section and name lower-cased, or nothing.
std::optional<std::string> normalize_config_key(std::string_view key);
// The value of the last entry with exactly this key; nothing when none has it.
std::optional<std::optional<std::string>> last_config_value(const std::vector<ConfigEntry>& entries,
                                                            std::string_view key);
// Written into a config file as it stands, without quoting.
bool is_plain_config_value(std::string_view text);
// The entries of the repository's config, or nothing after a refusal.
std::optional<std::vector<ConfigEntry>> read_repository_config(const RepoLayout& layout);

// Every value git would see for the key, outside ones first; the last is the one used.
// Nothing when the reader cannot tell.
std::optional<std::vector<std::string>> config_values(const RepoLayout& layout, const std::vector<ConfigEntry>& entries,
                                                      const std::string& normal_key);

struct ConfigLookup {
  enum class State { unreadable, unset, set } state = State::unreadable;
  std::string value;  // when set; an implicit true is the empty text
};
ConfigLookup config_value(const RepoLayout& layout, const std::vector<ConfigEntry>& entries, std::string_view key);

// The reader's memory of the repositories it found: a folder's layout and repository
// config, found once and kept while the folders and files that decided them are
// unchanged (a stat of each), so a question costs the files it asks about.
struct KeptRepository {
  RepoLayout layout;
  std::vector<ConfigEntry> entries;
};

// The folder's repository as discover_repository and read_repository_config find it,
// from memory when nothing they read has changed since. A decline is not kept; a
// config the reader refuses is an empty pointer.
[[nodiscard]] std::expected<std::shared_ptr<const KeptRepository>, ReadDecline> kept_repository(
    std::string_view folder);
void clear_kept_repositories();

}  // namespace bm::git
