/*
 * Turns a launch request into a running agent session with its own folder under `sessions`, or
 * hands back the mission's session that is already alive. For a mission, the start holds the (hub,
 * mission) lock, looks for a live session, clears out dead ones, then builds folder, command line
 * and record before the command is run. The engine may change early on, so id and command are
 * settled after that choice. The folders on disk are the shared state: the record one start writes
 * is what the next one for that mission finds.
 */
#include "agent/session_start.h"

#include "agent/engine_install.h"

#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "agent/cmdline.h"
#include "agent/codex_hooks.h"
#include "agent/engine.h"
#include "agent/engine_defaults.h"
#include "agent/hub_config.h"
#include "agent/engine_fallback.h"
#include "agent/mcp_config.h"
#include "agent/session_command.h"
#include "agent/session_env.h"
#include "agent/session_helpers.h"
#include "agent/session_host.h"
#include "agent/session_ipc.h"
#include "agent/session_record.h"
#include "agent/session_workflow.h"
#include "agent/trust_stores.h"
#include "git/main_guard.h"
#include "git/output.h"
#include "git/protected_checkouts.h"
#include "git/worktree_list.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "system/atomic_file.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {

namespace fs = std::filesystem;

// Holding the lock means being `owner` with `depth` above 0, not holding `mutex`, which is taken
// just long enough to read or change these fields. Nested guards on one thread take depth from 1
// to 2 and back, and other threads get in when it reaches 0.
struct FolderSessionGuard::Lock {
  std::mutex mutex;
  std::condition_variable released;
  std::thread::id owner;  // guarded by mutex
  int depth = 0;          // guarded by mutex
};

FolderSessionGuard::FolderSessionGuard(std::shared_ptr<Lock> lock) : m_lock(std::move(lock)) {
  std::unique_lock hold(m_lock->mutex);
  auto self = std::this_thread::get_id();
  // A thread that already owns the lock skips the wait. Without this test a nested guard would
  // wait for its own depth to fall to 0 and block forever.
  if (m_lock->owner != self) {
    m_lock->released.wait(hold, [&] { return m_lock->depth == 0; });
    m_lock->owner = self;
  }
  ++m_lock->depth;
}

FolderSessionGuard::~FolderSessionGuard() {
  // A guard that was moved from has an empty pointer and must not lower the depth, since the guard
  // it moved into will do that.
  if (!m_lock) return;
  std::lock_guard hold(m_lock->mutex);
  // Waking one waiter is enough because one thread alone can take the lock next. The Lock outlives
  // this body: `m_lock` gives up its reference after `hold` has released the mutex.
  if (--m_lock->depth == 0) {
    m_lock->owner = {};
    m_lock->released.notify_one();
  }
}

FolderSessionGuard folder_session_lock(const fs::path& hub, std::int64_t number) {
  static std::mutex map_mutex;
  static std::map<std::string, std::shared_ptr<FolderSessionGuard::Lock>> locks;  // guarded by map_mutex
  // The folder is brought to one spelling because the lock is found by text: "/work/hub/" and
  // "/work/hub" with mission 12 both give "/work/hub|12". Two spellings would give two locks, and
  // two sessions could start side by side.
  std::string folder = git::plain_path_string(hub);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  std::string key = fmt::format("{}|{}", folder, number);
  std::shared_ptr<FolderSessionGuard::Lock> lock;
  {
    std::lock_guard hold(map_mutex);
    // Drops locks that the map alone still refers to, so the map does not grow with each mission
    // ever started. A guard that holds or waits for a lock has its own reference, and references
    // are handed out under `map_mutex`, so a count of 1 cannot rise during this sweep.
    std::erase_if(locks, [&](const auto& entry) { return entry.second.use_count() == 1 && entry.first != key; });
    auto& slot = locks[key];
    if (!slot) slot = std::make_shared<FolderSessionGuard::Lock>();
    lock = slot;
  }
  // `map_mutex` is already released here. The guard may wait for the length of a whole start, and
  // holding the map meanwhile would stall the starts of unrelated missions too.
  return FolderSessionGuard(std::move(lock));
}

namespace {

// Uses lstat, so a symbolic link does not count as a regular file, even when it points at one.
bool regular_file_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A missing key or a value that is not a number gives 0, which callers treat as "unknown": it
// sorts last as an activity time and fails the start window.
double number_or_zero(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_number() ? it->get<double>() : 0.0;
}

// A session is asleep when `slept` holds non-empty text; a null, an empty string or a missing key
// means awake.
bool sleeping(const Json& record) {
  auto it = record.find("slept");
  return it != record.end() && it->is_string() && !it->get<std::string>().empty();
}


// Truncates and writes in place, so a reader could see a partial file. Here it writes into a new
// session folder before the session's command is started.
[[nodiscard]] std::expected<void, std::string> write_plain(const fs::path& path, std::string_view bytes) {
  auto fd = system::posix::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!fd) return std::unexpected(fd.error().text());
  if (auto written = system::posix::write_all(fd->get(), bytes); !written)
    return std::unexpected(written.error().text());
  return {};
}

// Looks for the option as an item of its own; a joined form such as "--model=x" is not matched.
bool has_model_option(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "-m" || a == "--model"; });
}

// The usage-limit switch moves the mission to the session's new engine and name.
void move_mission_to(const fs::path& hub, std::int64_t number, const std::string& name, const std::string& engine,
                     const std::string& limited) {
  // A mission whose file cannot be read is left as it is, and the session still starts. The same
  // holds for a failed save below, which is only logged.
  auto record = hub::read_mission_file(hub, number);
  if (!record) return;
  record->agent = name;
  record->extra.set("engine", engine);
  Json limited_list = Json::array();
  // The engines already noted as limited are kept and the new one is added once. With ["claude"]
  // held and "codex" limited the list becomes ["claude","codex"]; a second switch away from codex
  // leaves it so. A stored value that is not an array is replaced.
  if (const Json* held = record->extra.find("limitedEngines"); held && held->is_array()) limited_list = *held;
  bool listed = std::any_of(limited_list.begin(), limited_list.end(),
                            [&](const Json& item) { return item.is_string() && item.get<std::string>() == limited; });
  if (!listed) limited_list.push_back(limited);
  record->extra.set("limitedEngines", std::move(limited_list));
  if (auto saved = hub::save_mission(hub, std::move(*record)); !saved)
    system::log_line("session", fmt::format("mission {} kept its previous agent after the usage-limit switch: {}",
                                            number, saved.error()));
}

}  // namespace

std::optional<std::string> live_sessions_for(const fs::path& data, const fs::path& hub, std::int64_t mission,
                                             double window) {
  std::error_code error;
  fs::directory_iterator sessions(data / "sessions", error);
  if (error) return std::nullopt;
  double now = now_since_2001();
  struct Live {
    std::string id;
    bool host = false;
    double last_active = 0;
  };
  std::vector<Live> live;
  for (const auto& entry : sessions) {
    auto record = read_session_meta(entry.path());
    if (!record || !session_for_mission(*record, hub, mission) || sleeping(*record)) continue;
    // A running host is proof enough of life. Without one, the session may still be starting up,
    // so the tests below decide by its age and by the files that mark its end.
    bool host = live_host_pid(entry.path() / "sock").has_value();
    if (!host) {
      // A window of 0 or less accepts running hosts alone. An `exit` or `failure.json` file shows
      // that the session has already ended, however recently it started.
      if (window <= 0 || regular_file_at(entry.path() / "exit") ||
          regular_file_at(entry.path() / "ipc" / "failure.json"))
        continue;
      double started = record->contains("started") && (*record)["started"].is_number()
                           ? (*record)["started"].get<double>()
                           : number_or_zero(*record, "lastActive");
      // With a window of 15, a start 10 seconds ago passes and one 20 seconds ago does not. The
      // absolute difference also rejects a start time far in the future, as after a clock change,
      // and a missing time (0) fails the first test.
      if (!(started > 0) || !(std::abs(now - started) < window)) continue;
    }
    live.push_back({entry.path().filename().string(), host, number_or_zero(*record, "lastActive")});
  }
  if (live.empty()) return std::nullopt;
  // Running hosts come before sessions still starting, and within each group the latest activity
  // comes first. Equal entries keep their directory order.
  std::stable_sort(live.begin(), live.end(), [](const Live& a, const Live& b) {
    if (a.host != b.host) return a.host;
    return a.last_active > b.last_active;
  });
  return live.front().id;
}

// Judges by the host alone, without the start window. The caller must therefore hold the mission's
// lock and have found nothing with `live_sessions_for` first, or a session whose host is just
// coming up would lose its folder.
std::size_t retire_inactive_sessions(const fs::path& data, const fs::path& hub, std::int64_t mission) {
  std::error_code error;
  fs::directory_iterator sessions(data / "sessions", error);
  if (error) return 0;
  std::size_t retired = 0;
  for (const auto& entry : sessions) {
    auto record = read_session_meta(entry.path());
    if (!record || !session_for_mission(*record, hub, mission)) continue;
    if (live_host_pid(entry.path() / "sock")) continue;
    fs::remove_all(entry.path(), error);
    // A folder that could not be removed completely is not counted and its ipc owner entry stays;
    // the loop goes on with the next session.
    if (error) continue;
    (void)system::posix::unlink(ipc_owner_path(data, entry.path() / "ipc"));
    system::log_line("session", fmt::format("{}: retired inactive session of mission {} before starting replacement",
                                            entry.path().filename().string(), mission));
    ++retired;
  }
  return retired;
}

void record_telemetry_event(const fs::path& data, const std::string& event) {
  // Serialises the read, the increment and the write among this process's threads; otherwise two
  // events at once could both read 4 and both store 5.
  static std::mutex lock;
  std::lock_guard hold(lock);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // The day in local time as year-month-day takes 10 characters and the closing null, so it fits.
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  fs::path file = data / "telemetry.json";
  // Counting starts over from an empty object when the file is missing, unreadable or not a JSON
  // object, so a damaged file does not stop the count.
  Json counts = Json::object();
  if (auto bytes = system::posix::read_file(file))
    if (auto parsed = parse_json(*bytes); parsed && parsed->is_object()) counts = std::move(*parsed);
  Json& day = counts[date];
  if (!day.is_object()) day = Json::object();
  Json& count = day[event];
  // A stored 4 becomes 5; a new event, or a value that is not an unsigned number, becomes 1.
  count = count.is_number_unsigned() ? count.get<std::uint64_t>() + 1 : 1;
  if (auto saved = system::write_file_atomic(file, system::json_text(counts)); !saved)
    system::log_line("telemetry", fmt::format("{} not counted: {}", event, saved.error().text()));
}

[[nodiscard]] std::expected<std::string, std::string> start_agent_session(const fs::path& data, const fs::path& zor,
                                                            const SessionLaunch& given,
                                                            const std::optional<std::string>& resume,
                                                            bool may_fall_back, const CommandBuilder& builder) {
  auto log = [](const std::string& line) { system::log_line("session", line); };
  // Held until the function returns, so the check for a live session and the writing of the new
  // record are one step. A start without a mission or hub takes no lock and looks for no
  // duplicate.
  std::optional<FolderSessionGuard> guard;
  if (given.mission && !given.hub.empty()) {
    guard.emplace(folder_session_lock(given.hub, *given.mission));
    // The 15 seconds cover the gap between writing the record and the host answering on its
    // socket. A second start within that gap gets the first session's id.
    if (auto existing = live_sessions_for(data, given.hub, *given.mission, 15)) {
      log(fmt::format(
          "prevented duplicate session for mission {}: reusing active session {} instead of starting {} ({})",
          *given.mission, *existing, given.name, given.engine));
      return *existing;
    }
    if (auto retired = retire_inactive_sessions(data, given.hub, *given.mission); retired > 0)
      log(fmt::format("mission {}: retired {} inactive session(s) before starting {} ({})", *given.mission, retired,
                      given.name, given.engine));
  }

  SessionLaunch launch = copy_session_launch(given);
  // A resumed conversation belongs to the engine that held it, so a resume never switches engine.
  // From here on `launch` is used instead of `given`, because the engine and name may change.
  if (!resume && may_fall_back && is_fallback_engine(launch.engine)) {
    auto choice = fallback_engine(launch.engine, data, agent_path());
    if (choice.replaced) {
      log(fmt::format("not starting {}: it is already at its usage limit, starting {} by agent priority",
                      *choice.replaced, choice.engine));
      if (launch.mission)
        record_telemetry_event(data, fmt::format("fallback.mission.{}.{}", *choice.replaced, choice.engine));
      launch.engine = choice.engine;
      // The name goes with the engine and has to be replaced before the id is made from it. The
      // mission is moved along too, so its file names the agent that really runs.
      launch.name = new_session_name(choice.engine);
      if (launch.mission) move_mission_to(launch.hub, *launch.mission, launch.name, launch.engine, *choice.replaced);
    }
  }

  std::string id = new_session_id(launch.name);
  fs::path folder = data / "sessions" / id;
  fs::path ipc = folder / "ipc";
  fs::path mcp_path = folder / "mcp.json";

  // `directory` here is the hub, while the same key in the session record below is the working
  // folder.
  Json registration = Json::object();
  registration["directory"] = launch.hub;
  registration["author"] = launch.name;
  registration["project"] = launch.project;
  std::error_code error;
  fs::create_directories(ipc, error);
  if (error) return std::unexpected(error.message());
  if (auto registered = write_ipc_registration(data, ipc, registration); !registered)
    return std::unexpected(registered.error().text());

  record_zor_path(data, zor);
  move_direct_mcp_servers(data);
  // Written before the command is built because the builder receives this file's path through the
  // context.
  if (auto written = write_plain(mcp_path, system::json_text(session_mcp_config(data, zor, ipc, launch.engine)));
      !written)
    return std::unexpected(written.error());

  const bool guarded_engine = launch.engine != "shell";
  const std::optional<fs::path> hub_folder =
      launch.hub.empty() ? std::nullopt : std::optional<fs::path>(fs::path(launch.hub));
  // A plain shell is left out of the checkout guards. The result is dropped on purpose, so the
  // outcome of guarding does not decide whether the session starts.
  if (guarded_engine && !launch.project.empty() && fs::is_directory(launch.project, error))
    (void)git::guard_protected_checkouts(launch.project, zor, hub_folder);

  ToolContext context{mcp_path.string(), zor.string(), ipc.string()};
  auto built = builder(launch.engine, launch.request, context);
  if (!built || built->empty()) {
    // The folder already exists but has no record yet, so it is removed before giving up;
    // otherwise a nameless leftover would stay under `sessions`. The refusals below do the same.
    fs::remove_all(folder, error);
    log(fmt::format("{}: no command for {}", id, launch.engine));
    return std::unexpected(fmt::format("No command for {}.", launch.engine));
  }
  std::vector<std::string> command = std::move(*built);
  if (auto refusal = claude_root_refusal(command, launch.env, ::geteuid())) {
    fs::remove_all(folder, error);
    log(fmt::format("{}: not started: claude refuses --dangerously-skip-permissions as root outside a sandbox", id));
    return std::unexpected(*refusal);
  }
  // The engine's own program that is not there would only make the terminal end at once
  // with 127; the caller is told instead, in the form the window offers the install for.
  if (auto own = engine_command(launch.engine); own && launch.engine != "tav" && command.front() == *own &&
                                               !program_on_search_path(agent_path(), *own) &&
                                               !found_by_login_shell(*own)) {
    // Reached when both lookups failed: the agent PATH and the login shell, which is asked as well
    // because the command is later run through one. A command whose first item is not the engine's
    // own program is not checked.
    fs::remove_all(folder, error);
    log(fmt::format("{}: not started: {} is on no folder of the agent PATH", id, *own));
    return std::unexpected(agent_missing_text(launch.engine));
  }
  bool has_request = !launch.request.empty();

  // An agent on a main or work-branch checkout is told to hand its changes to a mission,
  // and codex gets its status hooks (with the edit guard there) on its command line.
  std::optional<fs::path> guard_dir;
  // For a shell `guard_dir` stays empty, and that same value later reaches the command line and
  // the session's environment.
  if (guarded_engine) {
    guard_dir = git::main_guard_dir(launch.cwd, launch.hub);
    if (guard_dir && hub_folder) (void)git::set_guard_hub_config(*guard_dir, zor, *hub_folder);
  }
  command = add_main_checkout_rule(launch.engine, std::move(command), has_request, zor, ipc, guard_dir,
                                   codex_hook_overrides);
  command = add_codex_git_roots(launch.engine, std::move(command), has_request, launch.cwd);

  // A resume id is only recorded here; no arguments for it are added, so the builder's command
  // must already carry them. A new claude session gets its id chosen in advance, so the record can
  // name the conversation from the start. Other engines begin with null.
  std::optional<std::string> conversation = resume;
  if (!conversation && launch.engine == "claude" && command.front() == "claude") {
    std::string fresh = new_conversation_id();
    command = append_resume_args("claude", std::move(command), has_request, fresh, "", false);
    conversation = fresh;
  }

  // A ticket name needs an issue of 1 or more, a mission and a hub; without one of these the flag
  // helper gets nothing.
  std::optional<std::string> ticket;
  if (launch.issue && *launch.issue >= 1 && launch.mission && !launch.hub.empty())
    ticket = issue_ticket(launch.hub, *launch.issue);
  command = add_session_name_flag(launch.engine, std::move(command), has_request, ticket);
  if (ticket && launch.mission) log(fmt::format("{}: mission {} session named {}", id, *launch.mission, *ticket));

  std::optional<std::string> override_model;
  for (const auto& [name, value] : launch.env)
    if (name == "BRINDLEMOR_MODEL" && !system::trim(value).empty()) {
      // The first value that is not blank wins, so an empty or all-space entry is passed over.
      // Trimming serves the test alone; the value is kept as given.
      override_model = value;
      break;
    }
  std::optional<std::string> default_model =
      launch.hub.empty() ? std::nullopt : default_model_for(launch.hub, launch.engine);
  if (default_model) command = add_model_flag(*default_model, std::move(command));
  if (override_model && !has_model_option(command))
    command = add_model_arg_if_valid(std::move(command), override_model);
  std::optional<std::string> model = override_model ? override_model : default_model;

  std::string account_dir = session_account_dir(data, launch);
  // The tool must find its folder trusted, or its trust question blocks the session
  // before any hook runs.
  trust_project_folders(data, launch.engine,
                        account_dir.empty() ? std::nullopt : std::optional<fs::path>(account_dir), launch.cwd);
  // Wrapping comes last because the steps above inspect and extend the engine's own arguments,
  // such as `command.front()`.
  command = login_shell_command(command);

  std::string directory =
      launch.mission ? git::plain_path_string(launch.cwd) : git::registered_worktree_path(launch.project, launch.cwd);

  Json meta = Json::object();
  meta["id"] = id;
  meta["kind"] = session_kind_name(launch.engine);
  meta["engine"] = launch.engine;
  meta["directory"] = directory;
  meta["project"] = launch.project;
  meta["lastActive"] = session_time_json(now_since_2001());
  // This is the time `live_sessions_for` measures its window from, so it must come from the same
  // clock, `now_since_2001`.
  meta["started"] = session_time_json(now_since_2001());
  meta["conversation"] = conversation ? Json(*conversation) : Json(nullptr);
  meta["effort"] = launch.effort;
  meta["model"] = model ? Json(*model) : Json(nullptr);
  meta["accountDir"] = account_dir;
  meta["author"] = launch.name;
  meta["hub"] = launch.hub;
  meta["issue"] = launch.issue ? Json(*launch.issue) : Json(nullptr);
  meta["mission"] = launch.mission ? Json(*launch.mission) : Json(nullptr);
  meta["ticket"] = ticket ? Json(*ticket) : Json(nullptr);
  meta["desktop"] = true;
  // Present only when an override was given, unlike the optional values above, which are written
  // as null when absent.
  if (override_model) meta["modelOverride"] = *override_model;
  if (auto written = write_session_meta(folder, meta); !written) return std::unexpected(written.error());

  // The record is on disk before this call, so the session can be found as soon as it runs. On
  // failure the folder goes together with the record, or the next start would take it for a
  // session still coming up.
  if (auto started = session_env(data, zor, folder, launch, command, guard_dir); !started) {
    fs::remove_all(folder, error);
    return std::unexpected(started.error());
  }

  log(fmt::format("{}: {} started for {} in {} (issue {}, effort {}, request {} chars)", id,
                  engine_display_name(launch.engine), launch.name, launch.cwd,
                  launch.issue ? std::to_string(*launch.issue) : std::string("none"), launch.effort,
                  system::utf8_char_count(launch.request)));
  // A resume counts as a resume alone. A new start counts under the engine finally used, after a
  // fallback, and once more as a mission start when it has a mission.
  if (resume) {
    record_telemetry_event(data, "agent.resume");
  } else {
    record_telemetry_event(data, "agent.start." + launch.engine);
    if (launch.mission) record_telemetry_event(data, "mission.start");
  }
  return id;
}

}  // namespace bm::agent
