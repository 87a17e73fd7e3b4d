// Bodies of the broker's worker threads that write their own answers: a hub hand-off, a
// hub drop and a session's vault environment.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "broker/session_requests.h"

namespace bm::app::broker {

// hub_assign: the issue (the "id" argument, still to do) handed to a mission of its own,
// queued with the "engine" and "effort" arguments when given, and the start queue woken.
void hub_assign_worker(const std::filesystem::path& data, const std::filesystem::path& ipc_dir,
                       const Request& request, const std::string& requester,
                       const std::optional<std::string>& project, const std::optional<std::filesystem::path>& hub);

// hub_drop: the mission of a closed issue (the "id" argument) dropped while it is still
// planning; `hub` is the owner's hub folder when it is one of this home.
void hub_drop_worker(const std::filesystem::path& ipc_dir, const Request& request, const std::string& requester,
                     const std::optional<std::string>& project, const std::optional<std::filesystem::path>& hub);

// vault_env: the session's project variables and their revision, for `vault-env`.
void vault_env_ipc_worker(const std::filesystem::path& data, const std::filesystem::path& ipc_dir,
                          const Request& request, const std::string& requester,
                          const std::optional<std::string>& project);

}  // namespace bm::app::broker
