#include "agent/transcript_lookup.h"

#include <optional>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>

#include "agent/session_command.h"
#include "git/output.h"
#include "git/submodules.h"
#include "system/percent.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kFresh = std::chrono::seconds(15);
constexpr std::size_t kCacheRoom = 255;

struct CacheEntry {
  Clock::time_point at;
  std::optional<fs::path> found;
};

struct TranscriptCache {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, CacheEntry> entries;  // guarded by mutex
};

TranscriptCache& cache() {
  static TranscriptCache instance;
  return instance;
}

bool fresh(const CacheEntry& entry, Clock::time_point now) { return now - entry.at < kFresh; }

bool is_regular(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::optional<fs::path> direct_try(const fs::path& projects, const std::string& file, std::string_view folder) {
  fs::path path = projects / claude_project_folder_name(folder) / file;
  if (is_regular(path)) return path;
  std::size_t end = folder.find_last_not_of("/\\");
  if (end != std::string_view::npos && end + 1 < folder.size()) {
    path = projects / claude_project_folder_name(folder.substr(0, end + 1)) / file;
    if (is_regular(path)) return path;
  }
  return std::nullopt;
}

std::optional<fs::path> scan_projects(const fs::path& projects, const std::string& file) {
  std::error_code error;
  fs::directory_iterator entries(projects, error);
  if (error) return std::nullopt;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    fs::path path = it->path() / file;
    if (is_regular(path)) return path;
  }
  return std::nullopt;
}

// "%" and two characters that read as a hexadecimal number (a "+" counts as its sign).
std::string percent_decode(std::string_view name) {
  return system::utf8_lossy(system::percent_decode(name, {.signed_escapes = true}));
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> file_mtime(const fs::path& path) {
  auto info = system::posix::stat(path);
  if (!info) return std::nullopt;
  auto since = std::chrono::seconds(info->st_mtim.tv_sec) + std::chrono::nanoseconds(info->st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

std::string claude_project_folder_name(std::string_view folder) {
  std::string name;
  for (std::size_t i = 0; i < folder.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(folder[i]);
    if (c < 0x80) {
      name += std::isalnum(c) ? static_cast<char>(c) : '-';
      continue;
    }
    // Claude Code replaces UTF-16 units: one "-" per character of the Basic Multilingual
    // Plane, two for one beyond it (a four-byte sequence).
    name += c >= 0xF0 ? "--" : "-";
    while (i + 1 < folder.size() && (static_cast<unsigned char>(folder[i + 1]) & 0xC0) == 0x80) ++i;
  }
  return name;
}

std::optional<fs::path> claude_transcript_in(const fs::path& config_dir, std::string_view id,
                                             std::string_view working_folder) {
  if (id.empty()) return std::nullopt;
  fs::path projects = config_dir / "projects";
  std::string file = std::string(id) + ".jsonl";
  if (!working_folder.empty()) {
    if (auto found = direct_try(projects, file, working_folder)) return found;
    std::string canonical = git::canonical_path_string(fs::path(std::string(working_folder)));
    if (auto found = direct_try(projects, file, canonical)) return found;
  }

  std::string projects_key = projects.string();
  std::replace(projects_key.begin(), projects_key.end(), '\\', '/');
  auto key = std::make_pair(projects_key, std::string(id));
  TranscriptCache& shared = cache();
  {
    std::lock_guard lock(shared.mutex);
    auto hit = shared.entries.find(key);
    if (hit != shared.entries.end() && fresh(hit->second, Clock::now())) {
      if (!hit->second.found) return std::nullopt;
      if (is_regular(*hit->second.found)) return hit->second.found;
    }
  }
  std::optional<fs::path> found = scan_projects(projects, file);
  std::lock_guard lock(shared.mutex);
  auto now = Clock::now();
  if (shared.entries.size() > kCacheRoom) {
    std::erase_if(shared.entries, [&](const auto& entry) { return !fresh(entry.second, now); });
    if (shared.entries.size() > kCacheRoom) shared.entries.clear();
  }
  shared.entries[key] = CacheEntry{now, found};
  return found;
}

std::size_t prune_transcript_cache() {
  TranscriptCache& shared = cache();
  std::lock_guard lock(shared.mutex);
  auto now = Clock::now();
  return std::erase_if(shared.entries, [&](const auto& entry) { return !fresh(entry.second, now); });
}

std::optional<std::pair<std::string, fs::path>> grok_discover_in_sessions(const fs::path& grok_dir,
                                                                          std::string_view working_folder,
                                                                          std::chrono::system_clock::time_point start,
                                                                          const std::set<std::string>& claimed) {
  if (working_folder.empty()) return std::nullopt;
  std::error_code error;
  fs::directory_iterator folders(grok_dir / "sessions", error);
  if (error) return std::nullopt;
  std::optional<std::pair<std::string, fs::path>> best;
  std::chrono::system_clock::time_point best_time;
  for (auto it = folders; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code kind_error;
    if (!it->is_directory(kind_error)) continue;
    std::string decoded = percent_decode(it->path().filename().string());
    bool belongs = (!decoded.empty() && decoded == working_folder) ||
                   git::paths_match(fs::path(decoded), fs::path(std::string(working_folder)));
    if (!belongs) continue;
    std::error_code list_error;
    fs::directory_iterator entries(it->path(), list_error);
    if (list_error) continue;
    for (auto entry = entries; entry != fs::directory_iterator(); entry.increment(list_error)) {
      if (list_error) break;
      std::string name = entry->path().filename().string();
      if (!is_conversation_id(name) || claimed.contains(name)) continue;
      fs::path history = entry->path() / "chat_history.jsonl";
      auto time = file_mtime(history);
      if (!time || *time < start) continue;
      if (!best || *time > best_time) {
        best = std::make_pair(name, history);
        best_time = *time;
      }
    }
  }
  return best;
}

}  // namespace bm::agent
