/*
 * Carries out the closing of a session's tab, working from the session's folder. When no live host
 * is found but the record still marks a headless workflow as running, flags in that record hide
 * the tab and nothing is deleted. Otherwise a live host's process tree is noted, the host is asked
 * to end, and what remains is ended by pid. The folder goes last, because the socket, the host pid
 * and the record are all read from it.
 */
#include "agent/session_close.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <chrono>

#include "agent/host_end.h"
#include "agent/session_host.h"
#include "agent/session_processes.h"
#include "agent/session_record.h"
#include "agent/session_workflow.h"
#include "system/atomic_file.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::agent {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void log(const std::string& line) { system::log_line("session", line); }

bool is_true(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

// A workflow that runs without a window still needs the folder: only the tab goes.
bool hide_for_running_workflow(const std::string& id, const fs::path& folder) {
  // Each false sends the caller on to the full close, so a record that cannot be read or names no
  // workflow does not keep its folder.
  auto meta = read_session_meta(folder);
  if (!meta || !meta->is_object()) return false;
  auto workflow = meta->find("workflow");
  if (workflow == meta->end() || !workflow->is_string()) return false;
  // Taken before the record grows: its entries move when keys are added.
  const std::string name = workflow->get<std::string>();
  if (!is_true(*meta, "workflowRunning") && !is_true(*meta, "workflowHidden")) return false;
  auto pid = meta->find("workflowPid");
  // A missing or null pid does not disprove the run, so the tab is then hidden on the flags alone.
  // A recorded pid whose process is gone returns false.
  if (pid != meta->end() && !pid->is_null() && !workflow_pid_alive(*meta, false)) return false;
  (*meta)["workflowHidden"] = true;
  (*meta)["workflowClosedByUser"] = true;
  (*meta)["lastActive"] = session_time_json(now_since_2001());
  (void)write_session_meta(folder, *meta);
  log(fmt::format("{}: tab closed while headless workflow '{}' is still running; hid tab and kept session folder and "
                  "hub pointer until workflow finishes",
                  id, name));
  return true;
}

}  // namespace

std::expected<void, std::string> close_session_tab(const fs::path& data, const std::string& id) {
  auto folder = session_dir(data, id);
  if (!folder) return std::unexpected(folder.error());
  std::error_code error;
  if (!fs::is_directory(*folder, error)) {
    log(fmt::format("{}: not ended: the app keeps no such session", id));
    return std::unexpected(system::ui_is_korean() ? "이미 끝난 세션입니다." : "This session has already ended.");
  }
  const fs::path socket = *folder / "sock";
  const bool alive = live_host_pid(socket).has_value();
  if (!alive && hide_for_running_workflow(id, *folder)) return {};

  // Pid 0 stands for no pid to end by: none was read, or it is this program's own.
  std::uint32_t host_pid = read_host_pid(*folder).value_or(0);
  // Filled before the host is asked to end: once a parent exits, its children get a new parent,
  // and a walk down from the host would miss them.
  std::vector<std::uint32_t> tree;
  if (host_pid != 0 && host_pid == static_cast<std::uint32_t>(::getpid())) {
    log(fmt::format("{}: closing: its host pid {} is this program; its processes are not ended by pid", id, host_pid));
    host_pid = 0;
  } else if (host_pid != 0) {
    tree = process_tree(host_pid);
  }

  if (alive) {
    log(fmt::format("{}: closing: asking its program to end (host pid {}, {} processes)", id,
                    host_pid != 0 ? std::to_string(host_pid) : "unknown", tree.size()));
    // The result has two layers: an error means the ask itself failed, false that the program
    // still runs. Both lead to ending the processes below.
    auto went = ask_host_end(socket, 1500ms);
    if (!went) log(fmt::format("{}: closing: its host did not take the ask ({})", id, went.error()));
    if (went && *went) {
      log(fmt::format("{}: closing: its program ended when asked", id));
      kill_leftover_processes(id, tree);
    } else {
      log(fmt::format("{}: closing: its program still runs after it was asked to end; ending its processes", id));
      auto left = terminate_session_tree(id, host_pid != 0, host_pid, tree);
      if (!left.empty())
        log(fmt::format("{}: closing: pids {} still exiting after SIGKILL; the session is closed anyway", id,
                        fmt::join(left, ", ")));
      else
        log(fmt::format("{}: closing: its program, its children and its host have ended", id));
    }
  }

  // This overload reports through the error code instead of throwing, so a folder that stays
  // behind gets an "exit" file and the close still succeeds.
  fs::remove_all(*folder, error);
  if (error) {
    log(fmt::format("{}: closing: its folder was not removed: {}", id, error.message()));
    (void)system::write_file_atomic(*folder / "exit", "closed");
  }
  log(fmt::format("{}: ended by its tab's close button ({}), its folder removed", id,
                  alive ? "its program was running" : "no program was running"));
  return {};
}

}  // namespace bm::agent
