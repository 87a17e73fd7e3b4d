// What the agent sessions and the program hold in memory now, for the memory page.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "system/memory_info.h"

namespace bm::system {

struct SessionMemory {
  std::string id;
  std::string name;         // the session's display name
  std::uint64_t bytes = 0;  // the host's whole process tree
  std::uint64_t processes = 0;
  // The tree's largest process, when it holds at least 100 MiB.
  std::optional<std::pair<std::string, std::uint64_t>> top;
};

struct MemorySnapshot {
  MemoryInfo info;
  std::vector<SessionMemory> sessions;  // largest first
  std::uint64_t app_bytes = 0;
  std::uint64_t app_processes = 1;
  // Sessions and app together, held at what the machine uses (memory and swap).
  std::uint64_t total = 0;
};

// One row per awake session whose host (`host.pid`) runs; each process counted once.
MemorySnapshot memory_snapshot(const std::filesystem::path& data);

}  // namespace bm::system
