// The app's list of agent sessions, one row per session folder: what the window's tab
// bar, the sidebar and the session history show of each.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "system/json.h"

namespace bm::agent {

struct SessionRow {
  std::string id;
  std::string kind;       // "Shell" when the record names none
  std::string directory;  // the worktree's path as git lists it when it is one
  std::string project;
  std::string ipc;
  std::optional<std::string> transcript;
  std::optional<std::string> last_reply;
  double last_active = 0;  // Unix seconds; 0 when unknown
  bool asleep = false;
  bool can_sleep = false;
  std::string author;
  bool own = true;
  bool alive = false;
  std::optional<std::string> workflow;
  std::optional<std::int64_t> workflow_id;
  std::optional<std::string> workflow_project;
  std::optional<std::int64_t> workflow_run;
  std::vector<std::string> workflow_tasks;
  bool workflow_routine = false;
  bool workflow_running = false;
  std::optional<std::string> branch;
};

// A project folder's worktree paths, listed once per listing.
using WorktreeCache = std::map<std::string, std::vector<std::string>>;

// One folder of `sessions` as a row; nothing for an entry that is no folder or a
// session whose tab a running headless workflow hid.
std::optional<SessionRow> read_session_row(const std::filesystem::path& folder, WorktreeCache& worktrees);

// The transcript the agent tool's hooks named last in an IPC folder: of `stop.json` and
// `session.json`, the one written later that names one.
std::optional<std::string> last_transcript_path(const std::filesystem::path& ipc);

// Every session of the base folder's `sessions`, latest activity first, ties by id.
std::vector<SessionRow> find_subagent_sessions(const std::filesystem::path& base);

// The window's form: keys in their fixed order, optional workflow keys only when set.
Json session_row_json(const SessionRow& row);

}  // namespace bm::agent
