/*
 * Gathers what the first-run screen and the tour need to know, and records when each is finished.
 * status_of merges the onboarding file, the tour setting and the hub list with a companion check,
 * the agent tools and the repositories found under the given roots. complete_onboarding and
 * complete_tour read, change and write onboarding.json under file_lock, so within this process
 * neither loses the other's change. Tool detection keeps its own cache behind a second mutex, and
 * no code here holds both at once.
 */
#include "mission/setup/onboarding.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "agent/engine.h"
#include "agent/session_helpers.h"
#include "git/runner.h"
#include "hub/hub_folders.h"
#include "mission/setup/add_project.h"
#include "system/atomic_file.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/settings_view.h"
#include "system/text.h"

namespace bm::mission {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMostDiscovered = 20;
// The cache is emptied before an insert once it holds more than 63 entries, so it never grows
// beyond 64.
constexpr std::size_t kCacheBound = 63;

struct AgentTool {
  std::string_view engine;
  std::string_view name;
};
constexpr AgentTool kAgentTools[] = {
    {"claude", "Claude"}, {"codex", "Codex"}, {"grok", "Grok"}, {"antigravity", "Antigravity"}};

// Reading, changing and writing the onboarding file is one step for this process:
// two writers would otherwise share the temporary name.
std::mutex& file_lock() {
  static std::mutex lock;
  return lock;
}

// A search-path folder as the tool cache sees it: installing or removing a program
// changes the folder's modification time.
struct FolderStamp {
  std::string folder;
  bool is_folder = false;
  // Seconds and nanoseconds; empty when stat fails, so a missing folder that appears later changes
  // the key.
  std::optional<std::pair<long long, long long>> mtime;
  auto operator<=>(const FolderStamp&) const = default;
};

// Ordered member by member so that it can key a std::map; a changed stamp gives a different key,
// and the old entry stops matching.
struct ToolKey {
  std::string search_path;
  std::vector<FolderStamp> stamps;
  auto operator<=>(const ToolKey&) const = default;
};

// Splits at colons and stamps each non-empty piece in order. "/a::/b" gives stamps for /a and /b,
// while the full text stays in search_path, so "/a:/b" is still another key. An empty path gives
// no stamps.
ToolKey tool_key(std::string_view search_path) {
  ToolKey key{std::string(search_path), {}};
  std::string_view rest = search_path;
  while (true) {
    size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    if (!folder.empty()) {
      FolderStamp stamp{folder, false, std::nullopt};
      struct stat st {};
      if (::stat(folder.c_str(), &st) == 0) {
        stamp.is_folder = S_ISDIR(st.st_mode);
        stamp.mtime = std::pair<long long, long long>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
      }
      key.stamps.push_back(std::move(stamp));
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return key;
}

std::mutex& tool_cache_lock() {
  static std::mutex lock;
  return lock;
}
std::map<ToolKey, std::vector<AgentToolInfo>>& tool_cache() {
  static std::map<ToolKey, std::vector<AgentToolInfo>> cache;
  return cache;
}

// The folder new projects go into.

struct TourSetting {
  bool seen = false;
  bool open = false;
};

TourSetting tour_setting(const fs::path& data) {
  auto values = system::tailoring_values(data);
  auto it = values.find("tour");
  if (it == values.end()) return {};
  return {it->second == "seen", it->second == "open now"};
}

// Does not take file_lock. Callers must have released it, or onboarding and tour writes would wait
// behind the companion check, which may take ten seconds.
OnboardingStatus status_of(const fs::path& data, const OnboardingInputs& inputs) {
  TourSetting tour = tour_setting(data);
  OnboardingStatus status;
  if (auto file = read_onboarding_file(data)) {
    status.first_run_done = file->first_run_done;
    status.toured = file->toured || tour.seen;
  } else {
    // Someone who already has projects is past the first run, file or not.
    bool has_projects = !hub::list_project_hubs(data).empty();
    status.first_run_done = has_projects;
    status.toured = has_projects || tour.seen;
  }
  status.tour_open = tour.open;
  status.zor = project::check_companion(inputs.zor, 10s);
  status.agents = detect_agent_tools(inputs.search_path);
  status.discovered_projects = discover_projects(data, inputs.roots);
  return status;
}

}  // namespace

// Absent texts become null instead of being left out, so the four keys are present in every
// result.
Json to_json(const project::CompanionCheck& check) {
  auto text_or_null = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); };
  return Json{{"ready", check.ready},
              {"path", text_or_null(check.path)},
              {"version", text_or_null(check.version)},
              {"error", text_or_null(check.error)}};
}

Json to_json(const OnboardingStatus& status) {
  Json agents = Json::array();
  for (const auto& a : status.agents) agents.push_back({{"engine", a.engine}, {"name", a.name}, {"installed", a.installed}});
  Json found = Json::array();
  for (const auto& p : status.discovered_projects)
    found.push_back({{"path", p.path}, {"name", p.name}, {"alreadyAdded", p.already_added}});
  return Json{{"firstRunDone", status.first_run_done},
              {"toured", status.toured},
              {"tourOpen", status.tour_open},
              {"zor", to_json(status.zor)},
              {"agents", std::move(agents)},
              {"discoveredProjects", std::move(found)}};
}

OnboardingInputs onboarding_inputs() {
  return {agent::find_zor_binary(), agent::agent_search_path(), {projects_root()}};
}

OnboardingStatus gather_onboarding_status(const fs::path& data) { return onboarding_status(data, onboarding_inputs()); }

// Invalid UTF-8, a repeated key, a top level that is no object or a known key that is not a
// boolean all give nothing, as a missing file does. A known key that is absent stays false:
// {"toured":true,"x":1} gives first_run_done false, toured true and x in other.
std::optional<OnboardingFile> read_onboarding_file(const fs::path& data) {
  auto text = system::posix::read_file(data / "onboarding.json");
  if (!text || !system::is_valid_utf8(*text)) return std::nullopt;
  std::vector<JsonDuplicateKey> duplicates;
  auto parsed = parse_json(*text, &duplicates);
  if (!parsed || !parsed->is_object() || !duplicates.empty()) return std::nullopt;
  OnboardingFile file;
  for (const auto& [key, value] : parsed->items()) {
    if (key == "firstRunDone" || key == "toured") {
      if (!value.is_boolean()) return std::nullopt;
      (key == "toured" ? file.toured : file.first_run_done) = value.template get<bool>();
    } else {
      file.other[key] = value;
    }
  }
  return file;
}

// The two known keys come from the struct's own fields; the same names inside other are skipped,
// as they would overwrite those values.
std::string onboarding_file_text(const OnboardingFile& file) {
  Json out = Json::object();
  out["firstRunDone"] = file.first_run_done;
  out["toured"] = file.toured;
  if (file.other.is_object())
    for (const auto& [key, value] : file.other.items())
      if (key != "firstRunDone" && key != "toured") out[key] = value;
  return system::json_text(out, system::JsonLayout::indented);
}

// Takes no lock itself: the callers here hold file_lock, because the temporary name carries only
// the process id and two threads would share it.
[[nodiscard]] std::expected<void, std::string> write_onboarding_file(const fs::path& data, const OnboardingFile& file) {
  std::error_code ec;
  fs::create_directories(data, ec);
  if (ec) return std::unexpected(ec.message());
  system::AtomicWrite how;
  how.private_folder = false;
  how.temp = data / fmt::format(".onboarding.json.{}.tmp", ::getpid());
  if (auto written = system::write_file_atomic(data / "onboarding.json", onboarding_file_text(file), how); !written)
    return std::unexpected(written.error().text());
  return {};
}

std::vector<DiscoveredProject> discover_projects(const fs::path& data, const std::vector<fs::path>& roots) {
  std::set<std::string> added;
  for (const auto& hub : hub::list_project_hubs(data))
    if (hub.path) added.insert(*hub.path);
  std::vector<DiscoveredProject> found;
  std::set<std::string> taken;
  for (const auto& root : roots) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    // A root that is missing or unreadable is passed over; the remaining roots are still read.
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      // The limit counts over all roots together and is applied in directory order, before the
      // sort.
      if (ec || found.size() >= kMostDiscovered) break;
      const fs::path& entry = it->path();
      std::error_code probe;
      if (!fs::is_directory(entry, probe)) continue;
      // symlink_status looks at .git itself, so a folder, a file as in a linked worktree, or a
      // link all count, and git need not be run.
      if (!fs::exists(fs::symlink_status(entry / ".git", probe))) continue;
      std::string text = system::display_path(entry);
      // Repeated roots would list a repository twice; the first find is kept.
      if (!taken.insert(text).second) continue;
      std::string name = entry.filename().empty() ? text : system::display_path(entry.filename());
      found.push_back({text, name, added.contains(text)});
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const DiscoveredProject& a, const DiscoveredProject& b) {
    if (a.already_added != b.already_added) return !a.already_added;
    return system::to_lower(a.name) < system::to_lower(b.name);
  });
  return found;
}

std::vector<AgentToolInfo> detect_agent_tools(std::string_view search_path) {
  // The key is made before the probing, so a folder changed meanwhile shows another time on the
  // next call and the older answer is not reused.
  ToolKey key = tool_key(search_path);
  {
    std::lock_guard lock(tool_cache_lock());
    auto hit = tool_cache().find(key);
    if (hit != tool_cache().end()) return hit->second;
  }
  // The lock is not held while probing; two threads with the same key may both probe, and the
  // later result replaces the earlier.
  std::vector<AgentToolInfo> tools;
  std::vector<std::string> said;
  for (const auto& tool : kAgentTools) {
    bool installed = agent::engine_on_path(search_path, tool.engine);
    tools.push_back({std::string(tool.engine), std::string(tool.name), installed});
    said.push_back(fmt::format("{} {}", tool.engine, installed ? "yes" : "no"));
  }
  {
    std::lock_guard lock(tool_cache_lock());
    if (tool_cache().size() > kCacheBound) tool_cache().clear();
    tool_cache().insert_or_assign(std::move(key), tools);
  }
  system::log_line("onboarding", fmt::format("agent CLIs detected: {}", fmt::join(said, ", ")));
  return tools;
}

// git rev-parse also searches the folders above, so a subfolder of a repository passes too. The
// time limit keeps a hanging git from blocking the import.
bool importable_repository(const fs::path& folder) {
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return false;
  return git::run_git_timed({"rev-parse", "--git-dir"}, folder, 10s).ok;
}

OnboardingStatus onboarding_status(const fs::path& data, const OnboardingInputs& inputs) {
  return status_of(data, inputs);
}

// Imports run first and outside the lock, since each starts git. A path that is no repository is
// skipped and a failed add is logged, so neither stops the rest. Imports already made stay even if
// writing the file then fails.
[[nodiscard]] std::expected<OnboardingStatus, std::string> complete_onboarding(
    const fs::path& data, const std::vector<std::string>& import_paths, const OnboardingInputs& inputs) {
  std::size_t imported = 0;
  for (const auto& given : import_paths) {
    fs::path folder(std::string(system::trim(given)));
    if (!importable_repository(folder)) continue;
    if (auto added = add_project(folder.string(), data)) ++imported;
    else system::log_line("onboarding", fmt::format("{} not imported: {}", folder.string(), added.error()));
  }
  bool tour_open = false;
  {
    std::lock_guard lock(file_lock());
    OnboardingFile file = read_onboarding_file(data).value_or(OnboardingFile{});
    bool toured_before = file.toured;
    file.first_run_done = true;
    if (auto written = write_onboarding_file(data, file); !written) return std::unexpected(written.error());
    if (!toured_before && !tour_setting(data).seen) {
      (void)system::app_setting_set_user(data, "tour", "open");  // a tour that cannot open is no reason to fail
      tour_open = true;
    }
  }
  system::log_line("onboarding", fmt::format("first-run onboarding completed: {} project(s) imported, tour_open={}",
                                             imported, tour_open));
  return status_of(data, inputs);
}

// Marks the first run done as well, so a tour closed without complete_onboarding does not leave
// that flag unset.
[[nodiscard]] std::expected<void, std::string> complete_tour(const fs::path& data) {
  {
    std::lock_guard lock(file_lock());
    OnboardingFile file = read_onboarding_file(data).value_or(OnboardingFile{});
    file.first_run_done = true;
    file.toured = true;
    if (auto written = write_onboarding_file(data, file); !written) return std::unexpected(written.error());
  }
  (void)system::app_setting_set_user(data, "tour_closed", "");  // the file already says seen
  system::log_line("onboarding", "tour marked seen");
  return {};
}

}  // namespace bm::mission
