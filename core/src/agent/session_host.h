// Starting a session's terminal host (the companion's `host` subcommand) and telling
// from the session folder whether it still runs.
#pragma once
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/session_launch.h"
#include "reliability/process.h"

namespace bm::agent {

// Longest socket path a Unix socket address holds here.
inline constexpr std::size_t kMaxSocketPath = 103;

// The environment list folded into what a child sets and removes: the last pair of a
// name wins, an empty value removes it.
void apply_env_list(const EnvList& env, reliability::ChildCommand& command);

// Runs `<zor> host <sock> <cwd> <cols> <rows> -- <command>` and waits until the host
// serves in the background; the sentence the user sees on failure.
[[nodiscard]] std::expected<void, std::string> spawn_session_host(const std::filesystem::path& zor,
                                                    const std::filesystem::path& socket,
                                                    const std::filesystem::path& cwd, unsigned cols, unsigned rows,
                                                    const std::vector<std::string>& command, const EnvList& env);

// The host's pid while it serves that socket: no `exit` marker, a `host.pid`, and that
// process still running as the host of the socket.
std::optional<pid_t> live_host_pid(const std::filesystem::path& socket);

// CARGO_BUILD_JOBS for agents' builds unless this program's environment has it.
EnvList cargo_build_jobs();

}  // namespace bm::agent
