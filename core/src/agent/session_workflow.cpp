#include "agent/session_workflow.h"

#include <fmt/format.h>
#include <optional>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "agent/session_helpers.h"
#include "agent/session_ipc.h"
#include "agent/session_record.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"
#include "workflow/run_lock.h"

namespace bm::agent {

namespace fs = std::filesystem;

namespace {

bool probe_pid(std::int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

const Json* member(const Json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(std::string(key));
  return it == record.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::int64_t> json_integer(const Json& record, std::string_view key) {
  const Json* value = member(record, key);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

bool workflow_pid_alive(const Json& record, bool own_is_dead) {
  if (auto pid = json_integer(record, "workflowPid")) {
    if (own_is_dead && *pid == ::getpid()) return false;
    return probe_pid(*pid);
  }
  const Json* routine = member(record, "workflowRoutine");
  const Json* hub = member(record, "hub");
  auto run = json_integer(record, "workflowId");
  if (!routine || !routine->is_boolean() || !routine->get<bool>() || !hub || !hub->is_string() || !run) return false;
  auto pid = workflow::read_run_lock_pid(hub->get<std::string>(), *run);
  return pid && *pid > 0 && probe_pid(*pid);
}

bool session_for_mission(const Json& record, const fs::path& hub, std::int64_t mission) {
  if (!record.is_object()) return false;
  if (const Json* workflow = member(record, "workflow"); workflow && !workflow->is_null()) return false;
  auto number = json_integer(record, "mission");
  const Json* own_hub = member(record, "hub");
  return number && *number == mission && own_hub && own_hub->is_string() &&
         same_folder(own_hub->get<std::string>(), hub);
}

std::size_t sweep_workflow_sessions(const fs::path& data) {
  std::error_code error;
  fs::directory_iterator sessions(data / "sessions", error);
  if (error) return 0;
  std::size_t removed = 0;
  for (const auto& entry : sessions) {
    if (!fs::is_directory(entry.path(), error)) continue;
    auto record = read_session_meta(entry.path());
    if (!record) continue;
    const Json* workflow = member(*record, "workflow");
    if (!workflow || !workflow->is_string()) continue;
    std::string name = entry.path().filename().string();
    std::string text = workflow->get<std::string>();
    if (workflow_pid_alive(*record, true)) {
      system::log_line(
          "workflow",
          fmt::format("session {} of '{}' kept at launch: its workflow process is still running", name, text));
      continue;
    }
    fs::remove_all(entry.path(), error);
    if (error) continue;
    system::log_line("workflow",
                     fmt::format("session {} of '{}' found at launch: ended, its run ended with the app", name, text));
    ++removed;
  }
  (void)sweep_ipc_owners(data);
  return removed;
}

namespace {

// Cuts at `count` Unicode scalar values; gives whether anything was cut.
bool cut_scalars(std::string& text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == count) {
      text.resize(i);
      return true;
    }
    ++seen;
  }
  return false;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

std::vector<std::string> agent_step_titles(const workflow::Workflow& workflow) {
  std::vector<std::string> titles;
  for (const auto& step : workflow.steps) {
    if (step.kind != "agent" || !step.prompt) continue;
    std::string_view rest = *step.prompt;
    while (true) {
      auto end = rest.find('\n');
      std::string line(system::trim(rest.substr(0, end)));
      if (!line.empty()) {
        if (scalar_count(line) > 80) {
          cut_scalars(line, 79);
          line += "…";
        }
        titles.push_back(std::move(line));
        break;
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return titles;
}

std::string shell_session_title(std::string_view kind, std::string_view title) {
  if (system::to_lower_ascii(kind) != "shell") return std::string(title);
  std::string_view t = system::trim(title);
  if (t.empty()) return "";
  std::string base = system::ui_is_korean() ? "터미널" : "Terminal";
  for (std::string_view word : {"Agent", "agent", "Shell", "shell", "에이전트"}) {
    if (t == word) return base;
    if (t.size() > word.size() && t.starts_with(word) && t[word.size()] == ' ') {
      std::string_view r = system::trim(t.substr(word.size() + 1));
      return r.empty() ? base : base + " " + std::string(r);
    }
  }
  return std::string(title);
}

}  // namespace bm::agent
