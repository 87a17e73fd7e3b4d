/*
 * Works out from environment variables, files under the data folder and the programs on the
 * machine what a turn of the ontology agent needs: whether it runs, how long, with which providers
 * and by which command. Each question is settled by the first source that gives a usable value,
 * and later sources are the fallback. The status functions form a second path: they read the
 * snapshot left in `hqs`, add the request branches found in the agent's repository, and turn the
 * result into JSON. Apart from the install check, nothing is remembered here between calls.
 */
#include "bot/hq_tav/tav_settings.h"

#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "agent/engine.h"
#include "agent/limit_status.h"
#include "agent/session_helpers.h"
#include "agent/tav_command.h"
#include "bot/hq_model.h"
#include "mission/launch/approval.h"
#include "reliability/process.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

// A value that is not valid UTF-8 counts as unset. A variable set to nothing comes back as an
// empty string, so callers that need real text trim it and test it themselves.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !system::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// A clock set before 1970 gives zero instead of a negative time.
double now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max(0.0, std::chrono::duration<double>(since).count());
}

// An engine must pass both tests: its cached limits do not stop it at `now`, and its program is
// found along `path`. The caller works out `path` and `now` once, so the engines of one turn are
// judged by the same values.
bool engine_usable(const fs::path& data, std::string_view engine, std::string_view path, double now) {
  auto views = agent::cached_engine_limits(data, engine, now);
  if (agent::engine_limit_status(data, engine, views, now).limited) return false;
  auto command = agent::engine_command(engine);
  return command && reliability::find_program(*command, path).has_value();
}

// The error_code form makes a missing or unreadable path false instead of throwing.
bool regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Computed once per process, whatever the answer.
bool tav_installed() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    const std::string path = agent::agent_path();
    bool on_path = false;
    std::size_t start = 0;
    // Walks the colon-separated entries, the last of which has no colon after it; `start` then
    // moves one past the size to end the loop. For `/a:/b` (size 5) it goes 0, 3, 6.
    while (start <= path.size() && !on_path) {
      std::size_t colon = path.find(':', start);
      std::string_view entry = std::string_view(path).substr(start, colon == std::string::npos ? colon : colon - start);
      start = colon == std::string::npos ? path.size() + 1 : colon + 1;
      // An empty entry would make the candidate plain `tav`, looked up in the current folder.
      if (entry.empty()) continue;
      fs::path candidate = fs::path(entry) / "tav";
      on_path = regular_file(candidate) && !agent::tav_launcher_problem(candidate);
    }
    installed = on_path || agent::find_tav_checkout(tav_search_folders()).has_value();
  });
  return installed;
}

std::string path_text(const fs::path& path) { return system::utf8_lossy(system::strip_verbatim_prefix(path).string()); }

// Takes an object by key or an array by position. Unknown keys are passed over and missing ones
// keep their defaults, but one known key of the wrong type rejects the whole snapshot.
std::optional<TavStatusSnapshot> snapshot_from(const Json& value) {
  TavStatusSnapshot snapshot;
  auto take = [&](std::string_view key, const Json& item) {
    if (key == "llm" || key == "model") {
      if (!item.is_string()) return false;
      (key == "llm" ? snapshot.llm : snapshot.model) = item.get<std::string>();
      return true;
    }
    if (key == "pendingQuestion") {
      if (item.is_null()) return true;
      if (!item.is_string()) return false;
      snapshot.pending_question = item.get<std::string>();
      return true;
    }
    if (key == "updatedAt") {
      // A fraction such as 1.5 or a negative number is refused, not rounded or raised to zero.
      if (!item.is_number_integer() || item.get<std::int64_t>() < 0) return false;
      snapshot.updated_at = item.get<std::int64_t>();
      return true;
    }
    return true;
  };
  static constexpr std::string_view kKeys[] = {"llm", "model", "pendingQuestion", "updatedAt"};
  if (value.is_object()) {
    for (const auto& [key, item] : value.items())
      if (!take(key, item)) return std::nullopt;
    return snapshot;
  }
  // Positions follow `kKeys`: `["a","b"]` sets llm to `a` and model to `b` and leaves the other
  // two at their defaults. A fifth element rejects the array.
  if (value.is_array() && value.size() <= 4) {
    for (std::size_t i = 0; i < value.size(); ++i)
      if (!take(kKeys[i], value[i])) return std::nullopt;
    return snapshot;
  }
  return std::nullopt;
}

}  // namespace

// The backend variable decides first, trimmed and in any case; a word it does not know falls
// through to the engine variable. There only the exact text `off` counts, so ` OFF ` switches the
// agent off in the first variable but not in the second.
bool hq_engine_setting() {
  if (auto backend = env_text("BRINDLEMOR_HQ_BACKEND")) {
    std::string word = system::to_lower_ascii(system::trim(*backend));
    if (word == "1" || word == "on" || word == "tav" || word == "true") return true;
    if (word == "0" || word == "off" || word == "false" || word == "legacy") return false;
  }
  if (auto engine = env_text("BRINDLEMOR_HQ_ENGINE"); engine && *engine == "off") return false;
  return true;
}

std::optional<std::chrono::nanoseconds> parse_limit_seconds(std::string_view text) {
  text = system::trim(text);
  // from_chars takes a minus sign only.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // `+5` is `5` by now, while `++5` still starts with a plus and is refused.
  if (text.empty() || text.front() == '+') return std::nullopt;
  double seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::general);
  // The number must use up the whole text: `1e3` gives 1000, but `10s` stops at the `s` and gives
  // none.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // from_chars also reads `inf` and `nan`, which must not reach the integer conversion below.
  if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
  constexpr double kCentury = 100.0 * 365 * 86400;
  // A century is about 3.15e18 nanoseconds, which fits a 64-bit count (about 9.22e18); a much
  // larger value would overflow it.
  seconds = std::min(seconds, kCentury);
  auto whole = std::floor(seconds);
  // Splitting keeps the whole seconds exact: 1.5 becomes 1 second and 500000000 nanoseconds.
  auto nanos = std::llround((seconds - whole) * 1e9);
  return std::chrono::seconds(static_cast<std::int64_t>(whole)) + std::chrono::nanoseconds(nanos);
}

// A zero in the options counts as not set. A variable that does not parse is passed over too,
// which leaves ten minutes.
std::chrono::nanoseconds tav_time_limit(const TavTurnOptions& options) {
  if (options.time_limit && options.time_limit->count() != 0) return *options.time_limit;
  if (auto text = env_text("BRINDLEMOR_HQ_TAV_TIMEOUT_SECS"))
    if (auto limit = parse_limit_seconds(*text)) return *limit;
  return std::chrono::seconds(600);
}

// A provider named in the options or the variable is returned alone, with no fallback behind it,
// and it also wins over mock mode. Otherwise the list is in order of preference, and it is empty
// when no engine is usable and no key is set.
std::vector<std::string> tav_providers(const fs::path& data, const TavTurnOptions& options) {
  if (options.llm)
    if (auto llm = system::trim(*options.llm); !llm.empty()) return {std::string(llm)};
  if (auto llm = env_text("BRINDLEMOR_HQ_TAV_LLM"))
    if (auto text = system::trim(*llm); !text.empty()) return {std::string(text)};
  auto mock = env_text("BRINDLEMOR_HQ_TAV_MOCK");
  if (options.mock || (mock && *mock == "1")) return {"anthropic"};

  std::vector<std::string> list;
  // A repeated text keeps its first, more preferred place.
  auto add = [&](std::string text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
  };
  auto provider_of = [](std::string_view engine) { return std::string(engine == "codex" ? "codex" : "claude-code"); };
  const std::string path = agent::agent_path();
  const double now = now_seconds();
  // The chat choice goes first. With engine codex and model `m` it adds `codex:m`; a later plain
  // `codex` from the priority list is a different text, so it stays as a further try.
  auto choice = read_chat_model(data);
  if ((choice.engine == "codex" || choice.engine == "claude") && engine_usable(data, choice.engine, path, now))
    add(choice.model.empty() ? provider_of(choice.engine) : provider_of(choice.engine) + ":" + choice.model);
  for (const auto& engine : agent::read_agent_priority(data))
    if ((engine == "codex" || engine == "claude") && engine_usable(data, engine, path, now)) add(provider_of(engine));
  bool keyed = false;
  for (const char* name : {"OPENROUTER_API_KEY", "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GEMINI_API_KEY",
                           "XAI_API_KEY", "LLAMA_API_KEY"})
    if (auto value = env_text(name); value && !system::trim(*value).empty()) keyed = true;
  if (auto own = env_text("TAV_LLM")) {
    std::string word = system::to_lower_ascii(system::trim(*own));
    if (!word.empty() && word != "offline" && word != "auto") keyed = true;
  }
  // `auto` comes last, behind the signed-in engines, and only when a key or a TAV_LLM other than
  // `offline` and `auto` is set.
  if (keyed) add("auto");
  return list;
}

std::optional<std::vector<std::string>> launcher_from_root(const fs::path& root) {
  if (!regular_file(root / "tav" / "cli.py")) return std::nullopt;
  return agent::tav_checkout_command(root);
}

// Gives the current folder with up to four parents, then the program's folder with up to five,
// nearest first and without repeats. A start that cannot be read is left out.
std::vector<fs::path> tav_search_folders() {
  std::vector<fs::path> folders;
  auto add_with_parents = [&](fs::path folder, int most) {
    for (int i = 0; i < most && !folder.empty(); ++i) {
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
      // The root is its own parent, so the climb would otherwise go on without moving.
      if (folder == folder.parent_path()) break;
      folder = folder.parent_path();
    }
  };
  std::error_code error;
  if (auto cwd = fs::current_path(error); !error) add_with_parents(cwd, 5);
  if (auto exe = fs::read_symlink("/proc/self/exe", error); !error) add_with_parents(exe.parent_path(), 6);
  return folders;
}

// A given root without `tav/cli.py` is no error: the search goes on to the variable and then to
// the machine.
std::optional<std::vector<std::string>> find_tav_launcher(const fs::path& data, const std::optional<fs::path>& root) {
  if (root)
    if (auto found = launcher_from_root(*root)) return found;
  if (auto env = env_text("BRINDLEMOR_HQ_TAV_ROOT"))
    if (auto trimmed = system::trim(*env); !trimmed.empty())
      if (auto found = launcher_from_root(fs::path(std::string(trimmed)))) return found;
  const std::string approval = mission::approval_mode(data);
  return agent::find_tav_command(agent::agent_path(), tav_search_folders(), approval == "all", approval);
}

fs::path tav_status_path(const fs::path& data) { return data / "hqs" / ".tav-status.json"; }

std::optional<TavStatusSnapshot> read_tav_status(const fs::path& data) {
  std::error_code error;
  if (!fs::is_regular_file(tav_status_path(data), error)) return std::nullopt;
  std::string text;
  {
    std::FILE* file = std::fopen(tav_status_path(data).c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    char buffer[8192];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    std::fclose(file);
  }
  std::vector<JsonDuplicateKey> duplicates;
  auto value = parse_json(text, &duplicates);
  // The parser may still return a value when a key is repeated, so the list of duplicates is
  // checked as well.
  if (!value || !duplicates.empty()) return std::nullopt;
  return snapshot_from(*value);
}

// Writes the same keys `snapshot_from` reads, with null for no question; a change here must be
// matched there.
std::string tav_status_json(const TavStatusSnapshot& snapshot) {
  Json out = Json::object();
  out["llm"] = snapshot.llm;
  out["model"] = snapshot.model;
  out["pendingQuestion"] = snapshot.pending_question ? Json(*snapshot.pending_question) : Json(nullptr);
  out["updatedAt"] = snapshot.updated_at;
  return out.dump();
}

TavEngineStatus tav_overview_status(const fs::path& data) {
  TavEngineStatus status;
  status.enabled = hq_engine_setting();
  if (status.enabled) {
    // `tav_installed` keeps its first answer for the whole process; the second checkout search is
    // what notices one added later.
    if (auto env = env_text("BRINDLEMOR_HQ_TAV_ROOT"); env && !system::trim(*env).empty() &&
                                                       launcher_from_root(fs::path(std::string(system::trim(*env)))))
      status.available = true;
    else
      status.available = tav_installed() || agent::find_tav_checkout(tav_search_folders()).has_value();
  }
  status.backend = status.available ? "tav" : "legacy";
  const fs::path repo = data / "hqs" / ".tav";
  status.repo = path_text(repo);
  auto snapshot = read_tav_status(data).value_or(TavStatusSnapshot{});
  status.llm = snapshot.llm;
  status.model = snapshot.model;
  status.pending_question = snapshot.pending_question;
  status.updated_at = snapshot.updated_at;
  std::error_code error;
  // A repository without a `.git` folder is taken as bare, with `refs` directly inside it.
  fs::path git = fs::is_directory(repo / ".git", error) ? repo / ".git" : repo;
  // A missing folder sets `error` and leaves the list empty. An entry named `7` becomes `req/7`.
  for (fs::directory_iterator it(git / "refs" / "heads" / "req", error), end; !error && it != end; it.increment(error)) {
    std::string name = system::utf8_lossy(it->path().filename().string());
    if (!name.empty() && name.front() != '.') status.open_branches.push_back("req/" + name);
  }
  // Folder order is unspecified. The sort is by text, so `req/10` comes before `req/2`.
  std::sort(status.open_branches.begin(), status.open_branches.end());
  return status;
}

Json tav_engine_status_json(const TavEngineStatus& status) {
  Json out = Json::object();
  out["enabled"] = status.enabled;
  out["available"] = status.available;
  out["backend"] = status.backend;
  out["repo"] = status.repo;
  out["llm"] = status.llm;
  out["model"] = status.model;
  out["openBranches"] = status.open_branches;
  out["pendingQuestion"] = status.pending_question ? Json(*status.pending_question) : Json(nullptr);
  out["updatedAt"] = status.updated_at;
  return out;
}

}  // namespace bm::bot
