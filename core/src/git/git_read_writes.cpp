/*
 * Edits config files and creates branches directly on disk, returning false or nothing wherever
 * the case is not plain enough to handle here. Each writer takes a HeldLock on its target, writes
 * the complete new content into the lock file and commits by rename, so an early return leaves the
 * target as it was. The config functions share one path: split the key, parse the text, find its
 * section by line, then insert or compare one exact line. Branch creation first runs its checks on
 * names, config, hooks and existing refs, and only then creates folders, lock and reflog, with the
 * ref renamed into place last.
 */
#include "git/git_read_writes.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "git/git_read_config.h"
#include "git/git_read_files.h"
#include "git/git_read_refs.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::git {
namespace {

// Folders at depth 0 to 32 are read, with "refs/heads" itself at 0; one at 33 is refused, which
// bounds the recursion.
constexpr int kLooseRefDepth = 33;

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True for empty text as well, so callers that need at least one character test for that
// themselves.
bool only(std::string_view text, std::string_view extra) {
  for (char c : text) {
    if (!is_alnum(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// The lock taken and, until commit or drop, removed again when the holder goes.
class HeldLock {
 public:
  // Nothing when the lock file could not be created. A non-empty m_lock is the mark that this
  // object still has a lock file to remove.
  static std::optional<HeldLock> take(const std::string& path) {
    auto lock = create_lock_file(path);
    if (!lock) return std::nullopt;
    return HeldLock(path, std::move(lock->first), lock->second.string());
  }
  // Returning from take moves the object. A moved-from string may keep its text, so it is cleared
  // here; otherwise the old object's destructor would unlink the lock the new one holds.
  HeldLock(HeldLock&& other) noexcept
      : m_target(std::move(other.m_target)), m_fd(std::move(other.m_fd)), m_lock(std::move(other.m_lock)) {
    other.m_lock.clear();
  }
  ~HeldLock() {
    if (!m_lock.empty()) (void)system::posix::unlink(m_lock);
  }
  bool write(std::string_view bytes) { return system::posix::write_all(m_fd.get(), bytes).has_value(); }
  // Renames the lock onto the target; false leaves the removal to the destructor.
  bool commit() {
    // Closes the file before the rename, so write must not be called after commit, even when
    // commit fails.
    m_fd.reset();
    if (!system::posix::rename(m_lock, m_target)) return false;
    // From here the lock path is no longer ours: another writer may create it again, and the
    // destructor must not remove that one.
    m_lock.clear();
    return true;
  }
  const std::string& lock_path() const { return m_lock; }

 private:
  HeldLock(std::string target, system::UniqueFd fd, std::string lock)
      : m_target(std::move(target)), m_fd(std::move(fd)), m_lock(std::move(lock)) {}
  std::string m_target;
  system::UniqueFd m_fd;
  std::string m_lock;
};

// Each line keeps its line feed, so joining the lines gives the text back byte for byte: "a\nb"
// becomes "a\n" and "b", and empty text gives no lines. The views point into the text, which must
// outlive them.
std::vector<std::string_view> lines_with_feeds(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    size_t stop = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, stop - start));
    start = stop;
  }
  return lines;
}

// Leading blanks are allowed, so an indented header still ends the section before it.
bool is_header_line(std::string_view line) {
  size_t first = line.find_first_not_of(" \t");
  return first != std::string_view::npos && line[first] == '[';
}

// The section a header line opens, as the parser names it.
std::optional<std::string> section_of_header(std::string_view line) {
  while (line.ends_with('\n')) line.remove_suffix(1);
  // Puts a probe entry under the header and lets the parser name it: a first key of "core.x" gives
  // "core". If another entry comes first, such as one on the header line itself, its key normally
  // lacks the ".x" ending and the answer is nothing.
  auto entries = parse_config(std::string(line) + "\nx = 1\n");
  if (!entries || entries->empty() || !entries->front().key.ends_with(".x")) return std::nullopt;
  const std::string& key = entries->front().key;
  return key.substr(0, key.size() - 2);
}

bool is_plain_section_line(std::string_view line) {
  if (!line.starts_with('\t') || line.find(" = ") == std::string_view::npos) return false;
  if (system::trim_ascii_space(line).empty()) return false;
  // A quote, comment sign or backslash can change where a value ends; a trailing backslash even
  // joins the next line to it, so a line inserted below would become part of that value.
  return line.find_first_of("\"#;\\") == std::string_view::npos;
}

// Git's ident cleaning would change such a value.
bool git_cleans_up(std::string_view value) {
  // Takes an unsigned char because a UTF-8 byte above 127 would be negative as a signed char and
  // pass for a control character.
  auto crud = [](unsigned char c) {
    return c <= 32 || c == '.' || c == ',' || c == ':' || c == ';' || c == '<' || c == '>' || c == '"' || c == '\\' ||
           c == '\'';
  };
  if (value.empty()) return true;
  // Most of these characters matter only at either end: "J. Doe" is accepted, "Doe Jr." is not.
  // Angle brackets and line feeds are refused anywhere, since they delimit the fields of a reflog
  // line.
  if (crud(static_cast<unsigned char>(value.front())) || crud(static_cast<unsigned char>(value.back()))) return true;
  return value.find_first_of("<>\n") != std::string_view::npos;
}

bool lower_equal(std::string_view a, std::string_view b) {
  return system::to_lower_ascii(a) == system::to_lower_ascii(b);
}

bool make_parent_folders(const std::string& path) {
  std::error_code error;
  // The error code decides, not the return value, which is also false when the folders already
  // exist.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  return !error;
}

// A key as a caller wrote it for a write: section, optional subsection and name.
struct WrittenKey {
  // These views point into the caller's key, so a WrittenKey must not outlive it.
  std::string_view section;
  std::optional<std::string_view> subsection;
  std::string_view name;
  std::string normal;        // the parser's form
  std::string section_text;  // the section lower-cased, "." and the subsection as written
};

// Cuts at the first and the last dot, as a subsection may hold dots itself: "branch.fix/a.b.merge"
// gives section "branch", subsection "fix/a.b" and name "merge". "core.bare" has no subsection.
// Nothing is returned for a key or value that could not be written without quoting or escaping.
std::optional<WrittenKey> split_written_key(std::string_view key, std::string_view value) {
  size_t first = key.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  WrittenKey split;
  split.section = key.substr(0, first);
  std::string_view rest = key.substr(first + 1);
  size_t last = rest.rfind('.');
  split.name = last == std::string_view::npos ? rest : rest.substr(last + 1);
  if (last != std::string_view::npos) split.subsection = rest.substr(0, last);
  if (split.section.empty() || !only(split.section, "-")) return std::nullopt;
  if (split.name.empty() || !is_alpha(split.name.front()) || !only(split.name, "-")) return std::nullopt;
  // None of these characters needs an escape inside the quotes of a section header.
  if (split.subsection && (split.subsection->empty() || !only(*split.subsection, "-./_"))) return std::nullopt;
  if (!is_plain_config_value(value)) return std::nullopt;
  auto normal = normalize_config_key(key);
  if (!normal) return std::nullopt;
  split.normal = *normal;
  // Must have the form section_of_header returns, because plain_section compares the two:
  // "Branch.Fix.merge" gives "branch.Fix". The subsection keeps its case, as git tells subsections
  // apart by case.
  split.section_text = system::to_lower_ascii(split.section);
  if (split.subsection) split.section_text += "." + std::string(*split.subsection);
  return split;
}

// The text of a config file a write may change: UTF-8, LF line ends, a final LF.
std::optional<std::string> read_writable_config(const std::string& file) {
  auto text = system::posix::read_file(file);
  if (!text || !system::is_valid_utf8(*text)) return std::nullopt;
  // Without a final line feed, appended text would run on from the last line. An empty file
  // passes.
  if ((!text->empty() && !text->ends_with('\n')) || text->find('\r') != std::string::npos) return std::nullopt;
  return std::move(*text);
}

// The section of that name: absent, one plain section (every line "\t<name> = <value>"
// without quotes, comments or escapes), or anything else.
struct SectionSpan {
  // The default is odd, so a bare "return {}" in plain_section means refusal.
  enum class State { none, plain, odd } state = State::odd;
  size_t header = 0;
  size_t end = 0;  // the line after its last
};

// Reads the headers of the whole file before it looks at any body line, because the section may be
// opened more than once.
SectionSpan plain_section(const std::vector<std::string_view>& lines, const std::string& section_text) {
  std::vector<size_t> matching;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!is_header_line(lines[i])) continue;
    auto header_section = section_of_header(lines[i]);
    // An unreadable header might open the very section wanted, so it makes the whole answer odd.
    if (!header_section) return {};
    if (*header_section == section_text) matching.push_back(i);
  }
  if (matching.empty()) return {SectionSpan::State::none};
  if (matching.size() > 1) return {};
  size_t header = matching.front();
  if (lines[header].find_first_of("#;") != std::string_view::npos || lines[header].starts_with(' ') ||
      lines[header].starts_with('\t')) {
    return {};
  }
  // The end is exclusive. For "[core]", one entry and then "[user]", header is 0 and end is 2; a
  // section without entries ends at header + 1. A blank or comment line inside makes the section
  // odd.
  size_t end = header + 1;
  while (end < lines.size() && !is_header_line(lines[end])) {
    if (!is_plain_section_line(lines[end])) return {};
    ++end;
  }
  return {SectionSpan::State::plain, header, end};
}

}  // namespace

// Only adds: a key that already has a value gives false, whatever that value is.
bool add_config_value(const std::string& file, std::string_view key, std::string_view value) {
  auto split = split_written_key(key, value);
  if (!split) return false;

  // The lock comes before the read. Read first, the text could be out of date by the time it is
  // written back, and another writer's change would be lost.
  auto lock = HeldLock::take(file);
  if (!lock) return false;
  auto text = read_writable_config(file);
  if (!text) return false;
  auto entries = parse_config(*text);
  // Looks the key up in the parser's form, so a different spelling of the same key counts as
  // present.
  if (!entries || last_config_value(*entries, split->normal)) return false;

  std::vector<std::string_view> lines = lines_with_feeds(*text);
  SectionSpan span = plain_section(lines, split->section_text);
  // Written with the name as the caller spelled it, not in normal form.
  std::string entry_line = fmt::format("\t{} = {}\n", split->name, value);
  std::string updated;
  if (span.state == SectionSpan::State::none) {
    updated = *text;
    if (split->subsection)
      updated += fmt::format("[{} \"{}\"]\n", split->section, *split->subsection);
    else
      updated += fmt::format("[{}]\n", split->section);
    updated += entry_line;
  } else if (span.state == SectionSpan::State::plain) {
    for (size_t i = 0; i < lines.size(); ++i) {
      updated += lines[i];
      if (i + 1 == span.end) updated += entry_line;
    }
  } else {
    return false;
  }
  if (!lock->write(updated) || !lock->commit()) return false;
  system::log_line("git-read", fmt::format("set {} in {} without git", key, file));
  return true;
}

// Works on text the caller has already read and takes no lock. The parser confirms the value
// first; the line search then confirms the spelling and layout.
bool holds_config_line(std::string_view text, std::string_view key, std::string_view value) {
  auto split = split_written_key(key, value);
  if (!split || !text.ends_with('\n') || text.find('\r') != std::string_view::npos) return false;
  auto entries = parse_config(text);
  if (!entries) return false;
  size_t count = std::count_if(entries->begin(), entries->end(),
                               [&](const ConfigEntry& entry) { return entry.key == split->normal; });
  // A second entry for the key gives false even if both hold the same value.
  if (count != 1 || last_config_value(*entries, split->normal) != std::optional<std::string>(value)) return false;
  std::vector<std::string_view> lines = lines_with_feeds(text);
  SectionSpan span = plain_section(lines, split->section_text);
  if (span.state != SectionSpan::State::plain) return false;
  std::string line = fmt::format("\t{} = {}\n", split->name, value);
  // Searches only between the header and the section's end, so an equal line in another section
  // does not count. The name's case matters here: "\tBare = true" does not match a key written
  // "core.bare".
  return std::find(lines.begin() + span.header + 1, lines.begin() + span.end, line) != lines.begin() + span.end;
}

// Appends a new section at the end of the file, so the text must be non-empty and end in a line
// feed, and any existing entry under "extensions." refuses the write.
bool enable_worktree_config(const std::string& file) {
  auto lock = HeldLock::take(file);
  if (!lock) return false;
  auto text = system::posix::read_file(file);
  if (!text || text->empty() || !text->ends_with('\n')) return false;
  auto entries = parse_config(*text);
  if (!entries) return false;
  for (const auto& entry : *entries) {
    if (entry.key.starts_with("extensions.")) return false;
  }
  if (!lock->write(*text + "[extensions]\n\tworktreeConfig = true\n") || !lock->commit()) return false;
  system::log_line("git-read", fmt::format("added {} to {} without git", "[extensions]", file));
  return true;
}

bool write_new_file_locked(const std::string& path, std::string_view content) {
  auto lock = HeldLock::take(path);
  if (!lock) return false;
  // Tested under the lock because the rename in commit would replace an existing file without
  // notice.
  if (read::exists_followed(path)) return false;
  if (!lock->write(content) || !lock->commit()) return false;
  system::log_line("git-read", fmt::format("wrote {} without git", path));
  return true;
}

// Accepts ASCII letters, digits and "-./_" only, a narrower set than git's own. The loop then
// checks each part between slashes, so "a//b" and "a/" fail on an empty part.
bool is_valid_branch_name(std::string_view name) {
  if (name.empty() || name == "HEAD" || name.starts_with('-') || name.ends_with('.')) return false;
  if (name.find("..") != std::string_view::npos || !only(name, "-./_")) return false;
  size_t start = 0;
  for (;;) {
    size_t end = name.find('/', start);
    std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A ref file ending in ".lock" would collide with the lock of the ref named without that
    // ending.
    if (part.empty() || part.starts_with('.') || part.ends_with(".lock")) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::optional<std::pair<std::string, std::string>> committer_identity(const RepoLayout& layout,
                                                                      const std::vector<ConfigEntry>& entries) {
  // The outer optional is empty when the config could not be read, the inner one when the value is
  // set nowhere. Both end in no identity, but the first stops the search at once instead of
  // falling through to the next key.
  auto pick = [&](const char* variable, const char* first_key,
                  const char* second_key) -> std::optional<std::optional<std::string>> {
    // A variable that is set but empty still wins over the config; git_cleans_up then refuses the
    // empty value.
    if (const char* value = std::getenv(variable)) return std::optional<std::string>(value);
    for (const char* key : {first_key, second_key}) {
      ConfigLookup lookup = config_value(layout, entries, key);
      if (lookup.state == ConfigLookup::State::unreadable) return std::nullopt;
      if (lookup.state == ConfigLookup::State::set) return std::optional<std::string>(lookup.value);
    }
    return std::optional<std::string>();
  };
  auto name = pick("GIT_COMMITTER_NAME", "committer.name", "user.name");
  if (!name || !*name) return std::nullopt;
  auto email = pick("GIT_COMMITTER_EMAIL", "committer.email", "user.email");
  if (!email || !*email) return std::nullopt;
  if (git_cleans_up(**name) || git_cleans_up(**email)) {
    return refuse_read("a committer name or email git would clean up"), std::nullopt;
  }
  return std::pair{**name, **email};
}

// Appends full names such as "refs/heads/fix/a" and descends into subfolders. On false the vector
// may hold part of the names and must not be used.
bool collect_loose_ref_names(const std::string& common_dir, const std::string& prefix, int depth,
                             std::vector<std::string>& names) {
  if (depth >= kLooseRefDepth) return refuse_read("loose refs nested too deeply"), false;
  std::string folder = read::join(common_dir, prefix);
  // Uses lstat so that a symlink is seen as itself and refused rather than followed. A folder that
  // does not exist simply holds no loose refs.
  auto info = system::posix::lstat(folder);
  if (!info) {
    if (is_not_found(info.error())) return true;
    return refuse_read("a loose ref folder that is a symlink or odd entry"), false;
  }
  if (!S_ISDIR(info->st_mode)) return refuse_read("a loose ref folder that is a symlink or odd entry"), false;
  bool missing = false;
  auto listing = read::list_folder(folder, &missing);
  // A folder that vanished after the lstat counts as empty; another listing failure is an error.
  if (!listing) return missing;
  if (listing->unreadable_entry) return false;
  for (const auto& name : listing->names) {
    if (!system::is_valid_utf8(name)) return false;
    std::string child = prefix + "/" + name;
    auto entry = system::posix::lstat(read::join(common_dir, child));
    if (!entry) return false;
    if (S_ISREG(entry->st_mode)) {
      // A lock file here means a ref may be changing at this moment, so the listing cannot be
      // relied on.
      if (name.ends_with(".lock")) return refuse_read("a locked ref or an odd entry among the branches"), false;
      names.push_back(child);
    } else if (S_ISDIR(entry->st_mode)) {
      if (!collect_loose_ref_names(common_dir, child, depth + 1, names)) return false;
    } else if (S_ISLNK(entry->st_mode)) {
      return refuse_read("a symlink among loose refs"), false;
    } else {
      return refuse_read("a locked ref or an odd entry among the branches"), false;
    }
  }
  return true;
}

// A loose ref is a file and its slashes are folders, so "refs/heads/a" and "refs/heads/a/b" cannot
// both exist. The prefix test therefore runs in both directions, besides the test for equal names.
bool branch_name_conflicts(const std::vector<std::string>& names, bool ignore_case, std::string_view full_name) {
  auto same = [&](std::string_view a, std::string_view b) { return ignore_case ? lower_equal(a, b) : a == b; };
  auto begins = [&](std::string_view text, std::string_view head) {
    // The slash must stand right after the prefix, so "refs/heads/ab" does not conflict with
    // "refs/heads/a".
    return text.size() > head.size() && text[head.size()] == '/' && same(text.substr(0, head.size()), head);
  };
  for (const auto& name : names) {
    if (!name.starts_with("refs/heads/")) continue;
    if (same(name, full_name) || begins(name, full_name) || begins(full_name, name)) return true;
  }
  return false;
}

// An empty result means no branch was created.
std::optional<GitOutput> create_branch_without_git(const RepoLayout& layout, const std::vector<ConfigEntry>& entries,
                                                   std::string_view name, std::string_view start) {
  if (!is_valid_branch_name(name) || name.find("//") != std::string_view::npos) return std::nullopt;
  // Git would take the reflog time from this variable, while the line below uses the clock.
  if (std::getenv("GIT_COMMITTER_DATE")) return std::nullopt;
  std::string ref = "refs/heads/" + std::string(name);
  if (!is_plain_ref_name(ref)) return std::nullopt;
  RefLookup start_ref = resolve_revision(layout, start);
  if (!start_ref.found()) return std::nullopt;
  const std::string& id = start_ref.ref.id;

  ConfigLookup shared = config_value(layout, entries, "core.sharedrepository");
  if (shared.state == ConfigLookup::State::unreadable) return std::nullopt;
  if (shared.state == ConfigLookup::State::set) return refuse_read("a shared repository"), std::nullopt;

  ConfigLookup hooks = config_value(layout, entries, "core.hookspath");
  if (hooks.state == ConfigLookup::State::unreadable) return std::nullopt;
  // A relative core.hooksPath is resolved against the worktree. One that starts with "~" needs a
  // home folder lookup, which is not done here, so it is refused.
  std::string hooks_dir;
  if (hooks.state == ConfigLookup::State::unset)
    hooks_dir = read::join(layout.common_dir, "hooks");
  else if (hooks.value.starts_with('/'))
    hooks_dir = hooks.value;
  else if (hooks.value.starts_with('~'))
    return std::nullopt;
  else
    hooks_dir = read::join(layout.worktree, hooks.value);
  // Git runs this hook on ref updates and nothing here would run it, so its presence refuses the
  // branch.
  if (read::exists_followed(read::join(hooks_dir, "reference-transaction"))) {
    return refuse_read("a reference-transaction hook"), std::nullopt;
  }

  ConfigLookup log_all = config_value(layout, entries, "core.logallrefupdates");
  if (log_all.state == ConfigLookup::State::unreadable) return std::nullopt;
  // An unset value counts as on. Spellings such as "yes" are refused instead of interpreted.
  bool reflog = true;
  if (log_all.state == ConfigLookup::State::set) {
    if (log_all.value == "false")
      reflog = false;
    else if (log_all.value != "true" && log_all.value != "always") {
      return refuse_read("core.logAllRefUpdates spelled otherwise"), std::nullopt;
    }
  }

  bool ignore_case = false;
  if (auto value = last_config_value(entries, "core.ignorecase")) {
    if (*value == "true")
      ignore_case = true;
    else if (*value != "false")
      return std::nullopt;
  }
  // The loose names are added to the packed ones, as a packed branch may have no file under
  // refs/heads and would otherwise be missed.
  auto names = packed_ref_names(layout.common_dir);
  if (!names || !collect_loose_ref_names(layout.common_dir, "refs/heads", 0, *names)) return std::nullopt;
  if (branch_name_conflicts(*names, ignore_case, ref)) return std::nullopt;

  std::string ref_path = read::join(layout.common_dir, ref);
  std::string log_path = read::join(layout.common_dir, "logs/" + ref);
  if (read::exists_followed(ref_path)) return std::nullopt;
  if (read::exists_followed(log_path)) return refuse_read("a reflog left by a deleted branch"), std::nullopt;

  std::string log_line;
  if (reflog) {
    auto identity = committer_identity(layout, entries);
    if (!identity) return std::nullopt;
    system::LocalDateTime now = system::local_time_now();
    long long seconds = std::chrono::duration_cast<std::chrono::seconds>(now.utc.time_since_epoch()).count();
    // The sign is split off first because division and remainder of a negative number would each
    // carry a minus. An offset of -12600 seconds is -210 minutes and is written as "-0330".
    int offset_minutes = now.offset / 60;
    char sign = offset_minutes < 0 ? '-' : '+';
    int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    // The forty zeros stand for the old id of a ref that did not exist. The message keeps the
    // start point as the caller wrote it, not the id it resolved to.
    log_line = fmt::format("{} {} {} <{}> {} {}{:02}{:02}\tbranch: Created from {}\n", std::string(40, '0'), id,
                           identity->first, identity->second, seconds, sign, magnitude / 60, magnitude % 60, start);
  }

  // The lock file lies beside the ref, so for a name like "fix/a" the folder "fix" must exist
  // first.
  if (!make_parent_folders(ref_path)) return std::nullopt;
  auto lock = HeldLock::take(ref_path);
  if (!lock) return std::nullopt;
  // Set only once the exclusive open has succeeded, so a failure removes a reflog made by this
  // call and no other.
  bool created_log = false;
  auto fail = [&]() -> std::optional<GitOutput> {
    if (created_log) (void)system::posix::unlink(log_path);
    refuse_read("a branch that could not be written");
    return std::nullopt;  // the lock goes with `lock`
  };
  if (!lock->write(id + "\n")) return fail();
  // The reflog is written before the ref is committed: a failure up to then can still be undone,
  // and the branch does not appear without its log.
  if (reflog) {
    if (!make_parent_folders(log_path)) return fail();
    auto log_file = system::posix::open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0666);
    if (!log_file) return fail();
    created_log = true;
    if (!system::posix::write_all(log_file->get(), log_line)) return fail();
  }
  // Checked again under the lock, since the ref may have been created after the first check and
  // the rename would overwrite it.
  if (read::exists_followed(ref_path) || !lock->commit()) return fail();
  system::log_line("git-read", fmt::format("created branch {} at {} in {} without git", name, id, layout.common_dir));
  return GitOutput{"", "", true};
}

}  // namespace bm::git
