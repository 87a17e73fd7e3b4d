/*
 * Reads a repository's own config, refuses settings that would change how its files must be read,
 * and remembers repositories already found. A lookup normalizes its key, takes the lines from
 * outside the repository first, then adds the values parsed here, so the last one wins.
 * kept_repository pairs discovery with the config checks and returns the layout and entries that
 * lookups take. Its results sit in one map shared between threads under a mutex, each beside file
 * marks that decide whether it still holds.
 */
#include "git/git_read_config.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "git/git_read_files.h"
#include "git/git_read_outside.h"
#include "system/text.h"

namespace bm::git {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool follows_name_rule(std::string_view name) {
  if (name.empty() || !is_alpha(name.front())) return false;
  for (char c : name) {
    if (!is_alpha(c) && !is_digit(c) && c != '-') return false;
  }
  return true;
}

bool has_key(const std::vector<ConfigEntry>& entries, std::string_view key) {
  for (const auto& entry : entries) {
    if (entry.key == key) return true;
  }
  return false;
}

// A missing file reads as empty text, so a repository without it has no entries; any other failure
// gives nothing and makes the callers refuse.
std::optional<std::string> read_config_text(const std::string& path) {
  auto text = read_capped_text(path, kConfigFileLimit);
  if (text) return std::move(*text);
  if (is_not_found(text.error())) return std::string();
  return std::nullopt;
}

bool worktree_config_on(const std::vector<ConfigEntry>& entries) {
  auto value = last_config_value(entries, "extensions.worktreeconfig");
  return value && *value == "true";
}

}  // namespace

// The first dot ends the section and the last one starts the name, so a subsection may hold dots
// and keeps its case: "Branch.v1.X.Merge" splits into "Branch", "v1.X" and "Merge" and becomes
// "branch.v1.X.merge". With one dot, as in "core.bare", there is no subsection.
std::optional<std::string> normalize_config_key(std::string_view key) {
  size_t first = key.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view section = key.substr(0, first);
  std::string_view rest = key.substr(first + 1);
  size_t last = rest.rfind('.');
  std::string_view name = last == std::string_view::npos ? rest : rest.substr(last + 1);
  if (!follows_name_rule(section) || !follows_name_rule(name)) return std::nullopt;
  std::string normal = system::to_lower_ascii(section) + ".";
  if (last != std::string_view::npos) {
    std::string_view subsection = rest.substr(0, last);
    // An empty subsection, as in "a..b", is refused. The explicit length 2 is needed because a
    // view built from the bare literal would end at its leading NUL.
    if (subsection.empty() || subsection.find_first_of(std::string_view("\0\n", 2)) != std::string_view::npos) {
      return std::nullopt;
    }
    normal += std::string(subsection) + ".";
  }
  return normal + system::to_lower_ascii(name);
}

// Walks backwards so a later entry overrides an earlier one. The outer optional says whether the
// key occurs; the inner one is empty for an entry without a value.
std::optional<std::optional<std::string>> last_config_value(const std::vector<ConfigEntry>& entries,
                                                            std::string_view key) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->key == key) return it->value;
  }
  return std::nullopt;
}

bool is_plain_config_value(std::string_view text) {
  if (text.empty()) return false;
  auto blank = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  // Of these blanks only the space would get past the loop below, so "a b" is plain while "a " is
  // not.
  if (blank(text.front()) || blank(text.back())) return false;
  // Control characters 127 to 159 arrive as two-byte sequences C2 80 .. C2 9F.
  for (size_t i = 0; i < text.size(); ++i) {
    // As a signed char, a byte from 0x80 up would be negative and fall below 32, which would
    // refuse UTF-8 text beyond ASCII.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c == 127) return false;
    if (c == 0xC2 && i + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
    if (c == '"' || c == '#' || c == ';' || c == '\\') return false;
  }
  return true;
}

std::optional<std::vector<ConfigEntry>> read_repository_config(const RepoLayout& layout) {
  auto text = read_config_text(read::join(layout.common_dir, "config"));
  if (!text) return refuse_read("a repository config that is not a plain bounded file"), std::nullopt;
  auto entries = parse_config(*text);
  if (!entries) return refuse_read("a repository config this reader cannot parse"), std::nullopt;

  auto version = last_config_value(*entries, "core.repositoryformatversion");
  if (version && (!*version || (**version != "0" && **version != "1"))) {
    return refuse_read("an unknown repository format version"), std::nullopt;
  }
  // Looks at every entry and not just the last for a key, so an extension is refused even if a
  // later line changes its value.
  for (const auto& entry : *entries) {
    if (entry.key.starts_with("extensions.") && entry.key != "extensions.noop" &&
        entry.key != "extensions.worktreeconfig") {
      return refuse_read("a repository extension (reftable, sha256 or other)"), std::nullopt;
    }
  }
  auto bare = last_config_value(*entries, "core.bare");
  // Comparing the inner optional also refuses a core.bare line without a value, because an empty
  // optional differs from "false".
  if (bare && *bare != "false") return refuse_read("core.bare in the repository config"), std::nullopt;
  if (!layout.separate_git_dir && has_key(*entries, "core.worktree")) {
    return refuse_read("core.worktree in the repository config"), std::nullopt;
  }
  auto worktree_config = last_config_value(*entries, "extensions.worktreeconfig");
  if (worktree_config && *worktree_config != "true" && *worktree_config != "false") {
    return refuse_read("extensions.worktreeConfig spelled other than true or false"), std::nullopt;
  }
  if (worktree_config && *worktree_config == "true") {
    // The entries of config.worktree are only checked here and not returned; config_values reads
    // the file again when it collects values.
    auto worktree_text = read_config_text(read::join(layout.git_dir, "config.worktree"));
    if (!worktree_text) return refuse_read("a config.worktree that is not a plain bounded file"), std::nullopt;
    auto worktree_entries = parse_config(*worktree_text);
    if (!worktree_entries) return refuse_read("a config.worktree this reader cannot parse"), std::nullopt;
    if (has_key(*worktree_entries, "core.bare") || has_key(*worktree_entries, "core.worktree")) {
      return refuse_read("core.worktree or core.bare in config.worktree"), std::nullopt;
    }
  }
  return entries;
}

std::optional<std::vector<std::string>> config_values(const RepoLayout& layout, const std::vector<ConfigEntry>& entries,
                                                      const std::string& normal_key) {
  auto lines = outside_config_lines(normal_key, {"config", "--show-scope", "--get-all", normal_key});
  if (!lines) return std::nullopt;
  std::vector<std::string> values;
  for (const auto& line : *lines) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      return refuse_read("a config value outside the repository on more than one line"), std::nullopt;
    }
    // A line of "global", a tab and "main" has its tab at 6 and yields "main". Only the first tab
    // splits, so a value may hold tabs itself.
    std::string_view scope = std::string_view(line).substr(0, tab);
    if (scope == "local" || scope == "command" || scope == "worktree") {
      return refuse_read("a repository config git read from outside it"), std::nullopt;
    }
    values.push_back(line.substr(tab + 1));
  }
  // Repository values follow the outside ones, and config.worktree values follow those, because
  // config_value takes the last. An entry without a value becomes empty text.
  for (const auto& entry : entries) {
    if (entry.key == normal_key) values.push_back(entry.value.value_or(""));
  }
  if (worktree_config_on(entries)) {
    auto text = read_config_text(read::join(layout.git_dir, "config.worktree"));
    if (!text) return refuse_read("a config.worktree that is not a plain bounded file"), std::nullopt;
    auto worktree_entries = parse_config(*text);
    if (!worktree_entries) return refuse_read("a config.worktree this reader cannot parse"), std::nullopt;
    for (const auto& entry : *worktree_entries) {
      if (entry.key == normal_key) values.push_back(entry.value.value_or(""));
    }
  }
  return values;
}

// A default ConfigLookup is unreadable, so a malformed key and a failed collection both say
// "cannot tell". Unset is a different answer: the values were collected and there were none.
ConfigLookup config_value(const RepoLayout& layout, const std::vector<ConfigEntry>& entries, std::string_view key) {
  auto normal = normalize_config_key(key);
  if (!normal) return {};
  auto values = config_values(layout, entries, *normal);
  if (!values) return {};
  if (values->empty()) return {ConfigLookup::State::unset, {}};
  return {ConfigLookup::State::set, values->back()};
}

namespace kept {

constexpr size_t kKeptLimit = 1'024;

// One path as it stood when the repository was found. Git writes its files through a
// lock file renamed into place, so a rewrite shows as a new inode even within one tick.
struct Mark {
  std::string path;
  // Whether a final link is followed. A later check must make the same choice, or it would compare
  // a link with its target.
  bool follow = false;
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
};

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

Mark mark_of(std::string path, bool follow) {
  Mark mark;
  struct stat info {};
  mark.present = (follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) == 0;
  if (mark.present) {
    mark.device = info.st_dev;
    mark.inode = info.st_ino;
    mark.mode = info.st_mode;
    mark.owner = info.st_uid;
    mark.size = info.st_size;
    mark.modified = info.st_mtim;
    mark.changed = info.st_ctim;
  }
  mark.path = std::move(path);
  mark.follow = follow;
  return mark;
}

// An absent path holds while it stays absent, so a file created later breaks the mark. For a
// present one every field must agree; the change time also catches a rewrite whose size and
// modification time were put back.
bool still_holds(const Mark& mark) {
  struct stat info {};
  bool present = (mark.follow ? ::stat(mark.path.c_str(), &info) : ::lstat(mark.path.c_str(), &info)) == 0;
  if (present != mark.present) return false;
  if (!present) return true;
  return info.st_dev == mark.device && info.st_ino == mark.inode && info.st_mode == mark.mode &&
         info.st_uid == mark.owner && info.st_size == mark.size && same_time(info.st_mtim, mark.modified) &&
         same_time(info.st_ctim, mark.changed);
}

std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// Everything whose change could make discovery or the config read come out otherwise:
// the folder asked about and each folder up to the checkout (a new .git in one changes
// its time), the .git entry, the git folders a .git file leads to, and the config files.
std::vector<Mark> marks_for(std::string_view folder, const RepoLayout& layout, const std::vector<ConfigEntry>& entries) {
  std::vector<Mark> marks;
  marks.push_back(mark_of(std::string(folder), true));
  if (layout.depth > 0) {
    auto start = canonical_path(folder);
    std::string level = start ? *start : std::string();
    // Climbs depth levels from the resolved folder: /w/a/b with depth 2 marks /w/a and then /w.
    for (std::uint64_t i = 0; i < layout.depth && !level.empty(); ++i) {
      level = parent_of(level);
      marks.push_back(mark_of(level, false));
    }
    // Without a resolved path the levels in between are unknown, so just the checkout is marked.
    if (!start) marks.push_back(mark_of(layout.worktree, false));
  }
  marks.push_back(mark_of(read::join(layout.worktree, ".git"), false));
  if (layout.has_git_file) {
    marks.push_back(mark_of(layout.git_dir, false));
    marks.push_back(mark_of(read::join(layout.git_dir, "commondir"), false));
    if (layout.common_dir != layout.git_dir) {
      marks.push_back(mark_of(layout.common_dir, false));
      marks.push_back(mark_of(read::join(layout.common_dir, "worktrees"), false));
    }
  }
  marks.push_back(mark_of(read::join(layout.common_dir, "config"), false));
  auto worktree_config = last_config_value(entries, "extensions.worktreeconfig");
  // An unused config.worktree needs no mark: switching it on edits the config file, whose own mark
  // then fails.
  if (worktree_config && *worktree_config == "true") {
    marks.push_back(mark_of(read::join(layout.git_dir, "config.worktree"), false));
  }
  return marks;
}

struct Kept {
  std::vector<Mark> marks;
  std::shared_ptr<const KeptRepository> repository;
};

std::mutex g_kept_mutex;
// The values are shared pointers so a thread can copy one under the lock and go on using it after
// another thread replaces or clears it.
std::unordered_map<std::string, std::shared_ptr<const Kept>> g_kept;  // guarded by g_kept_mutex

using Found = std::expected<std::shared_ptr<const KeptRepository>, ReadDecline>;

Found find_anew(std::string_view folder) {
  auto layout = discover_repository(folder);
  if (!layout) return std::unexpected(layout.error());
  auto entries = read_repository_config(*layout);
  // Null stands for a repository whose config was refused, as distinct from the error a discovery
  // decline carries.
  if (!entries) return std::shared_ptr<const KeptRepository>();
  return std::make_shared<const KeptRepository>(KeptRepository{std::move(*layout), std::move(*entries)});
}

}  // namespace kept

std::expected<std::shared_ptr<const KeptRepository>, ReadDecline> kept_repository(std::string_view folder) {
  // The environment decides before any file does; discovery declines on it.
  if (git_location_variable_set()) return kept::find_anew(folder);
  std::string key(folder);
  std::shared_ptr<const kept::Kept> known;
  {
    std::lock_guard lock(kept::g_kept_mutex);
    auto it = kept::g_kept.find(key);
    if (it != kept::g_kept.end()) known = it->second;
  }
  // The stats run outside the lock.
  if (known && std::ranges::all_of(known->marks, kept::still_holds)) return known->repository;
  // Found once to learn which paths count, marked, then found again: a change after the
  // marks shows at the next question, and one between the two finds is not kept.
  kept::Found first = kept::find_anew(folder);
  // A decline or a refused config goes straight back without being stored, so the next question
  // works it out anew.
  if (!first || !*first) return first;
  auto marks = kept::marks_for(folder, (*first)->layout, (*first)->entries);
  kept::Found second = kept::find_anew(folder);
  if (!second || !*second) return second;
  // Unequal finds mean something changed around the time the marks were taken, so the marks may
  // not describe the second result.
  if ((*second)->layout != (*first)->layout || (*second)->entries != (*first)->entries) return second;
  std::lock_guard lock(kept::g_kept_mutex);
  // Replacing a folder already present does not grow the map, so only a new key can empty it.
  if (kept::g_kept.size() >= kept::kKeptLimit && !kept::g_kept.contains(key)) kept::g_kept.clear();
  kept::g_kept[key] = std::make_shared<const kept::Kept>(kept::Kept{std::move(marks), *second});
  return second;
}

void clear_kept_repositories() {
  std::lock_guard lock(kept::g_kept_mutex);
  // Swapping with a temporary frees the table as well as its entries. Callers still holding a
  // repository pointer keep that repository alive.
  std::unordered_map<std::string, std::shared_ptr<const kept::Kept>>().swap(kept::g_kept);
}

}  // namespace bm::git
