/*
 * Asks git for the configuration it reads from outside any repository and keeps the output lines
 * in memory. An entry's key joins the caller's key with a stamp made from the contents of the
 * global files and the values of a set of environment variables, so a change there leads to a
 * different key and old entries are simply no longer found. A miss runs git in a private empty
 * folder, one run at a time. Without a stamp, git is asked anew and nothing is stored.
 */
#include "git/git_read_outside.h"

#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "git/git_read_files.h"
#include "git/output.h"
#include "git/repo_discovery.h"
#include "reliability/process.h"
#include "system/atomic_file.h"
#include "system/hash.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::git {
namespace {

constexpr std::uint64_t kGlobalFileLimit = 65'536;
// The check before an insert is "more than this", so the map can hold 1,024 entries; the insert
// after that empties it first.
constexpr size_t kOutsideCacheLimit = 1'023;

std::mutex g_cache_mutex;
std::map<std::string, std::vector<std::string>> g_cache;  // guarded by g_cache_mutex
std::mutex g_compute_mutex;                               // held while a missing entry is computed
std::mutex g_fallback_mutex;
std::string g_fallback_logged;  // guarded by g_fallback_mutex

const char* const kStampVariables[] = {
    "HOME",
    "USERPROFILE",
    "HOMEDRIVE",
    "HOMEPATH",
    "XDG_CONFIG_HOME",
    "GIT_CONFIG_GLOBAL",
    "GIT_CONFIG_SYSTEM",
    "GIT_CONFIG_NOSYSTEM",
    "GIT_CONFIG_COUNT",
    "GIT_CONFIG_PARAMETERS",
    "GIT_CONFIG",
};

const char* set_nonempty(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// Logs a folder once for as long as it stays the fallback, because the last one logged is
// remembered and compared.
void log_home_fallback(const std::string& folder) {
  std::lock_guard lock(g_fallback_mutex);
  if (g_fallback_logged == folder) return;
  g_fallback_logged = folder;
  system::log_line("git", fmt::format("HOME is unset; global git config is read from {} ({})", folder, "USERPROFILE"));
}

std::vector<std::string> candidate_global_files() {
  std::vector<std::string> files;
  std::string home;
  if (const char* value = set_nonempty("HOME")) {
    home = value;
  } else if (const char* profile = set_nonempty("USERPROFILE")) {
    home = profile;
    log_home_fallback(home);
  }
  if (!home.empty()) {
    files.push_back(read::join(home, ".gitconfig"));
    if (const char* xdg = set_nonempty("XDG_CONFIG_HOME"))
      files.push_back(read::join(xdg, "git/config"));
    else
      files.push_back(read::join(home, ".config/git/config"));
  }
  // Added to the other files rather than replacing them. Stamping a file git ignores costs at most
  // a needless run, while leaving out one it reads would keep stale lines alive. Unlike the
  // variables above, a set but empty value is kept, as an empty path.
  if (const char* global = std::getenv("GIT_CONFIG_GLOBAL")) files.emplace_back(global);
  return files;
}

std::optional<std::vector<std::string>> cached(const std::string& full_key) {
  std::lock_guard lock(g_cache_mutex);
  auto it = g_cache.find(full_key);
  if (it == g_cache.end()) return std::nullopt;
  return it->second;
}

// The private folder where git can find no repository at all.
std::optional<std::string> clean_folder() {
  auto tmp = system::ensure_parent_dir(system::data_dir() / "tmp");
  if (!tmp) return std::nullopt;
  std::string folder = read::join(tmp->string(), "git-outside-empty");
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return refuse_read("could not create clean directory for outside git config"), std::nullopt;
  // lstat does not follow a symlink, so a link put in place of the folder fails the directory test
  // below.
  auto info = system::posix::lstat(folder);
  if (!info) return refuse_read("could not stat clean directory for outside git config"), std::nullopt;
  if (!S_ISDIR(info->st_mode) || info->st_uid != ::geteuid() || read::exists_here(read::join(folder, ".git"))) {
    return refuse_read("clean directory for outside git config is unsafe"), std::nullopt;
  }
  return folder;
}

std::optional<std::vector<std::string>> ask_git(const Args& args) {
  auto folder = clean_folder();
  if (!folder) return std::nullopt;
  reliability::ChildCommand command = git_command(args, *folder);
  command.env_set.emplace_back("GIT_CEILING_DIRECTORIES", *folder);
  auto outcome = reliability::run_to_end(command);
  if (!outcome) return std::nullopt;
  // git config exits with 1 and prints nothing when no key matches. That is a real answer and is
  // cached as an empty list.
  if (outcome->code == 1 && outcome->stdout_bytes.empty()) return std::vector<std::string>{};
  if (outcome->code != 0) return refuse_read("config outside the repository git could not read"), std::nullopt;
  if (!system::is_valid_utf8(outcome->stdout_bytes)) return std::nullopt;
  std::string_view text = outcome->stdout_bytes;
  // Only the final line feed goes: "a\nb\n" gives "a" and "b", and a lone "\n" gives one empty
  // line, which is why the next check also looks at the untrimmed output.
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::vector<std::string> lines;
  if (text.empty() && outcome->stdout_bytes.empty()) return lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

// Builds one part per candidate file, "-" when absent or else hash and size, then one part per
// variable. A file that is too large, not regular or not UTF-8 leaves no stamp at all, which turns
// caching off.
std::optional<std::string> outside_stamp() {
  std::string stamp;
  for (const auto& file : candidate_global_files()) {
    if (!read::exists_followed(file)) {
      stamp += "-";
    } else {
      auto info = system::posix::stat(file);
      if (!info || !S_ISREG(info->st_mode) || static_cast<std::uint64_t>(info->st_size) > kGlobalFileLimit) {
        return std::nullopt;
      }
      auto bytes = system::posix::read_file(file);
      // The size is tested again because the file can grow between stat and read.
      if (!bytes || bytes->size() > kGlobalFileLimit || !system::is_valid_utf8(*bytes)) return std::nullopt;
      // An included file would escape the stamp.
      if (system::to_lower_ascii(*bytes).find("[include") != std::string::npos) return std::nullopt;
      stamp += fmt::format("{:x}:{}", system::fnv1a64(*bytes), bytes->size());
    }
    stamp += '\0';
  }
  for (const char* name : kStampVariables) {
    if (const char* value = std::getenv(name)) stamp += system::utf8_lossy(value);
    stamp += '|';
  }
  return stamp;
}

std::optional<std::vector<std::string>> outside_cache_get(const std::optional<std::string>& stamp,
                                                          const std::string& cache_key) {
  if (!stamp) return std::nullopt;
  return cached(cache_key + '\0' + *stamp);
}

// Looks in the cache, then waits for the compute lock and looks again, since another thread may
// have stored the same lines meanwhile. Hits take only g_cache_mutex, so they never wait for a
// running git.
std::optional<std::vector<std::string>> outside_config_lines(const std::string& cache_key, const Args& args) {
  // Taken before git runs, so an edit made during the run gives later calls another key.
  auto stamp = outside_stamp();
  if (auto hit = outside_cache_get(stamp, cache_key)) return hit;
  std::lock_guard compute(g_compute_mutex);
  if (auto hit = outside_cache_get(stamp, cache_key)) return hit;
  auto lines = ask_git(args);
  if (lines && stamp) {
    std::lock_guard lock(g_cache_mutex);
    if (g_cache.size() > kOutsideCacheLimit) g_cache.clear();
    g_cache[cache_key + '\0' + *stamp] = *lines;
  }
  return lines;
}

// Splits lines such as "global\tuser.name" into scope and name and returns the names. The prefix
// in the cache key keeps these scoped lines apart from other output stored for the same pattern.
std::optional<std::vector<std::string>> outside_config_names(const std::string& pattern) {
  auto lines = outside_config_lines(fmt::format("scope-regexp {}", pattern),
                                    {"config", "--show-scope", "--name-only", "--get-regexp", pattern});
  if (!lines) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& line : *lines) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) return refuse_read("a config key outside the repository without scope"), std::nullopt;
    std::string_view scope = std::string_view(line).substr(0, tab);
    // These scopes belong to a repository, a worktree or the command itself, so one such line
    // voids the whole answer.
    if (scope == "local" || scope == "command" || scope == "worktree") {
      return refuse_read("a repository config key git read from outside it"), std::nullopt;
    }
    names.push_back(line.substr(tab + 1));
  }
  return names;
}

// A git run already under way can still store its lines afterwards, as the compute lock is not
// taken here.
void clear_outside_cache() {
  std::lock_guard lock(g_cache_mutex);
  std::map<std::string, std::vector<std::string>>().swap(g_cache);
}

}  // namespace bm::git
