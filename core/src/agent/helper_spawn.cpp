/*
 * Starts a helper: spawn_helper settles the engine and model, waits in admit for a free slot, and
 * enters a running record under the same lock. launch_helper then prepares the folder, starts the
 * process and hands it to detached threads that collect errors, watch the time limit and follow
 * the output. The record exists before the process, so it holds the slot during the launch; each
 * failure after that point has to remove it again. Between the two the lock is free, so the helper
 * may be stopped or forgotten before it has a pid.
 */
#include "agent/helper_spawn.h"

#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <utility>
#include <vector>

#include "agent/codex_mcp_names.h"
#include "agent/engine.h"
#include "agent/helper_command.h"
#include "agent/helper_limits.h"
#include "agent/helper_run.h"
#include "agent/helper_stop.h"
#include "agent/helpers_state.h"
#include "agent/limit_status.h"
#include "agent/session_helpers.h"
#include "system/atomic_file.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "system/threads.h"

extern char** environ;

namespace bm::agent {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kHelperEngines = {"claude", "codex", "antigravity", "grok"};
// Atomic because tests may change it while spawns are waiting in other threads.
std::atomic<std::int64_t> g_admission_wait_ms{45000};

constexpr std::string_view kAntigravityAgent =
    "---\n"
    "name: brindlemor-helper\n"
    "description: A helper that drives its own browser tabs.\n"
    "mainAgent: true\n"
    "subagent: false\n"
    "tools: [read_file]\n"
    "---\n"
    "You drive your own browser tabs with the browser tools of the brindlemor MCP server.\n";

bool is_helper_engine(std::string_view engine) {
  return std::find(kHelperEngines.begin(), kHelperEngines.end(), engine) != kHelperEngines.end();
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool engine_limited(const fs::path& data, std::string_view engine, double now) {
  return engine_limit_status(data, engine, cached_engine_limits(data, engine, now), now).limited;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t chars = 0;
  // Counts UTF-8 characters by leaving out continuation bytes; "é" has two bytes and counts once.
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return chars;
}

struct Admission {
  std::size_t total = 0;
  std::size_t own = 0;
};

// Waits, first come first served, for a slot; on admission the lock stays held.
std::expected<void, std::string> admit(HelperRegistry& registry, std::unique_lock<std::mutex>& lock,
                                       const std::string& caller) {
  auto started = HelperClock::now();
  auto deadline = started + std::chrono::milliseconds(g_admission_wait_ms.load());
  const fs::path key = caller_table_key(caller);
  // Read back before counting: helpers saved as running are turned into stopped ones here and so
  // take up no slot.
  load_caller_helpers(registry, caller);
  std::optional<std::uint64_t> ticket;
  auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(HelperClock::now() - started).count();
  };
  while (true) {
    std::size_t total = count_running_helpers(registry);
    std::size_t own = count_running_helpers_of_caller(registry, caller);
    bool blocked = false;
    // Slots go to earlier waiters first. The loop ends at this request's own ticket, and a
    // newcomer without a ticket stands behind the whole queue. A waiter whose caller is at its own
    // limit is passed over, since a free slot would not help it and it would hold up everyone
    // else.
    for (const auto& waiting : registry.queue) {
      if (ticket && waiting.number == *ticket) break;
      if (count_running_helpers_of_caller(registry, waiting.caller.string()) < kHelpersPerCallerLimit) {
        blocked = true;
        break;
      }
    }
    // Returns with the lock still held. The caller must add its record before letting go, or
    // another thread could count the same slot as free.
    if (total < kHelpersRunningLimit && own < kHelpersPerCallerLimit && !blocked) {
      if (ticket) {
        std::erase_if(registry.queue, [&](const HelperTicket& t) { return t.number == *ticket; });
        // The counts are one higher than measured because they include the helper about to be
        // entered.
        system::log_line("helper", fmt::format("agent_spawn admitted after waiting {}ms (ticket {}, running {}/{}, own "
                                               "{}/{}) for {}",
                                               elapsed_ms(), *ticket, total + 1, kHelpersRunningLimit, own + 1,
                                               kHelpersPerCallerLimit, caller));
      }
      return {};
    }
    auto now = HelperClock::now();
    // Tested after the admission check, so a request woken by the deadline still gets one last
    // try.
    if (now >= deadline) {
      if (ticket) {
        // The ticket has to leave the queue on this path too; otherwise it would go on blocking
        // newcomers.
        std::erase_if(registry.queue, [&](const HelperTicket& t) { return t.number == *ticket; });
        system::log_line("helper", fmt::format("agent_spawn wait timed out after {}ms (ticket {}, running {}/{}, own "
                                               "{}/{}) for {}",
                                               elapsed_ms(), *ticket, total, kHelpersRunningLimit, own,
                                               kHelpersPerCallerLimit, caller));
      }
      if (own == 0)
        return std::unexpected(
            fmt::format("{} helper agents are already running in other workflows and no slot "
                        "opened within {}s. Retry agent_spawn shortly.",
                        kHelpersRunningLimit, 45));
      if (total >= kHelpersRunningLimit || own < kHelpersPerCallerLimit)
        return std::unexpected(
            fmt::format("{} helper agents are already running ({} yours). Wait for one to finish with agent_wait.",
                        kHelpersRunningLimit, own));
      // Reached when the program as a whole has room but this caller has used up its own share.
      return std::unexpected(
          fmt::format("{} helper agents are already running for this caller (per-workflow limit {} "
                      "of {}). Wait for one to finish with agent_wait.",
                      own, kHelpersPerCallerLimit, kHelpersRunningLimit));
    }
    // A ticket is drawn once, on the first failed try, and kept through all later wake-ups, so the
    // request does not lose its place.
    if (!ticket) {
      ticket = registry.next_ticket++;
      registry.queue.push_back({key, *ticket});
      system::log_line("helper", fmt::format("agent_spawn queued (ticket {}, position {}, running {}/{}, own {}/{}) "
                                             "for {}",
                                             *ticket, registry.queue.size(), total, kHelpersRunningLimit, own,
                                             kHelpersPerCallerLimit, caller));
    }
    // Releases the lock while it sleeps. Each wake-up, spurious or not, goes back to the top and
    // counts again, because the tables and the queue may have changed.
    registry.changed.wait_until(lock, deadline);
  }
}

}  // namespace

void set_helper_admission_wait_for_testing(std::chrono::milliseconds wait) { g_admission_wait_ms = wait.count(); }

std::uint32_t helper_limit_minutes(std::uint64_t max_minutes) {
  // 0 becomes 1 and 500 becomes 60, so the narrowing to 32 bits can't lose anything.
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(max_minutes, 1, 60));
}

std::vector<std::string> helper_environment(const HelperSpawn& spawn, const std::vector<std::string>& ours) {
  std::vector<std::string> env;
  const bool ipc_engine = spawn.engine == "grok" || spawn.engine == "antigravity";
  // These values replace inherited ones. BRINDLEMOR_HELPER is also the mark by which the registry
  // recognises a leftover helper process after a restart, so its form must match helper_id.
  std::vector<std::pair<std::string, std::string>> set = {{"ZOR_AGENT_ID", std::to_string(spawn.number)},
                                                          {"BRINDLEMOR_HELPER", helper_id(spawn.caller, spawn.number)},
                                                          {"PATH", agent_path()}};
  if (ipc_engine) {
    set.emplace_back("ZOR_IPC_DIR", spawn.caller);
    set.emplace_back("BRINDLEMOR_ZOR", spawn.zor.string());
    set.emplace_back("ZOR_ENGINE", spawn.engine);
  }
  for (const auto& entry : ours) {
    auto eq = entry.find('=');
    std::string name = upper(entry.substr(0, eq));
    // Dropped whatever the letter case. ZOR_IPC_DIR is removed for every engine and comes back
    // from the list above for grok and antigravity alone; a claude or codex helper starts without
    // it.
    if (name == "CLAUDECODE" || name == "ZOR_IPC_DIR" || name.starts_with("CLAUDE_CODE") ||
        name.starts_with("ANTIGRAVITY_"))
      continue;
    std::string plain = entry.substr(0, eq);
    // Inherited entries that the list replaces are left out, so that no name appears twice with
    // different values. Unlike the test above, this one is case-sensitive.
    if (std::any_of(set.begin(), set.end(), [&](const auto& pair) { return pair.first == plain; })) continue;
    env.push_back(entry);
  }
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);
  return env;
}

std::expected<HelperRecord, std::string> launch_helper(const HelperSpawn& spawn,
                                                       const std::vector<std::string>& command,
                                                       std::uint64_t max_minutes) {
  const std::uint32_t n = spawn.number;
  // The record was entered before this call, so even this early return has to give its slot back.
  if (command.empty()) {
    forget_helper(spawn.caller, n);
    return std::unexpected(std::string("No command for the helper."));
  }
  // The folder is prepared per engine. claude gets its server configuration in a file beside the
  // work folder, antigravity gets an agent description inside it, and the other engines need just
  // the folder itself.
  fs::path work = helper_work_dir(spawn);
  std::string prepare_error;
  std::error_code error;
  fs::create_directories(work, error);
  if (error) {
    prepare_error = error.message();
  } else if (spawn.engine == "claude") {
    auto saved =
        system::write_file_atomic(helper_mcp_path(spawn.caller, n), system::json_text(helper_mcp_config(spawn)));
    if (!saved) prepare_error = saved.error().text();
  } else if (spawn.engine == "antigravity") {
    fs::create_directories(work / ".agents" / "agents", error);
    if (error) {
      prepare_error = error.message();
    } else if (auto saved =
                   system::write_file_atomic(work / ".agents" / "agents" / "brindlemor-helper.md", kAntigravityAgent);
               !saved) {
      prepare_error = saved.error().text();
    }
  }
  if (!prepare_error.empty()) {
    system::log_line("helper", fmt::format("agent {} not started: could not prepare its folder in {}: {}", n,
                                           spawn.caller, prepare_error));
    // The folder goes before the record. Once the record is forgotten its number can be given out
    // again, and a later removal would then hit the folder of the new helper.
    remove_helper_folder(spawn);
    forget_helper(spawn.caller, n);
    return std::unexpected(fmt::format("Could not prepare the helper's folder: {}", prepare_error));
  }

  std::vector<std::string> ours;
  for (char** entry = environ; entry && *entry; ++entry) ours.emplace_back(*entry);
  reliability::ChildCommand child_command;
  child_command.program = command.front();
  // The first element is the program itself and is not repeated among the arguments.
  child_command.args.assign(command.begin() + 1, command.end());
  child_command.cwd = work;
  // The helper gets no input, so a tool that tries to read some meets the end at once instead of
  // waiting.
  child_command.stdin_mode = reliability::ChildCommand::Stdin::null;
  child_command.base_env = helper_environment(spawn, ours);
  auto started = reliability::start_child(child_command);
  if (!started) {
    // The same order as after a failed preparation: files first, then the record that reserves
    // their number.
    remove_helper_folder(spawn);
    forget_helper(spawn.caller, n);
    system::log_line("helper",
                     fmt::format("agent {} not started: could not start {}: {}", n, spawn.engine, started.error()));
    return std::unexpected(fmt::format("Could not start {}: {}", spawn.engine, started.error()));
  }
  reliability::RunningChild child = std::move(*started);
  const std::uint32_t minutes = helper_limit_minutes(max_minutes);

  std::optional<HelperRecord> copy;
  {
    auto& registry = helper_registry();
    std::lock_guard lock(registry.mutex);
    auto& table = load_caller_helpers(registry, spawn.caller);
    auto it = table.find(n);
    if (it != table.end()) {
      // From here on a stop can find the process. The start time is set again so that preparing
      // the folder does not count as running time.
      it->second.pid = static_cast<std::uint32_t>(child.pid);
      it->second.started = HelperClock::now();
      copy = it->second;
    }
  }
  // The record was removed during the launch. Nothing else knows this process, so it is ended and
  // reaped here; otherwise it would run on unseen or stay behind as a zombie.
  if (!copy) {
    kill_helper_group(child.pid);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    remove_helper_folder(spawn);
    return std::unexpected(std::string("The helper's place was lost before it started."));
  }
  // Saves the pid, without which a restarted app could not find and end the process group.
  save_helpers_state(spawn.caller);
  // The helper was stopped after its record was entered but before the pid was known, so that stop
  // had no process to signal. The threads below are still started, because they reap the child and
  // remove its folder.
  if (copy->status != "running") kill_helper_group(child.pid);
  system::log_line("helper", fmt::format("agent {} \"{}\" started ({}, pid {}, task {} chars, limit {} min), limited "
                                         "to the browser tools in agents/{}.work",
                                         n, spawn.name, spawn.engine, child.pid, char_count(spawn.task), minutes, n));

  auto tail = std::make_shared<HelperErrTail>();
  if (child.err) {
    auto err_fd = std::make_shared<system::UniqueFd>(std::move(child.err));
    // `started` is a plain bool, so it is set before the following thread is created and not
    // touched afterwards. That thread reads it to decide whether to wait for the end of the error
    // text.
    tail->started = system::spawn_detached(fmt::format("helper-{}-err", n).c_str(), 64 * 1024, [err_fd, tail] {
                      collect_helper_stderr(std::move(*err_fd), tail);
                    }).has_value();
  }
  (void)system::spawn_detached(fmt::format("helper-{}-watch", n).c_str(), 64 * 1024,
                               [caller = spawn.caller, n, minutes] { watch_helper(caller, n, minutes); });
  // Shared ownership lets the closure be copied although the child's descriptors can only be
  // moved. The child is moved out when the thread runs.
  auto owned_child = std::make_shared<reliability::RunningChild>(std::move(child));
  auto follow = system::spawn_detached(fmt::format("helper-{}", n).c_str(), 256 * 1024, [owned_child, spawn, tail] {
    run_helper_output(std::move(*owned_child), spawn, tail);
  });
  if (!follow) system::log_line("helper", fmt::format("agent {} could not be followed: {}", n, follow.error()));
  // The copy dates from the moment the pid was entered; the helper may already have gone further.
  return *copy;
}

std::expected<SpawnedHelper, std::string> spawn_helper(const HelperSpawnRequest& request) {
  if (!is_helper_engine(request.engine))
    return std::unexpected(std::string("engine must be one of: claude, codex, antigravity, grok."));
  std::string name(system::trim(request.name));
  std::string task(system::trim(request.task));
  if (name.empty() || task.empty()) return std::unexpected(std::string("agent_spawn needs name and task."));

  const fs::path data = system::data_dir();
  const std::string search_path = agent_path();
  const double now = wall_seconds();
  std::string engine = request.engine;
  std::optional<std::string> requested_engine;
  if (engine_limited(data, engine, now)) {
    // If none of the helper engines is found on the path, the search itself is taken as useless
    // and the check is dropped. Otherwise it would rule out every candidate.
    bool check_installed = std::any_of(kHelperEngines.begin(), kHelperEngines.end(),
                                       [&](std::string_view e) { return engine_program_on_path(search_path, e); });
    std::optional<std::string> replacement;
    // Takes the first usable engine in priority order. The limited engine itself and names that
    // are not helper engines are passed over, so the list may hold other entries.
    for (const auto& candidate : read_agent_priority(data)) {
      if (candidate == engine || !is_helper_engine(candidate)) continue;
      if (check_installed && !engine_program_on_path(search_path, candidate)) continue;
      if (engine_limited(data, candidate, now)) continue;
      replacement = candidate;
      break;
    }
    if (!replacement) {
      system::log_line("helper", fmt::format("helper spawn refused: requested engine {} and all other helper engines "
                                             "are at their usage limit or unavailable",
                                             engine));
      std::vector<std::string_view> others;
      for (auto e : kHelperEngines)
        if (e != engine) others.push_back(e);
      return std::unexpected(
          fmt::format("Cannot start helper: {} is at its usage limit, and all other helper engines "
                      "({}) are also at their usage limit or unavailable.",
                      engine, fmt::join(others, ", ")));
    }
    system::log_line("helper", fmt::format("requested helper engine {} is at its usage limit; switched to {} per agent "
                                           "priority",
                                           engine, *replacement));
    // The old name is kept before it is overwritten: it goes into the record and the answer, and
    // it decides below whether the model still applies.
    requested_engine = engine;
    engine = *replacement;
  }

  const AgentConfigTargets paths = codex_home_dir();
  // Tests the engine finally chosen, so a switch to codex is covered as well. It comes before
  // admission, so a refusal leaves no record and takes no slot.
  if (engine == "codex") {
    auto names = codex_unswitchable_mcp_servers(paths.codex_config);
    if (!names.empty()) {
      system::log_line("helper", fmt::format("codex helper refused: {} MCP server(s) in its config cannot be turned "
                                             "off with -c",
                                             names.size()));
      return std::unexpected(
          fmt::format("A Codex helper cannot start: Codex's -c cannot turn off the MCP server(s) {} "
                      "in {}. Rename them to letters, digits, _ and -, or use another engine.",
                      fmt::join(names, ", "), system::display_path(paths.codex_config)));
    }
  }

  std::optional<std::string> model;
  std::string wanted_model = request.model ? std::string(system::trim(*request.model)) : std::string();
  // A model name belongs to the engine it was asked for, so after a switch the new engine runs
  // without an override. A blank name counts as none.
  if (requested_engine && !wanted_model.empty())
    system::log_line("helper", fmt::format("dropping requested model override after switching helper engine from {} "
                                           "to {}",
                                           *requested_engine, engine));
  else if (!wanted_model.empty())
    model = wanted_model;

  auto& registry = helper_registry();
  std::uint32_t number = 0;
  {
    std::unique_lock lock(registry.mutex);
    if (auto admitted = admit(registry, lock, request.caller); !admitted) return std::unexpected(admitted.error());
    // Looked up afresh, because the table may have been swept away while admit slept.
    HelperTable& table = load_caller_helpers(registry, request.caller);
    // One more than the highest number still kept: 1, 2 and 5 give 6, but once 5 is forgotten the
    // next is 3. A number is therefore unique among present records, not for all time.
    number = table.empty() ? 1 : table.rbegin()->first + 1;
    HelperRecord record;
    record.owner = request.owner;
    record.name = name;
    record.engine = engine;
    record.requested_engine = requested_engine;
    record.number = number;
    // The record's default status is running, so it counts against both limits from here on,
    // before any process exists.
    table.emplace(number, std::move(record));
  }
  // Saved with pid 0 for now; if the app restarts at this point, the record is read back as
  // stopped and no process is signalled.
  save_helpers_state(request.caller);

  HelperSpawn spawn{name, task, engine, request.zor, request.caller, model, number};
  auto launched = launch_helper(spawn, build_helper_command(spawn, paths), request.max_minutes);
  // launch_helper has already removed the record and the folder on the paths that fail, so the
  // error is just passed on.
  if (!launched) return std::unexpected(launched.error());
  return SpawnedHelper{number, name, engine, requested_engine};
}

}  // namespace bm::agent
