/*
 * Resolves ref names to object ids from the repository's own files and reports unreadable wherever
 * git might answer differently. resolve_revision sorts its text into an object id, a full name or
 * a short name; the names end in resolve_git_ref, which reads the loose file, follows symbolic
 * refs and falls back to packed-refs. Loose values and parsed packed-refs are kept in two
 * process-wide maps, each with its own mutex and compared with the file's status before use. A
 * PackedRefsOnce alive on the thread cuts the packed-refs check to one per file.
 */
#include "git/git_read_refs.h"

#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>

#include "git/git_read_commits.h"
#include "git/git_read_config.h"
#include "git/git_read_files.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::git {
namespace {

using read::is_object_id;
using read::is_pseudo_ref;

using State = RefLookup::State;

constexpr std::uint64_t kRefFileLimit = 4'096;
constexpr std::uint64_t kPackedRefsLimit = 16'777'216;
constexpr int kSymbolicLevels = 5;
constexpr size_t kPackedCacheLimit = 64;

// A default RefLookup has the state unreadable, so empty braces mean "let git answer", not "no
// such ref".
RefLookup unreadable() { return {}; }
RefLookup not_found() { return {State::not_found, {}}; }
RefLookup found(std::string id, std::string name) { return {State::found, {std::move(id), std::move(name)}}; }
RefLookup refused(std::string_view reason) {
  refuse_read(reason);
  return {};
}

// One parsed packed-refs file. An absent file is kept too, with no refs, and used holds the
// counter's value at the last stamp check that touched the entry.
struct PackedEntry {
  std::string stamp;
  std::map<std::string, std::string> refs;  // name → object id
  std::uint64_t used = 0;
};
std::mutex g_packed_mutex;
std::map<std::string, PackedEntry> g_packed;  // guarded by g_packed_mutex
std::uint64_t g_packed_counter = 0;           // guarded by g_packed_mutex

// Accepts the file whole or not at all: one line of unexpected form makes every lookup in it
// unreadable, so no ref is reported missing because its line was skipped.
std::optional<std::map<std::string, std::string>> parse_packed_refs(std::string_view text) {
  std::map<std::string, std::string> refs;
  size_t start = 0;
  bool first = true;
  bool after_ref = false;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return std::nullopt;  // git always ends the file with a line feed
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // The header is accepted on the first line only; a later line starting with "#" fails as a
    // malformed ref.
    if (first && line.starts_with("# pack-refs with")) {
      first = false;
      continue;
    }
    first = false;
    // A "^" line gives the object that the tag on the line before points to. It may follow a ref
    // line once, and its id is checked but not kept.
    if (line.starts_with('^')) {
      if (!after_ref || !is_object_id(line.substr(1))) return std::nullopt;
      after_ref = false;
      continue;
    }
    // 42 is 40 digits, a space and at least one character of name. A longer id has a digit at
    // index 40 and is rejected here.
    if (line.size() < 42 || line[40] != ' ' || !is_object_id(line.substr(0, 40))) return std::nullopt;
    std::string_view name = line.substr(41);
    if (!name.starts_with("refs/") || name.find_first_of(" \t\r") != std::string_view::npos) return std::nullopt;
    // emplace reports a name already there, and a duplicate fails the file because either id could
    // be the one git takes.
    if (!refs.emplace(std::string(name), std::string(line.substr(0, 40))).second) return std::nullopt;
    after_ref = true;
  }
  return refs;
}

// The innermost PackedRefsOnce alive on this thread, or null, in which case each lookup compares
// the stamp again.
thread_local PackedRefsOnce* t_question = nullptr;

}  // namespace

// True when this question already checked the file; otherwise notes that it does now.
bool checked_in_question(const std::string& path) {
  if (!t_question) return false;
  auto& checked = t_question->m_checked;
  if (std::find(checked.begin(), checked.end(), path) != checked.end()) return true;
  checked.push_back(path);
  return false;
}

namespace {

// Brings the cache entry of this packed-refs up to date; false when it cannot be read.
bool refresh_packed(const std::string& path) {
  // Within one question the entry is used without another look at the file, so all names are tried
  // against the same refs. If it was evicted or never stored, the normal check below runs.
  if (checked_in_question(path)) {
    std::lock_guard lock(g_packed_mutex);
    if (g_packed.contains(path)) return true;
  }
  // Taken before the read. If the file is replaced in between, newer refs sit under an older stamp
  // and the next check merely reads them again.
  std::string stamp = file_stamp(path);
  {
    std::lock_guard lock(g_packed_mutex);
    auto it = g_packed.find(path);
    if (it != g_packed.end() && it->second.stamp == stamp) {
      it->second.used = ++g_packed_counter;
      return true;
    }
  }
  std::map<std::string, std::string> refs;
  auto text = read_capped_text(path, kPackedRefsLimit);
  if (!text) {
    // An absent file is stored as an empty set of refs; any other failure leaves the map as it
    // was.
    if (!is_not_found(text.error())) return false;
  } else {
    auto parsed = parse_packed_refs(*text);
    if (!parsed) return false;
    refs = std::move(*parsed);
  }
  // The lock was free during the read, so two threads may parse the same file, and the later one
  // overwrites the entry.
  std::lock_guard lock(g_packed_mutex);
  // Drops the entries used longest ago. Counter values are distinct, so with 64 entries the median
  // at index 32 has 32 below it; those go and 32 stay.
  if (!g_packed.contains(path) && g_packed.size() >= kPackedCacheLimit) {
    std::vector<std::uint64_t> uses;
    for (const auto& [key, entry] : g_packed) uses.push_back(entry.used);
    std::nth_element(uses.begin(), uses.begin() + uses.size() / 2, uses.end());
    std::uint64_t median = uses[uses.size() / 2];
    std::erase_if(g_packed, [&](const auto& item) { return item.second.used < median; });
  }
  g_packed[path] = PackedEntry{stamp, std::move(refs), ++g_packed_counter};
  return true;
}

// A file there that does not resolve is a ref git could see differently.
RefLookup dangling_or(const RepoLayout& layout, std::string_view name, RefLookup otherwise) {
  // The lookup itself found no file there: nothing to dangle.
  if (otherwise.state == State::not_found && otherwise.no_file) return otherwise;
  // Reached when the lookup began at a file but ended nowhere, for example
  // refs/remotes/origin/HEAD naming a branch that is gone. Git may warn or fail there, so it must
  // not pass for a plain "not found".
  Presence presence = ref_presence(layout, name);
  if (presence == Presence::unreadable) return unreadable();
  if (presence == Presence::present) return refused("a dangling symbolic ref");
  return otherwise;
}

bool starts_with_any(std::string_view name, std::initializer_list<std::string_view> prefixes) {
  for (auto prefix : prefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// Expands a name by git's lookup rules in their order: "main" gives refs/main, refs/tags/main,
// refs/heads/main, refs/remotes/main and refs/remotes/main/HEAD. With full set, the name itself
// comes first.
std::vector<std::string> candidates_of(std::string_view name, bool full) {
  std::vector<std::string> list;
  if (full) list.emplace_back(name);
  for (std::string_view form :
       {"refs/{}", "refs/tags/{}", "refs/heads/{}", "refs/remotes/{}", "refs/remotes/{}/HEAD"}) {
    list.push_back(fmt::format(fmt::runtime(form), name));
  }
  return list;
}

// Each candidate that resolves is one match; a present file that does not resolve refuses.
std::optional<std::vector<ResolvedRef>> matches_of(const RepoLayout& layout, const std::vector<std::string>& names) {
  std::vector<ResolvedRef> matches;
  for (const auto& candidate : names) {
    // One odd candidate voids the whole answer instead of being skipped: "bisect/x" expands to
    // refs/bisect/x, which this reader does not handle.
    if (!is_plain_ref_name(candidate)) return std::nullopt;
    RefLookup lookup = resolve_git_ref(layout, candidate);
    if (lookup.unreadable()) return std::nullopt;
    if (lookup.found()) {
      matches.push_back(lookup.ref);
      continue;
    }
    if (dangling_or(layout, candidate, lookup).unreadable()) return std::nullopt;
  }
  return matches;
}

}  // namespace

// Accepts names below refs/ that can be joined to the common folder as a path. Rejecting "..",
// "/." and "//" keeps the joined path inside that folder, and bytes above 127 are allowed.
bool is_plain_ref_name(std::string_view name) {
  if (name.size() <= 4 || !name.starts_with("refs/")) return false;
  if (name.ends_with('/') || name.ends_with(".lock")) return false;
  for (std::string_view bad : {"//", "..", "/.", "@{"}) {
    if (name.find(bad) != std::string_view::npos) return false;
  }
  for (unsigned char c : name) {
    if (c <= 32 || c == 127) return false;
    if (std::string_view("*:?[\\^~").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  // Git keeps these refs per worktree, whereas plain names are looked up in the common folder
  // here.
  return !starts_with_any(name, {"refs/bisect/", "refs/worktree/", "refs/rewritten/"});
}

namespace {

// What a loose ref file held, by path, while its inode, size and times hold: git writes
// refs through a lock file renamed into place, so a new value is a new inode.
struct KeptRef {
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{}, changed{};
  RefValue value;
  // Compares the change time as well, since a modification time can be set back by hand while the
  // change time moves with any write.
  bool holds(const struct stat& info) const {
    return info.st_ino == inode && info.st_size == size && info.st_mtim.tv_sec == modified.tv_sec &&
           info.st_mtim.tv_nsec == modified.tv_nsec && info.st_ctim.tv_sec == changed.tv_sec &&
           info.st_ctim.tv_nsec == changed.tv_nsec;
  }
};
std::mutex g_refs_mutex;
std::map<std::string, KeptRef> g_refs;  // guarded by g_refs_mutex
constexpr size_t kKeptRefsLimit = 4'096;

}  // namespace

// Answers the two common cases, no file and an unchanged file, with a single lstat. Anything else,
// including a symlink or an error other than ENOENT, goes to the full read.
std::optional<RefValue> read_ref_file(const std::string& path) {
  struct stat look {};
  if (::lstat(path.c_str(), &look) != 0) {
    if (errno == ENOENT) return RefValue{};
  } else if (S_ISREG(look.st_mode)) {
    std::lock_guard lock(g_refs_mutex);
    auto it = g_refs.find(path);
    if (it != g_refs.end() && it->second.holds(look)) return it->second.value;
  }
  struct stat opened {};
  auto value = read_ref_file_anew(path, opened);
  // The status kept is that of the opened file, not the one from lstat, so value and status belong
  // together even if the ref was replaced in between. A link count of 0 means it was not opened or
  // is already unlinked.
  if (value && opened.st_nlink != 0 && S_ISREG(opened.st_mode)) {
    std::lock_guard lock(g_refs_mutex);
    if (g_refs.size() >= kKeptRefsLimit) g_refs.clear();
    g_refs[path] = KeptRef{opened.st_ino, opened.st_size, opened.st_mtim, opened.st_ctim, *value};
  }
  return value;
}

std::optional<RefValue> read_ref_file_anew(const std::string& path, struct stat& opened) {
  // Read first; what is there is looked at only when it is not a plain file.
  auto bytes = read_file_capped(path, kRefFileLimit, &opened);
  if (!bytes) {
    if (is_not_found(bytes.error())) return RefValue{};
    auto info = system::posix::lstat(path);
    if (!info) {
      if (is_not_found(info.error())) return RefValue{};
      return system::posix::stat(path) ? std::nullopt : std::optional(RefValue{});
    }
    // A folder may bear the ref's name, as refs/heads/feature does once feature/x exists. No loose
    // ref is there, but packed-refs can still hold one.
    if (S_ISDIR(info->st_mode)) return RefValue{};
    if (S_ISLNK(info->st_mode)) return refuse_read("a symlink loose ref"), std::nullopt;
    return std::nullopt;
  }
  if (!system::is_valid_utf8(*bytes)) return std::nullopt;
  std::string_view text = *bytes;
  // Exactly one line feed is dropped; a trailing blank or a second line makes the content
  // unreadable.
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.size() > 4 && text.starts_with("ref: ")) {
    std::string_view target = text.substr(5);
    if (target == "HEAD" || is_plain_ref_name(target)) return RefValue{RefValue::Kind::symbolic, std::string(target)};
    return std::nullopt;
  }
  if (is_object_id(text)) return RefValue{RefValue::Kind::direct, std::string(text)};
  return std::nullopt;
}

// Tells whether anything goes by this name without following where it points, so a dangling
// symbolic ref counts as present. resolve_git_ref reports the same ref as not found.
Presence ref_presence(const RepoLayout& layout, std::string_view name) {
  if (name.empty()) return Presence::unreadable;
  if (is_pseudo_ref(name)) {
    return read::exists_followed(read::join(layout.git_dir, name)) ? Presence::present : Presence::absent;
  }
  if (!is_plain_ref_name(name)) return Presence::unreadable;
  if (read::is_regular_followed(read::join(layout.common_dir, name))) return Presence::present;
  PackedLookup packed = packed_ref_lookup(layout.common_dir, name);
  if (packed.state == PackedLookup::State::unreadable) return Presence::unreadable;
  return packed.state == PackedLookup::State::found ? Presence::present : Presence::absent;
}

RefLookup resolve_git_ref(const RepoLayout& layout, std::string_view start) {
  std::string name(start);
  for (int level = 0;; ++level) {
    bool pseudo = is_pseudo_ref(name);
    if (!pseudo && !is_plain_ref_name(name)) return unreadable();
    // HEAD and its like belong to one worktree and are read in git_dir; branches and tags are
    // shared and read in common_dir.
    auto value = read_ref_file(read::join(pseudo ? layout.git_dir : layout.common_dir, name));
    if (!value) return unreadable();
    switch (value->kind) {
      case RefValue::Kind::direct:
        return found(value->text, name);
      case RefValue::Kind::missing: {
        if (pseudo) return not_found();
        // Asked only when there is no loose file, because git leaves the old id in packed-refs
        // when it writes a newer loose ref.
        PackedLookup packed = packed_ref_lookup(layout.common_dir, name);
        if (packed.state == PackedLookup::State::unreadable)
          return refused("a packed-refs file this reader cannot parse");
        if (packed.state == PackedLookup::State::not_found) {
          RefLookup none = not_found();
          // At level 0 the starting name itself has no file. At a deeper level a symbolic ref led
          // here, and dangling_or must still look at it.
          none.no_file = level == 0;
          return none;
        }
        return found(packed.id, name);
      }
      case RefValue::Kind::symbolic:
        // Four symbolic steps are followed and a fifth is refused, which also ends refs that point
        // at each other in a circle.
        if (level + 1 >= kSymbolicLevels) return refused("a chain of symbolic refs");
        name = value->text;
        break;
    }
  }
}

// Returns the name's own result, found or not, but only if no other rule matches the name as well.
RefLookup resolve_full_ref(const RepoLayout& layout, std::string_view name) {
  if (!is_plain_ref_name(name)) return unreadable();
  RefLookup own = resolve_git_ref(layout, name);
  if (own.unreadable()) return own;
  if (!own.found()) {
    RefLookup dangling = dangling_or(layout, name, own);
    if (dangling.unreadable()) return dangling;
  }
  // Git takes the name itself first, but warns when another of its rules matches too.
  std::vector<std::string> others = candidates_of(name, false);
  std::erase_if(others, [](const std::string& other) { return !is_plain_ref_name(other); });
  // For refs/heads/a these are refs/refs/heads/a, refs/tags/refs/heads/a and so on.
  auto matches = matches_of(layout, others);
  if (!matches) return unreadable();
  if (!matches->empty()) return refused("a full ref name another rule also matches");
  return own;
}

// Tries each of git's rules and answers only when exactly one ref matches. The tests before that
// turn away text git could take as an option, a revision expression or an object id.
RefLookup resolve_short_name(const RepoLayout& layout, std::string_view name) {
  if (name.empty() || name.starts_with('-')) return unreadable();
  if (name.find_first_of(" *:?@[\\^~{}") != std::string_view::npos) return unreadable();
  if (name.find("..") != std::string_view::npos) return unreadable();
  // Git takes four or more hex digits as a possible short id: a branch called "beef" is refused,
  // "bee" goes on.
  if (name.size() > 3 && name.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
    return refused("a name that could be an object id");
  }
  if (is_pseudo_ref(name)) return resolve_git_ref(layout, name);
  bool full = starts_with_any(name, {"refs/heads/", "refs/remotes/", "refs/tags/"}) && is_plain_ref_name(name);
  bool linked = layout.git_dir != layout.common_dir;
  // Git tries the name directly in its folder first, so "config" would hit the file of that name.
  // In a linked worktree even a full name is checked against git_dir, since the lookup below reads
  // only common_dir.
  if ((linked && read::exists_followed(read::join(layout.git_dir, name))) ||
      (!full && (read::exists_followed(read::join(layout.git_dir, name)) ||
                 read::exists_followed(read::join(layout.common_dir, name))))) {
    return refused("a name that is also a file in the git folder");
  }
  auto matches = matches_of(layout, candidates_of(name, full));
  if (!matches) return unreadable();
  if (matches->empty()) return not_found();
  // With both a branch and a tag "v1", git picks one and warns, which a single id could not
  // convey.
  if (matches->size() > 1) return refused("a name more than one ref matches");
  return {State::found, matches->front()};
}

// Passes refs whose id should already be a commit. A tag ref may hold the id of a tag object
// instead, which would first have to be followed to its commit. The name tested is where the
// lookup ended, so HEAD on a branch is judged by that branch.
RefLookup check_peelable(RefLookup lookup) {
  if (!lookup.found()) return lookup;
  const std::string& name = lookup.ref.name;
  if (name.starts_with("refs/heads/") || name.starts_with("refs/remotes/") || is_pseudo_ref(name)) return lookup;
  return refused("peeling a ref that may be a tag");
}

RefLookup resolve_revision(const RepoLayout& layout, std::string_view text) {
  if (is_object_id(text)) {
    // An id that read_loose_commit cannot give is unreadable, not missing, because the object may
    // be stored elsewhere.
    if (!read_loose_commit(layout.common_dir, text)) return unreadable();
    return found(std::string(text), std::string(text));
  }
  RefLookup lookup = text.starts_with("refs/") ? resolve_full_ref(layout, text) : resolve_short_name(layout, text);
  return check_peelable(std::move(lookup));
}

PackedLookup packed_ref_lookup(const std::string& common_dir, std::string_view name) {
  std::string path = read::join(common_dir, "packed-refs");
  if (!refresh_packed(path)) return {};
  std::lock_guard lock(g_packed_mutex);
  auto entry = g_packed.find(path);
  // The lock was released after the refresh, so another thread may have evicted or cleared the
  // entry; that counts as unreadable.
  if (entry == g_packed.end()) return {};
  auto ref = entry->second.refs.find(std::string(name));
  if (ref == entry->second.refs.end()) return {PackedLookup::State::not_found, {}};
  return {PackedLookup::State::found, ref->second};
}

// Names come out in byte order, being map keys. An absent file gives an empty list, an unreadable
// one gives nothing.
std::optional<std::vector<std::string>> packed_ref_names(const std::string& common_dir) {
  std::string path = read::join(common_dir, "packed-refs");
  if (!refresh_packed(path)) return std::nullopt;
  std::lock_guard lock(g_packed_mutex);
  auto entry = g_packed.find(path);
  if (entry == g_packed.end()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& [name, id] : entry->second.refs) names.push_back(name);
  return names;
}

// Objects nest: an inner one starts with an empty list, so it checks files again, and its end
// brings back the outer one. They must be destroyed on the same thread in reverse order, as scoped
// locals are.
PackedRefsOnce::PackedRefsOnce() : m_outer(t_question) { t_question = this; }
PackedRefsOnce::~PackedRefsOnce() { t_question = m_outer; }

void clear_packed_refs_cache() {
  {
    std::lock_guard lock(g_refs_mutex);
    std::map<std::string, KeptRef>().swap(g_refs);
  }
  std::lock_guard lock(g_packed_mutex);
  std::map<std::string, PackedEntry>().swap(g_packed);
}

// Answers only when the branch surely exists and its merge setting is surely unset; every other
// case returns nothing.
std::optional<GitOutput> answer_missing_upstream(const RepoLayout& layout, const std::vector<ConfigEntry>& entries,
                                                 std::string_view argument) {
  std::string_view branch;
  if (argument.size() > 10 && argument.ends_with("@{upstream}")) {
    // "@{upstream}" is 11 characters long, so "main@{upstream}" leaves "main".
    branch = argument.substr(0, argument.size() - 11);
  } else if (argument.ends_with("@{u}")) {
    branch = argument.substr(0, argument.size() - 4);
  } else {
    return std::nullopt;
  }
  std::string name(branch);
  // No branch before the "@" means the current one, which exists only while HEAD is symbolic and
  // points below refs/heads/, a prefix of 11 characters.
  if (name.empty()) {
    auto head = read_ref_file(read::join(layout.git_dir, "HEAD"));
    if (!head || head->kind != RefValue::Kind::symbolic || !head->text.starts_with("refs/heads/")) return std::nullopt;
    name = head->text.substr(11);
  } else if (name.find_first_of("^~@{}:") != std::string::npos) {
    return std::nullopt;
  }
  std::string full = "refs/heads/" + name;
  // For a branch that does not exist git prints a different message.
  if (!is_plain_ref_name(full) || !resolve_git_ref(layout, full).found()) return std::nullopt;
  ConfigLookup merge = config_value(layout, entries, "branch." + name + ".merge");
  if (merge.state != ConfigLookup::State::unset) return std::nullopt;
  return GitOutput{"", fmt::format("fatal: no upstream configured for branch '{}'", name), false};
}

}  // namespace bm::git
