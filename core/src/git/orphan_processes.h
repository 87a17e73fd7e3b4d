#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bm::git {

// A process left behind by an ended agent session.
struct OrphanProcess {
  std::uint32_t pid = 0;
  std::string name;
  std::string reason;
};

struct OrphanScan {
  std::size_t seen = 0;  // process entries in /proc
  std::vector<OrphanProcess> found;
};

// This process and its ancestors (init excluded): never to be signalled.
std::set<std::uint32_t> own_process_ancestry();

// The fields of /proc/{pid}/stat after the command name's closing parenthesis.
std::optional<std::vector<std::string>> stat_fields_after_name(std::uint32_t pid);

// Processes of this user, reparented to init and at least min_age_secs old, that
// belong to ended sessions of the data folder: their command line names only session
// folders that are gone, they are Claude Code shells of ended agents, or their working
// folder in the app's folders is gone. Only reports; never signals.
OrphanScan find_orphan_agent_processes(const std::filesystem::path& data, std::uint64_t min_age_secs);

}  // namespace bm::git
