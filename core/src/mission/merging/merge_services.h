#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "hub/mission_record.h"
#include "mission/hub_context.h"
#include "mission/merging/merge_outcome.h"

namespace bm::mission {

// The work around a merge that other areas carry out (publishing, pushes, worktree
// retirement, documents, the architecture map, agent sessions, the hub's own update,
// the work-branch sync, folder trust, watch routines). The program wires them once at start (until then the defaults hold); a slot left empty is
// skipped, and said so in the log where that changes what happens.
struct MergeServices {
  // Finishes by pushing the branch or opening a pull request ("push" or "pr").
  std::function<MergeOutcome(const Hub&, const hub::Mission&, const std::string& mode, const std::string& branch,
                             const std::filesystem::path& worktree, const std::string& base_branch)>
      finish_by_publishing;
  std::function<void(const std::string& branch, const std::filesystem::path& checkout)> publish_in_background;
  std::function<void(const std::string& branch, const std::filesystem::path& checkout)> push_work_branch;
  std::function<void(const Hub&, std::int64_t id, const std::filesystem::path& worktree,
                     const std::optional<std::string>& branch, const std::filesystem::path& base)>
      retire_mission_worktree;
  std::function<void(const Hub&, const hub::Mission&, const std::string& commit)> sync_mission_documents;
  std::function<void(const std::filesystem::path& hub_folder, const std::filesystem::path& checkout)>
      refresh_architecture_map;
  std::function<void(const std::filesystem::path& project)> hub_self_update_check;
  std::function<void(const Hub&, const std::filesystem::path& project, const std::string& base_branch)>
      continuous_sync_work_branch;
  // The open session of the mission's agent, and running a job once its turn ended.
  std::function<std::optional<std::string>(const std::filesystem::path& data, const std::string& agent,
                                           const std::filesystem::path& hub_folder)>
      folder_sessions;
  std::function<bool(const std::filesystem::path& data, const std::string& session, const std::string& label,
                     std::function<void()> job)>
      run_after_agent_turn;
  // Lets the agent tools trust a folder made for merges.
  std::function<void(const std::filesystem::path& data, const std::filesystem::path& folder)> trust_project_folders;
};

// Publishing, pushes and worktree retirement as this library does them; the rest empty.
MergeServices default_merge_services();
void set_merge_services(MergeServices services);
// What was set, else the defaults.
MergeServices merge_services();

}  // namespace bm::mission
