#include "agent/session_list.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <compare>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/engine_labels.h"
#include "agent/session_host.h"
#include "agent/session_record.h"
#include "agent/session_workflow.h"
#include "git/output.h"
#include "git/submodules.h"
#include "git/worktree_list.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLongestReply = 4000;

const Json* member(const Json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

std::optional<std::string> text_at(const Json& record, const char* key) {
  const Json* value = member(record, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool true_at(const Json& record, const char* key) {
  const Json* value = member(record, key);
  return value && value->is_boolean() && value->get<bool>();
}

std::optional<Json> read_json_file(const fs::path& path) {
  auto bytes = system::posix::read_file(path);
  if (!bytes) return std::nullopt;
  auto parsed = parse_json(*bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}


std::optional<std::string> last_reply_of(const fs::path& ipc) {
  auto stop = read_json_file(ipc / "stop.json");
  if (!stop) return std::nullopt;
  auto message = text_at(*stop, "last_assistant_message");
  if (!message) return std::nullopt;
  std::string reply(system::trim(*message));
  if (reply.empty()) return std::nullopt;
  // Counted in characters, so a cut never splits one.
  auto chars = system::utf8_char_count(reply);
  if (chars <= kLongestReply) return reply;
  std::size_t skip = chars - kLongestReply;
  std::size_t at = 0;
  while (skip > 0 && at < reply.size()) {
    ++at;
    while (at < reply.size() && (static_cast<unsigned char>(reply[at]) & 0xC0) == 0x80) ++at;
    --skip;
  }
  return "…" + reply.substr(at);
}

std::string resolved_directory(const std::string& directory, const std::string& project, WorktreeCache& cache) {
  if (!directory.empty() && !project.empty()) {
    auto found = cache.find(project);
    if (found == cache.end()) {
      std::vector<std::string> paths;
      for (const auto& entry : git::list_worktrees(project)) paths.push_back(entry.path);
      found = cache.emplace(project, std::move(paths)).first;
    }
    for (const auto& path : found->second)
      if (git::paths_match(path, directory)) return path;
  }
  return git::canonical_path_string(directory);
}

std::optional<std::string> branch_of(const std::string& directory) {
  std::string lowered = system::to_lower_ascii(directory);
  std::replace(lowered.begin(), lowered.end(), '\\', '/');
  if (lowered.find("/.pool/") == std::string::npos && lowered.find("/worktrees/") == std::string::npos)
    return std::nullopt;
  return git::worktree_branch_from_files(directory);
}

std::atomic<std::uint64_t> g_last_count{std::numeric_limits<std::uint64_t>::max()};

}  // namespace

std::optional<std::string> last_transcript_path(const fs::path& ipc) {
  std::optional<std::string> newest;
  fs::file_time_type newest_time = fs::file_time_type::min();
  for (const char* name : {"stop.json", "session.json"}) {
    auto record = read_json_file(ipc / name);
    if (!record) continue;
    auto path = text_at(*record, "transcript_path");
    if (!path || path->empty()) continue;
    std::error_code error;
    auto when = fs::last_write_time(ipc / name, error);
    if (error) when = fs::file_time_type::min();
    if (!newest || when > newest_time) {
      newest = *path;
      newest_time = when;
    }
  }
  return newest;
}

std::optional<SessionRow> read_session_row(const fs::path& folder, WorktreeCache& worktrees) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::nullopt;
  Json meta = Json::object();
  if (auto read = read_session_meta(folder); read && read->is_object()) meta = std::move(*read);
  if (true_at(meta, "workflowHidden")) return std::nullopt;

  SessionRow row;
  row.id = system::utf8_lossy(folder.filename().string());
  const fs::path ipc = folder / "ipc";
  row.ipc = ipc.string();
  row.project = text_at(meta, "project").value_or("");
  row.directory = resolved_directory(text_at(meta, "directory").value_or(""), row.project, worktrees);

  if (auto workflow = text_at(meta, "workflow"); workflow && !workflow->empty()) {
    row.workflow = *workflow;
    row.workflow_running = true_at(meta, "workflowRunning");
    row.workflow_routine = true_at(meta, "workflowRoutine");
  }
  if (const Json* tasks = member(meta, "workflowTasks"); tasks && tasks->is_array())
    for (const auto& task : *tasks)
      if (task.is_string()) row.workflow_tasks.push_back(task.get<std::string>());
  auto slept = text_at(meta, "slept");
  row.asleep = slept && !slept->empty();

  std::string engine;
  if (auto named = text_at(meta, "engine"))
    engine = *named;
  else if (auto kind = text_at(meta, "kind"))
    engine = system::to_lower_ascii(*kind);
  if (row.workflow || row.asleep) {
    row.alive = row.workflow_running;
    row.can_sleep = false;
  } else {
    row.alive = live_host_pid(folder / "sock").has_value();
    row.can_sleep = row.alive && true_at(meta, "desktop") && is_session_engine(system::to_lower_ascii(engine));
  }

  auto kind = text_at(meta, "kind");
  row.kind = kind && !kind->empty() ? *kind : "Shell";
  row.author = shell_session_title(row.kind, text_at(meta, "author").value_or(""));
  row.branch = branch_of(row.directory);
  row.transcript = last_transcript_path(ipc);
  row.last_reply = last_reply_of(ipc);
  if (const Json* active = member(meta, "lastActive"); active && active->is_number())
    row.last_active = active->get<double>() + kSince2001Offset;
  row.workflow_id = json_integer(meta, "workflowId");
  row.workflow_run = json_integer(meta, "workflowRun");
  if (auto project = text_at(meta, "workflowProject"); project && !project->empty()) row.workflow_project = *project;
  return row;
}

std::vector<SessionRow> find_subagent_sessions(const fs::path& base) {
  const fs::path folder = base / "sessions";
  std::vector<SessionRow> rows;
  std::error_code error;
  fs::directory_iterator it(folder, error), end;
  if (error) return rows;
  WorktreeCache worktrees;
  for (; it != end; it.increment(error)) {
    if (error) break;
    if (auto row = read_session_row(it->path(), worktrees)) rows.push_back(std::move(*row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const SessionRow& a, const SessionRow& b) {
    if (auto order = std::strong_order(a.last_active, b.last_active); order != 0) return order > 0;
    return a.id < b.id;
  });
  auto count = static_cast<std::uint64_t>(rows.size());
  if (g_last_count.exchange(count) != count)
    system::log_line("subagents", fmt::format("{} session(s) found under {}", count, folder.string()));
  return rows;
}

Json session_row_json(const SessionRow& row) {
  auto optional_text = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); };
  Json out = Json::object();
  out["id"] = row.id;
  out["kind"] = row.kind;
  out["directory"] = row.directory;
  out["project"] = row.project;
  out["ipc"] = row.ipc;
  out["transcript"] = optional_text(row.transcript);
  out["lastReply"] = optional_text(row.last_reply);
  out["lastActive"] = std::isfinite(row.last_active) ? row.last_active : 0.0;
  out["asleep"] = row.asleep;
  out["canSleep"] = row.can_sleep;
  out["author"] = row.author;
  out["own"] = row.own;
  out["alive"] = row.alive;
  if (row.workflow) out["workflow"] = *row.workflow;
  if (row.workflow_id) out["workflowId"] = *row.workflow_id;
  if (row.workflow_project) out["workflowProject"] = *row.workflow_project;
  if (row.workflow_run) out["workflowRun"] = *row.workflow_run;
  if (!row.workflow_tasks.empty()) out["workflowTasks"] = row.workflow_tasks;
  if (row.workflow_routine) out["workflowRoutine"] = true;
  if (row.workflow_running) out["workflowRunning"] = true;
  if (row.branch) out["branch"] = *row.branch;
  return out;
}

}  // namespace bm::agent
