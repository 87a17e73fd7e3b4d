#pragma once
// The reader's rules for ref names, loose ref files, packed-refs and the resolution of
// a name the way git resolves a revision. Whatever git could read differently is
// unreadable, and git answers.
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/config_text.h"
#include "git/output.h"
#include "git/repo_discovery.h"

namespace bm::git {

bool is_plain_ref_name(std::string_view name);

struct RefValue {
  enum class Kind { direct, symbolic, missing } kind = Kind::missing;
  std::string text;  // the object id, or the symbolic target
};
// The content of one loose ref file; nothing when unreadable.
std::optional<RefValue> read_ref_file(const std::string& path);
// The same read from the file itself, with the open file's status (st_nlink 0 when unopened).
std::optional<RefValue> read_ref_file_anew(const std::string& path, struct stat& opened);

enum class Presence { absent, present, unreadable };
Presence ref_presence(const RepoLayout& layout, std::string_view name);

struct ResolvedRef {
  std::string id;
  std::string name;  // where the lookup ended, after symbolic refs
};
struct RefLookup {
  enum class State { unreadable, not_found, found } state = State::unreadable;
  ResolvedRef ref;
  bool no_file = false;  // not found, and no loose file under the name itself
  bool found() const { return state == State::found; }
  bool unreadable() const { return state == State::unreadable; }
};
RefLookup resolve_git_ref(const RepoLayout& layout, std::string_view name);
RefLookup resolve_full_ref(const RepoLayout& layout, std::string_view name);
RefLookup resolve_short_name(const RepoLayout& layout, std::string_view name);
RefLookup check_peelable(RefLookup lookup);
// An object id, a full ref or a short name, to a commit id the way git would take it.
RefLookup resolve_revision(const RepoLayout& layout, std::string_view text);

// packed-refs of the common folder, cached by its file stamp.
struct PackedLookup {
  enum class State { unreadable, not_found, found } state = State::unreadable;
  std::string id;
};
PackedLookup packed_ref_lookup(const std::string& common_dir, std::string_view name);
std::optional<std::vector<std::string>> packed_ref_names(const std::string& common_dir);
void clear_packed_refs_cache();

// While one lives on this thread, each packed-refs file is checked against its stamp once:
// one question reads it once, as git does, however many names it tries.
class PackedRefsOnce {
 public:
  PackedRefsOnce();
  ~PackedRefsOnce();
  PackedRefsOnce(const PackedRefsOnce&) = delete;
  PackedRefsOnce& operator=(const PackedRefsOnce&) = delete;

 private:
  std::vector<std::string> m_checked;
  PackedRefsOnce* m_outer;
  friend bool checked_in_question(const std::string& path);
};

// "rev-parse --abbrev-ref --symbolic-full-name <branch>@{upstream}" for a branch
// without one.
std::optional<GitOutput> answer_missing_upstream(const RepoLayout& layout, const std::vector<ConfigEntry>& entries,
                                                 std::string_view argument);

}  // namespace bm::git
