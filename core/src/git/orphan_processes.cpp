/*
 * Finds leftover agent processes of the current user by reading /proc. first_pass gathers
 * processes whose parent is process 1, and find_orphan_agent_processes looks in their command
 * lines and working folders for a vanished session, an agent's shell or a removed folder. A memo
 * shared by all scans, under a mutex, spares reading command lines again. Matches are returned
 * with a reason; ending them is left to the caller.
 */
#include "git/orphan_processes.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <mutex>
#include <utility>

#include "git/worktree_processes.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;

// Linux adds this to the target of a /proc cwd link once the folder has been removed.
constexpr std::string_view kDeletedMark = " (deleted)";

using ProcessIdentity = std::pair<std::uint32_t, std::uint64_t>;  // pid, start time

// Candidates whose command line was read and named no data folder, kept from one scan to
// the next so that their command lines are not read again.
struct Memo {
  std::mutex mutex;
  std::vector<std::string> forms;     // guarded by mutex: the data folder forms it was made for
  std::set<ProcessIdentity> entries;  // guarded by mutex
};

Memo& memo() {
  static Memo instance;
  return instance;
}

// "/data/" becomes "/data", so that appending "/tmp" gives no double separator.
std::string without_trailing_separators(std::string text) {
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

// The path's text and, when it differs, its real path.
std::vector<std::string> path_forms(const fs::path& path) {
  std::vector<std::string> forms{without_trailing_separators(path.string())};
  std::error_code error;
  fs::path real = fs::canonical(path, error);
  if (!error) {
    std::string text = without_trailing_separators(real.string());
    if (text != forms.front()) forms.push_back(text);
  }
  return forms;
}

std::string_view cut_deleted(std::string_view path) {
  if (path.ends_with(kDeletedMark)) path.remove_suffix(kDeletedMark.size());
  return path;
}

// Matches whole path parts: "/data/tmp" holds "/data/tmp/x" but not "/data/tmpfile". The folder
// must come without a trailing separator.
bool inside(std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == '/' || path[folder.size()] == '\\';
}

struct Context {
  fs::path data;
  std::vector<std::string> data_forms;
  std::vector<std::string> worktree_forms;
  std::set<std::uint32_t> ancestry;

  // Of the data folder only tmp and sessions count, while the worktrees root counts as a whole.
  bool in_app_folders(std::string_view path) const {
    for (const auto& d : data_forms) {
      if (inside(path, d + "/tmp") || inside(path, d + "/sessions")) return true;
    }
    for (const auto& w : worktree_forms) {
      if (inside(path, w)) return true;
    }
    return false;
  }
};

// start is in clock ticks since boot, age in seconds.
struct Candidate {
  std::uint32_t pid = 0;
  std::string name;
  std::uint64_t start = 0;
  std::uint64_t age = 0;
};

// The whole text must be a number that fits: "", "12a" and an overflowing value give nothing.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "812.55 3000.10" gives 812. A failed read gives 0, which makes every age 0, so a scan with a
// positive minimum age finds nothing.
std::uint64_t uptime_seconds() {
  auto text = system::posix::read_file("/proc/uptime");
  if (!text) return 0;
  std::string_view view = *text;
  view = view.substr(0, view.find_first_of(". \n"));
  return parse_unsigned(view).value_or(0);
}

std::vector<Candidate> first_pass(OrphanScan& scan) {
  std::vector<Candidate> candidates;
  const uid_t uid = ::getuid();
  long ticks = ::sysconf(_SC_CLK_TCK);
  // sysconf returns -1 on failure, and ticks is a divisor below.
  if (ticks < 2) ticks = 1;
  const std::uint64_t uptime = uptime_seconds();
  for (std::uint32_t pid : list_process_ids()) {
    ++scan.seen;
    if (pid <= 1) continue;
    auto owner = system::posix::stat(fmt::format("/proc/{}", pid));
    if (!owner || owner->st_uid != uid) continue;
    auto fields = stat_fields_after_name(pid);
    // Index 0 is the state, 1 the parent's pid and 19 the start time, counted after the name.
    if (!fields || fields->size() < 2 || (*fields)[1] != "1") continue;
    Candidate candidate;
    candidate.pid = pid;
    if (fields->size() > 19) candidate.start = parse_unsigned((*fields)[19]).value_or(0);
    // At 100 ticks a second, a start of 50000 is 500 seconds after boot; with an uptime of 800 the
    // age is 300.
    std::uint64_t started = candidate.start / static_cast<std::uint64_t>(ticks);
    candidate.age = uptime > started ? uptime - started : 0;
    candidate.name = process_comm(pid).value_or("");
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

bool is_own_program(std::string_view text) {
  size_t slash = text.find_last_of("/\\");
  if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
  return system::to_lower_ascii(text).starts_with("brindlemor");
}

bool is_session_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Takes the id after each "/sessions/" of a data folder, up to the first character an id cannot
// hold: "/data/sessions/ab-1/log" gives ab-1.
std::vector<std::string> named_session_ids(std::string_view command, const std::vector<std::string>& data_forms) {
  std::vector<std::string> ids;
  for (const auto& d : data_forms) {
    std::string needle = d + "/sessions/";
    for (size_t at = command.find(needle); at != std::string_view::npos; at = command.find(needle, at + 1)) {
      size_t start = at + needle.size();
      size_t end = start;
      while (end < command.size() && is_session_id_char(command[end])) ++end;
      std::string id(command.substr(start, end - start));
      if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
    }
  }
  return ids;
}

bool is_claude_shell(std::string_view command, const std::vector<std::string>& data_forms) {
  for (const auto& d : data_forms) {
    size_t at = command.find(d + "/claude-accounts/");
    if (at != std::string_view::npos && command.find("/shell-snapshots/", at) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<std::string>> stat_fields_after_name(std::uint32_t pid) {
  auto text = system::posix::read_file(fmt::format("/proc/{}/stat", pid));
  if (!text) return std::nullopt;
  // The command name in parentheses may itself hold blanks and parentheses.
  size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string> fields;
  std::string_view rest = std::string_view(*text).substr(close + 1);
  size_t start = 0;
  while (start < rest.size()) {
    size_t begin = rest.find_first_not_of(" \t\n\r\f\v", start);
    if (begin == std::string_view::npos) break;
    size_t end = rest.find_first_of(" \t\n\r\f\v", begin);
    if (end == std::string_view::npos) end = rest.size();
    fields.emplace_back(rest.substr(begin, end - begin));
    start = end;
  }
  return fields;
}

// Stops at process 1, at an unknown parent or at a pid already seen, so a pid reused during the
// walk cannot make it loop forever.
std::set<std::uint32_t> own_process_ancestry() {
  std::uint32_t current = static_cast<std::uint32_t>(::getpid());
  std::set<std::uint32_t> ancestry{current};
  for (;;) {
    auto parent = parent_process_id(current);
    if (!parent || *parent <= 1 || !ancestry.insert(*parent).second) break;
    current = *parent;
  }
  return ancestry;
}

OrphanScan find_orphan_agent_processes(const fs::path& data, std::uint64_t min_age_secs) {
  Context context{data, path_forms(data), path_forms(system::worktrees_root(data)), own_process_ancestry()};
  OrphanScan scan;
  std::vector<Candidate> candidates = first_pass(scan);

  Memo& m = memo();
  std::lock_guard lock(m.mutex);
  // An entry means "does not name these folders", so it is worthless once the folder forms change.
  if (m.forms != context.data_forms) {
    m.entries.clear();
    m.forms = context.data_forms;
  }
  // Built afresh in each scan, so that ended processes drop out of the memo.
  std::set<ProcessIdentity> next;
  for (const auto& candidate : candidates) {
    if (candidate.age < min_age_secs || context.ancestry.contains(candidate.pid)) continue;
    std::optional<std::string> cwd = process_working_folder(candidate.pid);
    // Pids are reused; the start time tells a new process from the remembered one.
    ProcessIdentity identity{candidate.pid, candidate.start};
    std::vector<std::string> command;
    // A remembered process that now works inside the app's folders is read again. For the others
    // the command stays empty, so none of the tests below can match.
    bool remembered = m.entries.contains(identity) && (!cwd || !context.in_app_folders(cut_deleted(*cwd)));
    if (remembered) {
      next.insert(identity);
    } else {
      command = process_exe_and_args(candidate.pid, "");
    }
    if (is_own_program(candidate.name) || (!command.empty() && is_own_program(command.front()))) continue;
    std::string text = fmt::format("{}", fmt::join(command, " "));
    if (!remembered) {
      bool names_data = false;
      for (const auto& d : context.data_forms) names_data = names_data || text.find(d) != std::string::npos;
      if (!names_data) next.insert(identity);
    }

    std::string reason;
    std::vector<std::string> sessions = named_session_ids(text, context.data_forms);
    // A named session settles the matter: if the folder of even one still exists, the process is
    // left alone and the later tests are skipped.
    if (!sessions.empty()) {
      bool any_left = false;
      for (const auto& id : sessions) any_left = any_left || system::posix::stat(data / "sessions" / id).has_value();
      if (!any_left) reason = fmt::format("its command line names session {}, whose folder is gone", sessions.front());
    } else if (is_claude_shell(text, context.data_forms)) {
      reason = "a Claude Code shell of an ended agent (shell-snapshots command line)";
    } else if (cwd) {
      std::string_view folder = cut_deleted(*cwd);
      // The cut path must really be missing; a process in a folder that exists is not reported.
      if (context.in_app_folders(folder) && !system::posix::stat(folder)) {
        reason = fmt::format("its working folder {} is gone", folder);
      }
    }
    if (!reason.empty()) scan.found.push_back({candidate.pid, candidate.name, std::move(reason)});
  }
  m.entries = std::move(next);
  return scan;
}

}  // namespace bm::git
