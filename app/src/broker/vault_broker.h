// The data folder's `vault-broker` folder: requests the companion writes when it works
// outside a session's IPC folder (a workflow step asking for its project's saved
// variables), answered at the start of every broker pass.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hub/hub_folders.h"

namespace bm::app::broker {

// Points the after-merge scripts' saved variables at the vault: a hub folder's name
// gives the project folder its folder.json records, whose saved env variables it gets.
void install_vault_env_source();

// One pass over vault-broker/requests; how many requests were answered.
std::size_t vault_broker_step(const std::filesystem::path& data);

// The pid in the run's `lock` file under the workflows folder's `runs`, when it holds one.
std::optional<std::int64_t> read_run_lock_pid(const std::filesystem::path& workflows, std::int64_t run);
// The run's process is alive and its `token` file holds exactly these 64 bytes.
bool run_token_matches(const std::filesystem::path& workflows, std::int64_t run, std::string_view token);
bool check_workflow_run_token(const std::vector<hub::ProjectHub>& hubs, const std::filesystem::path& data,
                              std::string_view project, std::int64_t run, std::string_view token);

}  // namespace bm::app::broker
