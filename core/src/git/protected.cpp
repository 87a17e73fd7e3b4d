#include "git/protected.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

#include "git/output.h"
#include "git/ref_keys.h"
#include "git/runner.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCacheCap = 256;
constexpr int kSuffixAttempts = 64;
constexpr std::string_view kGithubHost = "github.com";

// Canonical repository folder → work-branch name. Never on disk.
struct WorkBranchCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::string> names;  // guarded by mutex
};

WorkBranchCache& cache() {
  static WorkBranchCache instance;
  return instance;
}

std::string cache_key(const fs::path& folder) {
  std::error_code error;
  fs::path real = fs::canonical(folder, error);
  return error ? folder.string() : real.string();
}

std::string login_name(std::string_view login) { return fmt::format("{}-{}", kWorkBranchWord, login); }

bool remote_branch_exists(const fs::path& folder, const std::string& name) {
  return run_git({"rev-parse", "-q", "--verify", "refs/remotes/origin/" + name}, folder).ok;
}

std::string random_suffix(std::mt19937_64& random) {
  static constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::uint64_t value = random();
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    suffix += kDigits[value % 36];
    value /= 36;
  }
  return suffix;
}

std::string suffixed_name(const fs::path& folder, const std::string& candidate) {
  std::mt19937_64 random(std::random_device{}());
  std::string attempt;
  for (int i = 1; i <= kSuffixAttempts; ++i) {
    attempt = candidate + "-" + random_suffix(random);
    if (!local_branch_exists(folder, attempt) && !remote_branch_exists(folder, attempt)) return attempt;
    system::log_line("git", fmt::format("work-branch: candidate {} already exists in {} (attempt {}), retrying with "
                                        "a new random suffix",
                                        attempt, folder.string(), i));
  }
  return attempt;
}

// Steps that run git: the remembered name, else a chosen and remembered one.
std::string repository_work_branch(const fs::path& folder, const std::string& login) {
  std::string remembered = first_line(run_git({"config", "--local", "--get", "brindlemor.workBranch"}, folder));
  if (!remembered.empty()) return remembered;

  std::string candidate = login_name(login);
  bool remote = remote_branch_exists(folder, candidate);
  std::string name = candidate;
  std::string_view reason;
  if (local_branch_exists(folder, candidate)) {
    reason = "the local branch already exists";
  } else if (remote) {
    name = suffixed_name(folder, candidate);
    reason = "another computer owns it on origin; assigned a random 6-character suffix";
  } else {
    reason = "it is the first computer of this login";
  }
  bool stored = run_git({"config", "--local", "brindlemor.workBranch", name}, folder).ok;
  system::log_line("git", fmt::format("work-branch: chose {} in {} because {} (remembered: {})", name, folder.string(),
                                      reason, stored));
  return name;
}

void remember(const std::string& key, const std::string& name) {
  WorkBranchCache& c = cache();
  std::size_t dropped = 0;
  {
    std::lock_guard lock(c.mutex);
    if (!c.names.contains(key)) {
      dropped = std::erase_if(c.names, [](const auto& entry) { return !system::posix::stat(entry.first); });
      while (c.names.size() >= kCacheCap) {
        c.names.erase(c.names.begin());
        ++dropped;
      }
    }
    c.names[key] = name;
  }
  if (dropped > 0) {
    system::log_line("protected",
                     fmt::format("forgot the work branch of {} project folder(s) gone or over the cap", dropped));
  }
}

std::optional<fs::path> hosts_file() {
  if (auto dir = env_nonempty("GH_CONFIG_DIR")) return fs::path(*dir) / "hosts.yml";
  if (auto xdg = env_nonempty("XDG_CONFIG_HOME")) return fs::path(*xdg) / "gh" / "hosts.yml";
  const char* home = std::getenv("HOME");
  if (!home || !*home) home = std::getenv("USERPROFILE");
  if (!home || !*home) return std::nullopt;
  return fs::path(home) / ".config" / "gh" / "hosts.yml";
}

std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && (text.front() == '\'' || text.front() == '"')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\'' || text.back() == '"')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> env_nonempty(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw || !system::is_valid_utf8(raw)) return std::nullopt;
  std::string_view value = system::trim(raw);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::string branch_slug(std::string_view text) {
  std::string slug;
  for (char c : system::to_lower(text)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') slug += c;
  }
  size_t start = slug.find_first_not_of('-');
  if (start == std::string::npos) return {};
  size_t end = slug.find_last_not_of('-');
  return slug.substr(start, end - start + 1);
}

std::string user_work_branch() {
  auto user = env_nonempty("USER");
  if (!user) user = env_nonempty("USERNAME");
  std::string slug = branch_slug(user.value_or(""));
  if (slug.empty()) return fmt::format("{}-local", kWorkBranchWord);
  return fmt::format("{}-local-{}", kWorkBranchWord, slug);
}

std::optional<std::string> read_hosts_user(std::string_view text) {
  bool in_github = false;
  std::optional<std::string> indentation;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view trimmed = system::trim(line);
    if (trimmed.empty() || trimmed.starts_with('#')) continue;
    if (line.front() == ' ' || line.front() == '\t') {
      if (!in_github) continue;
      std::string indent(line.substr(0, line.find_first_not_of(" \t")));
      if (!indentation) indentation = indent;
      // Deeper lines belong to nested maps, not to the host's own keys.
      if (indent != *indentation) continue;
      if (trimmed.size() >= 5 && trimmed.starts_with("user:")) {
        std::string_view user = strip_quotes(system::trim(trimmed.substr(5)));
        if (!user.empty()) return std::string(user);
      }
      continue;
    }
    std::string key;
    for (char c : trimmed) {
      if (c != '\'' && c != '"') key += c;
    }
    in_github = key == fmt::format("{}:", kGithubHost);
    indentation.reset();
  }
  return std::nullopt;
}

std::optional<std::string> github_login() {
  if (auto path = hosts_file()) {
    if (auto bytes = system::posix::read_file(*path); bytes && system::is_valid_utf8(*bytes)) {
      if (auto user = read_hosts_user(*bytes)) {
        std::string slug = branch_slug(*user);
        if (slug.empty()) return std::nullopt;
        return slug;
      }
    }
  }
  GitOutput global = spawn_git({"config", "--global", "--get", "github.user"}, "/");
  if (!global.ok) return std::nullopt;
  std::string slug = branch_slug(trim_text(global.stdout_text));
  if (slug.empty()) return std::nullopt;
  return slug;
}

std::string default_work_branch() {
  if (auto name = env_nonempty("BRINDLEMOR_WORK_BRANCH")) return *name;
  if (auto login = github_login()) return login_name(*login);
  return user_work_branch();
}

std::string project_work_branch(const fs::path& folder) {
  if (auto name = env_nonempty("BRINDLEMOR_WORK_BRANCH")) return *name;
  std::string key = cache_key(folder);
  {
    WorkBranchCache& c = cache();
    std::lock_guard lock(c.mutex);
    if (auto found = c.names.find(key); found != c.names.end()) return found->second;
  }
  // Not under the lock: git runs here, and two threads may compute the same entry.
  auto login = github_login();
  std::string name = login ? repository_work_branch(folder, *login) : user_work_branch();
  remember(key, name);
  return name;
}

bool is_main_branch(std::string_view name) {
  std::string_view branch = system::trim(name);
  if (branch.size() >= 11 && branch.starts_with("refs/heads/")) branch.remove_prefix(11);
  if (branch.empty()) return false;
  if (const char* allow = std::getenv("BRINDLEMOR_ALLOW_MAIN"); allow && std::string_view(allow) == "1") return false;
  if (branch == "main" || branch == "master") return true;
  auto extra = env_nonempty("MAIN_BRANCH");
  return extra && *extra == branch;
}

std::vector<std::string> earlier_work_branch_names(std::string_view work_branch) {
  std::vector<std::string> names;
  if (work_branch != kWorkBranchWord) names.emplace_back(kWorkBranchWord);
  std::string local = user_work_branch();
  if (local != work_branch && std::find(names.begin(), names.end(), local) == names.end()) names.push_back(local);
  return names;
}

std::size_t work_branch_cache_size_for_testing() {
  WorkBranchCache& c = cache();
  std::lock_guard lock(c.mutex);
  return c.names.size();
}

void clear_work_branch_cache_for_testing() {
  WorkBranchCache& c = cache();
  std::lock_guard lock(c.mutex);
  c.names.clear();
}

}  // namespace bm::git
