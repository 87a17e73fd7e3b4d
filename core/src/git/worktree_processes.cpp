/*
 * Finds the processes working in a folder through /proc and ends them before the folder goes. A
 * folder is first resolved to its real path. Each process id listed is then tested by its working
 * folder, and failing that by its executable path and arguments, all by byte-wise prefix
 * comparison. The stopping code repeats that scan in passes, signalling what is new, waiting and
 * then forcing, and remembers the ids handled so that each is signalled in one pass only. A second
 * search starts from command names and tests several folders at once. Process data can vanish
 * between two reads, so a failed read counts as no match, not as an error.
 */
#include "git/worktree_processes.h"

#include <dirent.h>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <optional>
#include <signal.h>
#include <string>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "git/orphan_processes.h"
#include "git/process_cmdline.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Bounds the stopping loop when new processes keep appearing; each pass can wait for the full
// grace plus kKillWait.
constexpr int kPassLimit = 5;
constexpr auto kGracePoll = std::chrono::milliseconds(50);
constexpr auto kKillWait = std::chrono::milliseconds(500);
constexpr auto kKillPoll = std::chrono::milliseconds(20);
constexpr std::string_view kTag = "worktree";

std::string proc_path(std::uint32_t pid, std::string_view entry) { return fmt::format("/proc/{}/{}", pid, entry); }

// readlink cuts a long target without reporting it. A result that fills the buffer may therefore
// be incomplete, and the read is repeated with twice the size until there is room to spare.
std::optional<std::string> read_link(const std::string& path) {
  std::string buffer(4096, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Whether text names the folder itself or a place below it (byte-wise).
bool names_place_inside(std::string_view text, std::string_view folder) {
  if (!text.starts_with(folder)) return false;
  // The byte after the prefix must be a slash: with folder "/a/wt", "/a/wt/src" is inside but
  // "/a/wt2" is not. The folder must come without a trailing slash, and "/" as folder matches only
  // itself.
  return text.size() == folder.size() || text[folder.size()] == '/';
}

// Compares the trimmed text but hands back the working folder as it was read; found may be null
// when only the answer matters.
bool working_folder_inside(std::uint32_t pid, std::string_view folder, std::string* found) {
  auto cwd = process_working_folder(pid);
  if (!cwd || !names_place_inside(trim_trailing_slashes(*cwd), folder)) return false;
  if (found) *found = *cwd;
  return true;
}

// Maps one byte to one byte, so positions in folded and unfolded text stay the same. Bytes outside
// ASCII pass unchanged.
char folded(char c) {
  if (c == '\\') return '/';
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

// Folds only the haystack, so the key must already be folded, as worktree_search_key returns it.
// An upper-case letter in the key would never match.
bool contains_folded(std::string_view haystack, std::string_view key) {
  if (key.size() > haystack.size()) return false;
  for (size_t i = 0; i + key.size() <= haystack.size(); ++i) {
    size_t k = 0;
    while (k < key.size() && folded(haystack[i + k]) == key[k]) ++k;
    if (k == key.size()) return true;
  }
  return false;
}

// The empty key turns off the pre-filter, so the arguments are always compared in full. A process
// that has exited has no readable links or arguments left and counts as gone, as does one that has
// moved its working folder out and names the folder nowhere.
bool still_in_folder(std::uint32_t pid, const std::string& folder) {
  if (working_folder_inside(pid, folder, nullptr)) return true;
  return argument_path_inside(process_exe_and_args(pid, ""), folder).has_value();
}

std::vector<WorktreeProcess> still_there(const std::vector<WorktreeProcess>& processes, const std::string& folder) {
  std::vector<WorktreeProcess> alive;
  for (const auto& process : processes) {
    if (still_in_folder(process.pid, folder)) alive.push_back(process);
  }
  return alive;
}

// One decimal: 1500 ms becomes "1.5".
std::string seconds_text(std::chrono::nanoseconds d) {
  return fmt::format("{:.1f}", std::chrono::duration<double>(d).count());
}

}  // namespace

std::string os_error_text(int error) {
  char buffer[256];
  // This strerror_r returns the text, which need not be in buffer, so the returned pointer is
  // formatted and not the buffer.
  return fmt::format("{} (os error {})", ::strerror_r(error, buffer, sizeof buffer), error);
}

// The list is a snapshot: an id may be gone by the time it is looked at. An unreadable /proc gives
// an empty list.
std::vector<std::uint32_t> list_process_ids() {
  std::vector<std::uint32_t> ids;
  DIR* dir = ::opendir("/proc");
  if (!dir) return ids;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    std::uint32_t id = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
    // The whole name must be a number that fits 32 bits, which drops entries such as "self" and
    // "meminfo".
    if (error == std::errc() && end == name.data() + name.size() && !name.empty()) ids.push_back(id);
  }
  ::closedir(dir);
  return ids;
}

std::optional<std::string> process_working_folder(std::uint32_t pid) {
  auto target = read_link(proc_path(pid, "cwd"));
  if (!target) return std::nullopt;
  return system::utf8_lossy(*target);
}

std::optional<std::string> process_comm(std::uint32_t pid) {
  auto bytes = system::posix::read_file(proc_path(pid, "comm"));
  if (!bytes || !system::is_valid_utf8(*bytes)) return std::nullopt;
  std::string_view name = *bytes;
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
  return std::string(name);
}

std::string process_name(std::uint32_t pid) { return process_comm(pid).value_or("?"); }

std::vector<std::string> process_exe_and_args(std::uint32_t pid, std::string_view key) {
  std::string cmdline = system::posix::read_file(proc_path(pid, "cmdline")).value_or("");
  std::optional<std::string> exe = read_link(proc_path(pid, "exe"));
  // The test runs on the raw bytes, before the command line is split and converted, because a full
  // scan does this for nearly every process. An unreadable command line counts as empty, so the
  // executable path can still match.
  if (!key.empty() && !contains_folded(cmdline, key) && !(exe && contains_folded(*exe, key))) return {};
  std::vector<std::string> list;
  // The executable goes first, so argument_path_inside reports it ahead of an argument that would
  // match too.
  if (exe) list.push_back(system::utf8_lossy(*exe));
  for (std::string& arg : split_command_line(cmdline)) list.push_back(std::move(arg));
  return list;
}

std::optional<std::uint32_t> parent_process_id(std::uint32_t pid) {
  auto fields = stat_fields_after_name(pid);
  if (!fields || fields->size() < 2) return std::nullopt;
  // After the name, field 0 is the state and field 1 the parent's id.
  std::string_view text = (*fields)[1];
  // from_chars accepts no leading plus sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t parent = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parent);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return parent;
}

std::string trim_trailing_slashes(std::string_view text) {
  std::string_view trimmed = text;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  // "/a/wt//" becomes "/a/wt", while "/" and "C:/" come back unchanged, since without their slash
  // they would no longer name a root.
  if (trimmed.empty() || trimmed.ends_with(':')) return std::string(text);
  return std::string(trimmed);
}

// With /a/link pointing to /b and nothing below it, "/a/link/x/y" gives "/b/x/y". This lets a
// folder that is already deleted still be compared with the paths processes report.
std::optional<std::string> canonical_text_lenient(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) {
    // A trailing slash would make filename() empty and end the walk below at its first step.
    fs::path current = trim_trailing_slashes(path.native());
    std::vector<fs::path> missing;
    while (!system::posix::stat(current)) {
      fs::path last = current.filename();
      // A missing "." or ".." cannot be appended as plain text without changing its meaning. The
      // empty name also ends the walk for a relative path with no existing ancestor.
      if (last.empty() || last == "." || last == "..") return std::nullopt;
      missing.push_back(last);
      current = current.parent_path();
    }
    resolved = fs::canonical(current, error);
    if (error) return std::nullopt;
    std::string text = resolved.native();
    // The names were collected from the last one upwards, so they are appended in reverse.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (!text.ends_with('/')) text += '/';
      text += it->native();
    }
    resolved = text;
  }
  std::string text = system::utf8_lossy(resolved.native());
  if (text.starts_with("\\\\?\\")) text.erase(0, 4);
  return trim_trailing_slashes(text);
}

std::string worktree_search_key(std::string_view canonical) {
  while (!canonical.empty() && (canonical.back() == '/' || canonical.back() == '\\')) canonical.remove_suffix(1);
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= canonical.size()) {
    size_t end = canonical.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = canonical.size();
    if (end > start) parts.push_back(canonical.substr(start, end - start));
    start = end + 1;
  }
  // A root folder has no name to search for; its empty key makes process_exe_and_args skip the
  // filter.
  if (parts.empty()) return {};
  std::string key(parts.back());
  // A very short name would occur in many unrelated command lines: "/home/Repo/wt" gives
  // "repo/wt", while "/home/Repo/feature" gives just "feature".
  if (key.size() <= 2 && parts.size() >= 2) key = fmt::format("{}/{}", parts[parts.size() - 2], parts.back());
  for (char& c : key) c = folded(c);
  return key;
}

// "--dir=/a/wt/x" is judged as "/a/wt/x"; an option without a value after "=" is passed over.
// Candidates are compared as written, so a relative path is not resolved against the process's
// working folder.
std::optional<std::string> argument_path_inside(const std::vector<std::string>& candidates,
                                                std::string_view canonical_folder) {
  for (const auto& candidate : candidates) {
    std::string_view considered = candidate;
    if (considered.starts_with('-')) {
      size_t equals = considered.find('=');
      if (equals == std::string_view::npos || equals + 1 == considered.size()) continue;
      considered.remove_prefix(equals + 1);
    }
    if (names_place_inside(trim_trailing_slashes(considered), canonical_folder)) return std::string(considered);
  }
  return std::nullopt;
}

std::vector<WorktreeProcess> find_worktree_processes(const fs::path& folder) {
  std::vector<WorktreeProcess> found;
  auto canonical = canonical_text_lenient(folder);
  if (!canonical) return found;
  std::string key = worktree_search_key(*canonical);
  std::set<std::uint32_t> spared = own_process_ancestry();
  for (std::uint32_t pid : list_process_ids()) {
    // Id 0 must never reach kill, where it would mean the caller's whole process group.
    if (pid == 0 || spared.contains(pid)) continue;
    std::string path;
    if (working_folder_inside(pid, *canonical, &path)) {
      found.push_back({process_name(pid), std::move(path), pid});
      // One entry per process: the working folder decides first, and the arguments are read only
      // when it lies elsewhere.
      continue;
    }
    if (auto inside = argument_path_inside(process_exe_and_args(pid, key), *canonical)) {
      found.push_back({process_name(pid), std::move(*inside), pid});
    }
  }
  return found;
}

std::vector<WorktreeProcess> stop_worktree_processes(const fs::path& folder, std::string_view reason,
                                                     std::chrono::nanoseconds grace) {
  const auto started = Clock::now();
  std::vector<WorktreeProcess> handled;
  std::set<std::uint32_t> handled_ids;
  std::size_t late = 0;
  for (int pass = 1; pass <= kPassLimit; ++pass) {
    std::vector<WorktreeProcess> found = find_worktree_processes(folder);
    // A process that refused the signal or outlived the wait would otherwise be found again in
    // every pass. Without it the loop ends as soon as nothing new turns up.
    std::erase_if(found, [&](const WorktreeProcess& p) { return handled_ids.contains(p.pid); });
    if (found.empty()) break;
    std::string suffix;
    if (pass > 1) {
      late += found.size();
      suffix = fmt::format(" (started while ending, pass {})", pass);
    }
    std::vector<WorktreeProcess> signalled;
    for (const auto& process : found) {
      std::string result;
      if (::kill(static_cast<pid_t>(process.pid), SIGTERM) == 0) {
        result = "SIGTERM sent";
        // Only processes that accepted the signal are waited for; a refused one would use up the
        // whole grace for nothing.
        signalled.push_back(process);
      } else {
        result = fmt::format("refused ({})", os_error_text(errno));
      }
      system::log_line(kTag, fmt::format("ended pid {} ({}) working in {} before {}{}: {}", process.pid, process.name,
                                         process.path, reason, suffix, result));
    }
    // Resolved again in each pass, since the folder can change while its processes end. When it
    // cannot be resolved, the waiting and SIGKILL are skipped for this pass.
    if (auto canonical = canonical_text_lenient(folder)) {
      auto deadline = Clock::now() + grace;
      std::vector<WorktreeProcess> alive = still_there(signalled, *canonical);
      std::vector<WorktreeProcess> killed;
      while (!alive.empty()) {
        // The deadline is tested before the sleep, so a grace of zero goes straight from SIGTERM
        // to SIGKILL for whatever is still there.
        if (Clock::now() >= deadline) {
          for (const auto& process : alive) {
            std::string refused;
            if (::kill(static_cast<pid_t>(process.pid), SIGKILL) == 0) {
              killed.push_back(process);
            } else {
              refused = fmt::format(": refused ({})", os_error_text(errno));
            }
            system::log_line(kTag, fmt::format("killed pid {} ({}) still working in {} {}s after it was asked to end{}",
                                               process.pid, process.name, process.path, seconds_text(grace), refused));
          }
          break;
        }
        std::this_thread::sleep_for(kGracePoll);
        alive = still_there(alive, *canonical);
      }
      if (!killed.empty()) {
        // SIGKILL does not take effect at once. This short wait keeps dying processes out of the
        // next scan and the final check.
        auto kill_deadline = Clock::now() + kKillWait;
        while (Clock::now() < kill_deadline) {
          killed = still_there(killed, *canonical);
          if (killed.empty()) break;
          std::this_thread::sleep_for(kKillPoll);
        }
      }
    }
    for (auto& process : found) {
      // Refused processes are recorded as well, so the result holds every process found, whatever
      // came of it.
      handled_ids.insert(process.pid);
      handled.push_back(std::move(process));
    }
  }
  if (handled.empty()) return handled;

  // A fresh scan without the handled ids filtered out, so it also shows processes that refused,
  // survived or started after the last pass.
  std::vector<WorktreeProcess> remaining = find_worktree_processes(folder);
  if (!remaining.empty()) {
    std::vector<std::string> names;
    for (const auto& process : remaining) names.push_back(fmt::format("{} ({})", process.pid, process.name));
    system::log_line(kTag, fmt::format("{} process(es) still working in {} after {} passes before {}: {}",
                                       remaining.size(), folder.string(), kPassLimit, reason, fmt::join(names, ", ")));
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  system::log_line(
      kTag, fmt::format("ended {} process(es) working in {} before {} in {} ms{}", handled.size(), folder.string(),
                        reason, elapsed, late > 0 ? fmt::format(" ({} started while ending)", late) : std::string()));
  return handled;
}

// "Node.EXE" is compared as "node". The pattern "node-" accepts "node-18" but not "node", and a
// pattern without the final dash must equal the whole name.
bool process_name_matches(std::string_view name, const std::vector<std::string>& patterns) {
  std::string lowered = system::to_lower_ascii(name);
  if (lowered.size() >= 4 && lowered.ends_with(".exe")) lowered.resize(lowered.size() - 4);
  for (const auto& raw : patterns) {
    std::string pattern = system::to_lower_ascii(raw);
    if (!pattern.empty() && pattern.back() == '-') {
      if (lowered.starts_with(pattern)) return true;
    } else if (lowered == pattern) {
      return true;
    }
  }
  return false;
}

std::vector<NamedProcess> find_named_processes(const std::vector<fs::path>& folders,
                                               const std::vector<std::string>& names) {
  std::vector<NamedProcess> found;
  std::vector<std::optional<std::string>> canonical;
  bool any = false;
  for (const auto& folder : folders) {
    // An unresolvable folder keeps its empty place, so that index i still matches the caller's
    // list and can be returned as folder_index.
    canonical.push_back(canonical_text_lenient(folder));
    any = any || canonical.back().has_value();
  }
  if (!any) return found;
  std::set<std::uint32_t> spared = own_process_ancestry();
  for (std::uint32_t pid : list_process_ids()) {
    if (pid == 0 || spared.contains(pid)) continue;
    std::string name = process_name(pid);
    if (!process_name_matches(name, names)) continue;
    std::optional<std::string> cwd = process_working_folder(pid);
    std::optional<std::vector<std::string>> command;
    // With nested folders, one process can give an entry for each folder it works in, so the name
    // and paths are copied, not moved.
    for (std::size_t i = 0; i < canonical.size(); ++i) {
      if (!canonical[i]) continue;
      if (cwd && names_place_inside(trim_trailing_slashes(*cwd), *canonical[i])) {
        found.push_back({i, name, *cwd, pid});
        continue;
      }
      // Read at most once per process, and only when its working folder fails to match one of the
      // folders.
      if (!command) command = process_exe_and_args(pid, "");
      if (auto inside = argument_path_inside(*command, *canonical[i])) found.push_back({i, name, *inside, pid});
    }
  }
  return found;
}

}  // namespace bm::git
