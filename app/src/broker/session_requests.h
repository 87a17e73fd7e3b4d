// The desktop side of the companion's request files: IPC folders hold `requests`, the
// broker answers each one under the same name in `responses`.
#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agent/session_ipc.h"
#include "info_tab_lock.h"

namespace bm::app::broker {

struct Request {
  std::string id;
  std::string op;
  std::map<std::string, std::string> args;
};

// 1 to 64 ASCII letters, digits, '_' or '-'.
bool is_plain_name(std::string_view id);

// IPC folders that hold at least one request file: session `ipc` folders, each folder
// under `workflow-tools`, then folders named by owner records; unreadable ones add nothing.
std::vector<std::filesystem::path> list_ipc_dirs(const std::filesystem::path& data);

// Parsed requests, oldest file first; their files are removed. Unreadable files stay
// for a later pass; a request whose id is not a plain name is removed unanswered.
std::vector<Request> take_ipc_requests(const std::filesystem::path& ipc_dir);

// Writes {"ok","text"} atomically as `responses/<id>.json`; failures are logged.
void write_ipc_response(const std::filesystem::path& ipc_dir, std::string_view id, bool ok, std::string_view text);

// The resolved folder when it sits directly inside the data folder's resolved `hub`.
std::optional<std::filesystem::path> canonical_hub_dir(const std::filesystem::path& data,
                                                       const std::filesystem::path& directory);

bool is_browser_tool(std::string_view name);

// Answers or hands on one taken request of a folder whose owner record is `owner`.
void serve_request(const std::filesystem::path& data, const std::filesystem::path& ipc_dir,
                   const std::optional<agent::Pointer>& owner, const Request& request);

// One look at every IPC folder; how many requests were taken.
std::size_t broker_pass(const std::filesystem::path& data);

// The sleep after a pass and the delay kept for the next one.
struct PollStep {
  std::chrono::milliseconds sleep;
  std::chrono::milliseconds delay;
};
PollStep next_poll(bool worked, std::chrono::milliseconds delay);

// Passes over `data` until `stop` is requested (a default token never is).
void run_broker(const std::filesystem::path& data, std::stop_token stop);

// Serves the data folder's request folders for the life of the process.
void broker_thread();

}  // namespace bm::app::broker
