// The processes of a session: its terminal host, the tree below it, and the signals that
// end them when asking the host to end was not enough.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bm::agent {

using ProcessTable = std::map<std::uint32_t, std::uint32_t>;  // pid to parent pid

// Signal 0 reaches it, or is refused only for lack of permission.
bool pid_alive(std::uint32_t pid);
// `host.pid` of the session folder as a decimal number (one optional "+").
std::optional<std::uint32_t> read_host_pid(const std::filesystem::path& folder);
// The process table from one `/bin/ps` run; empty when it cannot run.
ProcessTable ps_parent_map();
// The table read from `ps -axo pid=,ppid=` output; a later line for a pid wins.
ProcessTable parse_ps_parent_map(const std::string& output);
// The root and all its descendants, root first; empty for a root below 2.
std::vector<std::uint32_t> process_tree(std::uint32_t root);
std::vector<std::uint32_t> process_tree_in(const ProcessTable& table, std::uint32_t root);

// SIGTERM to the tree (without the host), SIGKILL after 2 s, then the host itself;
// gives the pids still alive at the end.
std::vector<std::uint32_t> terminate_session_tree(const std::string& id, bool had_host, std::uint32_t host_pid,
                                                  const std::vector<std::uint32_t>& tree);
// True when every pid was gone before the limit; polls every 25 ms.
bool wait_pids_gone(const std::vector<std::uint32_t>& pids, std::chrono::nanoseconds limit);
// SIGKILL to what is left of the tree once the host went by itself.
void kill_leftover_processes(const std::string& id, const std::vector<std::uint32_t>& pids);

}  // namespace bm::agent
