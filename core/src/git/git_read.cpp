/*
 * Answers a fixed set of git command lines from the repository's files, without starting git.
 * git_read first has classify turn the arguments into a Question, then fetches the kept repository
 * and hands its layout and config entries to answer, which picks a helper by kind. An empty
 * optional at any stage means declined, while a GitOutput with ok false is a real answer: git
 * would have failed too. Worktree lists are shared between calls in a store guarded by a mutex.
 */
#include "git/git_read.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "git/git_read_commits.h"
#include "git/git_read_config.h"
#include "git/git_read_files.h"
#include "git/git_read_folders.h"
#include "git/git_read_refs.h"
#include "git/git_read_worktrees.h"
#include "git/git_read_writes.h"
#include "git/git_read_config.h"
#include "git/repo_discovery.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::git {
namespace {

using read::is_object_id;
using read::is_pseudo_ref;

// The size is tested before an insert, so the store holds at most 1,024 lists.
constexpr size_t kWorktreeStoreLimit = 1'023;

// The output counts only while a freshly taken stamp equals this one; a stale entry stays until it
// is overwritten or the store is emptied.
struct StoredList {
  std::string stamp;
  GitOutput output;
};
// Not recursive: code that holds it must not call store_worktree_list or
// clear_worktree_list_store, which lock it themselves.
std::mutex g_store_mutex;
std::map<std::string, StoredList> g_store;  // guarded by g_store_mutex

GitOutput answered(std::string stdout_text = {}) { return GitOutput{std::move(stdout_text), "", true}; }
// Stands for git exiting with an error status and printing nothing. Use it only where git is
// silent, since a caller would otherwise lose git's message.
GitOutput quiet_failure() { return GitOutput{"", "", false}; }

// What a question is, before the repository is looked at.
enum class Kind {
  revision,         // rev-parse <rev>
  verify,           // rev-parse [--verify|-q|--quiet]... <rev>
  upstream,         // rev-parse --abbrev-ref --symbolic-full-name <branch>@{upstream}
  show_ref,         // show-ref --verify --quiet <ref>
  config_get,       // config --get <key>
  config_local,     // config --local --get <key>
  config_set,       // config [--local] <key> <value>
  config_worktree,  // config --worktree core.hooksPath <value>
  worktree_list,    // worktree list --porcelain
  worktree_prune,   // worktree prune
  is_ancestor,      // merge-base --is-ancestor <a> <b>
  message,          // log -1 --format=%B <rev>
  commit_exists,    // cat-file -e <id>^{commit}
  env_search,       // ls-files --others --exclude-standard -z [--ignored] [--directory] -- <the two .env globs>
  branch,           // branch --no-track <name> <start>
};

struct Question {
  Kind kind;
  bool quiet = false;
  std::string first;   // the revision, ref, key or branch name
  std::string second;  // the value, the descendant or the start
};

// Also true for a lone "-".
bool is_option(const std::string& arg) { return arg.starts_with('-'); }

// Accepts the options in any order but each just once, and exactly the two globs after "--". An
// unknown option is left over in the set at the end and makes the search decline.
bool is_env_search(const Args& args) {
  auto dashes = std::find(args.begin(), args.end(), "--");
  if (dashes == args.end() || args.end() - dashes != 3) return false;
  if (*(dashes + 1) != ":(glob)**/.env" || *(dashes + 2) != ":(glob)**/.env.*") return false;
  std::set<std::string> options(args.begin() + 1, dashes);
  // A set drops duplicates, so a smaller size than the number of arguments before "--" means an
  // option was repeated.
  if (options.size() != static_cast<size_t>(dashes - args.begin() - 1)) return false;
  for (const char* needed : {"--others", "--exclude-standard", "-z"}) {
    if (!options.erase(needed)) return false;
  }
  options.erase("--ignored");
  options.erase("--directory");
  return options.empty();
}

// Matches whole command lines by argument count and position. One extra or unknown option yields
// no Question, because it could change what git prints.
std::optional<Question> classify(const Args& args) {
  if (args.empty()) return std::nullopt;
  const std::string& verb = args[0];
  size_t n = args.size();
  if (verb == "rev-parse") {
    if (n == 4 && args[1] == "--abbrev-ref" && args[2] == "--symbolic-full-name") {
      return Question{Kind::upstream, false, args[3], {}};
    }
    if (n == 2 && !is_option(args[1])) return Question{Kind::revision, false, args[1], {}};
    if (n < 3 || is_option(args.back())) return std::nullopt;
    bool verify = false, quiet = false;
    // Stops before the last argument, which is the revision. "-q" and "--quiet" share one flag, so
    // giving both declines just as giving one twice does.
    for (size_t i = 1; i + 1 < n; ++i) {
      if (args[i] == "--verify" && !verify)
        verify = true;
      else if ((args[i] == "-q" || args[i] == "--quiet") && !quiet)
        quiet = true;
      else
        return std::nullopt;
    }
    // "rev-parse -q HEAD" ends here: the quiet form is known only together with --verify.
    if (!verify) return std::nullopt;
    return Question{Kind::verify, quiet, args.back(), {}};
  }
  if (verb == "show-ref" && n == 4 && args[1] == "--verify" && args[2] == "--quiet" && is_plain_ref_name(args[3])) {
    return Question{Kind::show_ref, false, args[3], {}};
  }
  if (verb == "config") {
    if (n == 3 && args[1] == "--get" && !is_option(args[2])) return Question{Kind::config_get, false, args[2], {}};
    if (n == 4 && args[1] == "--local" && args[2] == "--get" && !is_option(args[3])) {
      return Question{Kind::config_local, false, args[3], {}};
    }
    // Values starting with "-" are left to git's own option parsing.
    if (n == 3 && !is_option(args[1]) && !is_option(args[2])) {
      return Question{Kind::config_set, false, args[1], args[2]};
    }
    if (n == 4 && args[1] == "--local" && !is_option(args[2]) && !is_option(args[3])) {
      return Question{Kind::config_set, false, args[2], args[3]};
    }
    if (n == 4 && args[1] == "--worktree" && !is_option(args[2]) && !is_option(args[3])) {
      return Question{Kind::config_worktree, false, args[2], args[3]};
    }
    return std::nullopt;
  }
  if (verb == "worktree") {
    if (n == 3 && args[1] == "list" && args[2] == "--porcelain") return Question{Kind::worktree_list, false, {}, {}};
    if (n == 2 && args[1] == "prune") return Question{Kind::worktree_prune, false, {}, {}};
    return std::nullopt;
  }
  if (verb == "merge-base" && n == 4 && args[1] == "--is-ancestor" && !is_option(args[2]) && !is_option(args[3])) {
    return Question{Kind::is_ancestor, false, args[2], args[3]};
  }
  if (verb == "log" && n == 4 && args[1] == "-1" && args[2] == "--format=%B" && !is_option(args[3])) {
    return Question{Kind::message, false, args[3], {}};
  }
  if (verb == "cat-file" && n == 3 && args[1] == "-e" && args[2].ends_with("^{commit}")) {
    // "^{commit}" is 9 characters long. What remains must be an object id, so a branch name such
    // as "main^{commit}" is declined.
    std::string id = args[2].substr(0, args[2].size() - 9);
    if (is_object_id(id)) return Question{Kind::commit_exists, false, id, {}};
    return std::nullopt;
  }
  if (verb == "ls-files" && is_env_search(args)) return Question{Kind::env_search, false, {}, {}};
  if (verb == "branch" && n == 4 && args[1] == "--no-track" && !is_option(args[2]) && !is_option(args[3])) {
    return Question{Kind::branch, false, args[2], args[3]};
  }
  return std::nullopt;
}

// Questions git answers outside a repository in words of its own.
bool needs_repository(Kind kind) {
  return kind != Kind::config_get && kind != Kind::config_local && kind != Kind::config_set &&
         kind != Kind::config_worktree;
}

// Git takes an argument that also names a file in the folder as ambiguous.
bool names_a_file(const std::filesystem::path& dir, const std::string& arg) {
  return read::exists_here((dir / arg).string());
}

// A revision of rev-parse --verify: "<name>^{commit}", "<name>^<N>" or "<name>".
std::optional<GitOutput> answer_verify(const RepoLayout& layout, const Question& q) {
  // The "^{commit}" suffix is cut first, so "HEAD^2^{commit}" goes on as "HEAD^2" and is answered
  // as a parent. A lookup that is neither found nor surely missing leaves the answer empty and so
  // declines.
  std::string rev = q.first;
  if (rev.ends_with("^{commit}")) rev.resize(rev.size() - 9);
  std::optional<GitOutput> answer;
  if (rev.find('^') != std::string::npos) {
    answer = answer_nth_parent(layout, rev);
  } else {
    RefLookup lookup = resolve_revision(layout, rev);
    if (lookup.found())
      answer = answered(lookup.ref.id + "\n");
    else if (lookup.state == RefLookup::State::not_found)
      answer = quiet_failure();
  }
  // Without --quiet git explains a missing revision in words of its own.
  if (answer && !answer->ok && !q.quiet) return std::nullopt;
  return answer;
}

// Git re-encodes messages for another log output encoding (which falls back to the
// commit encoding).
bool utf8_log_output(const RepoLayout& layout, const std::vector<ConfigEntry>& entries) {
  // The first key that is set decides alone: with a log output encoding of "utf-8" the commit
  // encoding is not even looked at. With neither set, git's default of UTF-8 holds.
  for (const char* key : {"i18n.logOutputEncoding", "i18n.commitEncoding"}) {
    ConfigLookup encoding = config_value(layout, entries, key);
    if (encoding.state == ConfigLookup::State::unset) continue;
    if (encoding.state == ConfigLookup::State::unreadable) return false;
    std::string lowered = system::to_lower_ascii(encoding.value);
    return lowered == "utf-8" || lowered == "utf8";
  }
  return true;
}

std::optional<GitOutput> answer_worktree_list(const RepoLayout& layout, const std::vector<ConfigEntry>& entries) {
  std::string stamp = worktree_list_stamp(layout.common_dir);
  {
    // The lock covers just the lookup and the copy of the output, not the reading below. Two
    // threads may therefore build the same list at once, and the later one replaces the earlier
    // entry.
    std::lock_guard lock(g_store_mutex);
    auto it = g_store.find(layout.common_dir);
    if (it != g_store.end() && it->second.stamp == stamp) return it->second.output;
  }
  auto text = worktree_list_porcelain(layout, entries);
  if (!text) return std::nullopt;
  // Kept under the stamp taken before reading: a change meanwhile makes the next stamp differ.
  GitOutput output = answered(std::move(*text));
  // Called with the lock released, since it takes the same mutex.
  store_worktree_list(layout.common_dir, stamp, output);
  return output;
}

// A value already set as git would write it: git would leave the file as it is.
std::optional<GitOutput> already_set(const std::string& file, const Question& q) {
  // Matching the parsed value is not enough; the file's text must hold the line too, or the call
  // is declined.
  auto text = read_capped_text(file, kConfigFileLimit);
  if (!text || !holds_config_line(*text, q.first, q.second)) return std::nullopt;
  return answered();
}

// Handles two cases: a key that is set once to the very value asked for, and a key that is not set
// yet. Changing a value or touching a key with several values is declined.
std::optional<GitOutput> answer_config_set(const RepoLayout& layout, const std::vector<ConfigEntry>& entries,
                                           const Question& q) {
  auto normal = normalize_config_key(q.first);
  if (!normal) return std::nullopt;
  size_t count = 0;
  bool same = false;
  for (const auto& entry : entries) {
    if (entry.key == *normal) {
      ++count;
      // Overwritten by each match, so it describes the last one; it is read only when count is 1.
      same = entry.value == q.second;
    }
  }
  // The config in the common folder is shared by the worktrees, so a value added here applies to
  // them all.
  std::string file = read::join(layout.common_dir, "config");
  if (count == 1 && same) return already_set(file, q);
  if (count != 0) return std::nullopt;
  // Compared in lower case because the key was normalized. Only switching the extension on is
  // handled here; another value is declined.
  if (*normal == "extensions.worktreeconfig") {
    if (q.second != "true") return std::nullopt;
    return enable_worktree_config(file) ? std::optional(answered()) : std::nullopt;
  }
  return add_config_value(file, q.first, q.second) ? std::optional(answered()) : std::nullopt;
}

std::optional<GitOutput> answer_config_worktree(const RepoLayout& layout, const std::vector<ConfigEntry>& entries,
                                                const Question& q) {
  auto normal = normalize_config_key(q.first);
  if (!normal || *normal != "core.hookspath") return std::nullopt;
  // Git reads config.worktree only with this extension on. The text must be exactly "true": other
  // spellings git accepts, such as "yes", are declined.
  auto extension = last_config_value(entries, "extensions.worktreeconfig");
  if (!extension || *extension != "true") return std::nullopt;
  if (!is_plain_config_value(q.second)) return std::nullopt;
  std::string file = read::join(layout.git_dir, "config.worktree");
  // An existing file is never edited here; it can only confirm that the value is already there.
  if (read::exists_here(file)) {
    return already_set(file, q);
  }
  // Keeps the caller's spelling of the name: "core.hooksPath" is written as "hooksPath" below the
  // [core] heading, although the check above used the lower-case key.
  std::string name = q.first.substr(q.first.rfind('.') + 1);
  if (!write_new_file_locked(file, "[core]\n\t" + name + " = " + q.second + "\n")) return std::nullopt;
  return answered();
}

// Runs one classified question. Each case has to prove its answer from the files; what stays
// uncertain is declined rather than reported as a failure.
std::optional<GitOutput> answer(const RepoLayout& layout, const std::vector<ConfigEntry>& entries, const Question& q,
                                const std::filesystem::path& dir) {
  switch (q.kind) {
    case Kind::revision: {
      if (names_a_file(dir, q.first) || q.first.find('^') != std::string::npos) return std::nullopt;
      RefLookup lookup = resolve_revision(layout, q.first);
      // A missing revision is declined, not failed, because plain rev-parse prints an error
      // message for it.
      if (!lookup.found()) return std::nullopt;
      return answered(lookup.ref.id + "\n");
    }
    case Kind::verify:
      return answer_verify(layout, q);
    case Kind::upstream:
      return answer_missing_upstream(layout, entries, q.first);
    case Kind::show_ref: {
      RefLookup lookup = resolve_git_ref(layout, q.first);
      if (lookup.found()) return answered();
      // A lookup that found nothing is no proof of absence. The quiet failure is given only once
      // ref_presence also says absent.
      if (lookup.unreadable() || ref_presence(layout, q.first) != Presence::absent) return std::nullopt;
      return quiet_failure();
    }
    case Kind::config_get: {
      ConfigLookup lookup = config_value(layout, entries, q.first);
      if (lookup.state == ConfigLookup::State::unreadable) return std::nullopt;
      if (lookup.state == ConfigLookup::State::unset) return quiet_failure();
      return answered(lookup.value + "\n");
    }
    case Kind::config_local: {
      auto normal = normalize_config_key(q.first);
      if (!normal) return std::nullopt;
      // Looks at the repository's own entries alone, unlike the plain --get above, which goes
      // through config_value. The outer optional tells whether the key is set, the inner one
      // whether it has a value; a key without one prints an empty line.
      auto value = last_config_value(entries, *normal);
      if (!value) return quiet_failure();
      return answered(value->value_or("") + "\n");
    }
    case Kind::config_set:
      return answer_config_set(layout, entries, q);
    case Kind::config_worktree:
      return answer_config_worktree(layout, entries, q);
    case Kind::worktree_list:
      return answer_worktree_list(layout, entries);
    case Kind::worktree_prune:
      // Nothing is deleted here: as soon as there may be something to prune, the call is declined.
      return nothing_to_prune(layout) ? std::optional(answered()) : std::nullopt;
    case Kind::is_ancestor: {
      RefLookup a = resolve_revision(layout, q.first);
      RefLookup b = resolve_revision(layout, q.second);
      if (!a.found() || !b.found()) return std::nullopt;
      // A proven "no" is the silent failure git itself gives. An unreadable history must not end
      // up there, or a caller would take it for a "no".
      switch (is_ancestor(layout.common_dir, a.ref.id, b.ref.id)) {
        case Ancestry::yes:
          return answered();
        case Ancestry::no:
          return quiet_failure();
        case Ancestry::unreadable:
          return std::nullopt;
      }
      return std::nullopt;
    }
    case Kind::message: {
      if (names_a_file(dir, q.first) || !utf8_log_output(layout, entries)) return std::nullopt;
      RefLookup lookup = resolve_revision(layout, q.first);
      if (!lookup.found()) return std::nullopt;
      auto message = commit_message(layout.common_dir, lookup.ref.id);
      if (!message) return std::nullopt;
      // Log ends the message with a newline of its own, so a stored "Fix\n" is printed as
      // "Fix\n\n".
      return answered(*message + "\n");
    }
    case Kind::commit_exists:
      // A commit that cannot be read as a loose object may still be in a pack, so this declines
      // instead of reporting it missing.
      return read_loose_commit(layout.common_dir, q.first) ? std::optional(answered()) : std::nullopt;
    case Kind::env_search:
      // The empty output means no match. If a match is possible, the call is declined, so no list
      // of files is ever built here.
      return no_env_files(layout.worktree) ? std::optional(answered()) : std::nullopt;
    case Kind::branch:
      return create_branch_without_git(layout, entries, q.first, q.second);
  }
  return std::nullopt;
}

}  // namespace

// Classifies before touching the disk, so an unknown command line costs no repository lookup.
std::optional<GitOutput> git_read(const Args& args, const std::filesystem::path& dir) {
  auto question = classify(args);
  if (!question) return std::nullopt;
  std::string folder = dir.string();
  auto kept = kept_repository(folder);
  if (!kept) {
    // The "not a repository" answer needs three things: an error without a reason, a question that
    // cannot be asked outside a repository, and a search upwards that finds none. Other errors
    // decline.
    if (kept.error().reason.empty() && needs_repository(question->kind) && no_repository_above(folder)) {
      return not_a_repository_answer();
    }
    return std::nullopt;
  }
  if (!*kept) return std::nullopt;
  // Lives until answer has returned, so all ref lookups of this question happen within its
  // lifetime.
  PackedRefsOnce once;
  return answer((*kept)->layout, (*kept)->entries, *question, dir);
}

void store_worktree_list(const std::string& common_dir, const std::string& stamp, const GitOutput& output) {
  std::lock_guard lock(g_store_mutex);
  // Empties the whole store instead of picking a victim. A dropped list costs only a new read, as
  // entries can be rebuilt.
  if (g_store.size() > kWorktreeStoreLimit) g_store.clear();
  g_store[common_dir] = StoredList{stamp, output};
}

void clear_worktree_list_store() {
  std::lock_guard lock(g_store_mutex);
  // The old map moves into the temporary and is destroyed at the end of this statement, while the
  // lock is still held.
  std::map<std::string, StoredList>().swap(g_store);
}

}  // namespace bm::git
