// What a caller hands in to start (or wake) an agent session.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bm::agent {

// Ordered (name, value) pairs a child starts with: applied in order, the last pair of a
// name wins, and an empty value removes the variable from what the child inherits.
using EnvList = std::vector<std::pair<std::string, std::string>>;

struct SessionLaunch {
  std::optional<std::int64_t> issue;
  std::optional<std::int64_t> mission;
  std::string engine;  // `shell` for a plain shell
  std::string effort;
  std::string cwd;
  std::string project;
  std::string hub;  // may be empty
  std::string name;
  std::string request;
  EnvList env;
};

inline SessionLaunch copy_session_launch(const SessionLaunch& launch) { return launch; }

// The files a session's agent tool is pointed at.
struct ToolContext {
  std::string mcp_config;  // the session's mcp.json
  std::string zor;         // the companion program
  std::string ipc_dir;     // the session's IPC folder
};

}  // namespace bm::agent
