// The shared prebuild that a check batch's cargo checks wait behind, and the readers
// that drain each check child's output pipes.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "mission/checks/check_processes.h"
#include "system/unique_fd.h"

namespace bm::mission {

// Everything the prebuild thread needs, moved in at its start.
struct PrebuildJob {
  std::string checks_list;  // one line per cargo check: script name, and " argument"
  std::string manifest;     // removed before the start; the script writes it
  std::string done_file;    // removed before the start; the script creates it
  std::filesystem::path worktree;
  std::shared_ptr<std::atomic<bool>> cancel;  // raised by the runner when the worktree changes
  std::shared_ptr<CargoGate> gate;
  std::int64_t mission = 0;
};

// Thread body: runs `sh scripts/rust-prebuild.sh <checks list>` in the worktree,
// stops it on cancel, and on every path opens the gate once.
void run_shared_prebuild(PrebuildJob job);

// Tails keep at most this much; past it the last kTailKeep bytes stay.
inline constexpr std::size_t kTailLimit = 131072;
inline constexpr std::size_t kTailKeep = 65536;

// Thread body: drains the pipe into the tail, counting bytes, and sends one message on
// closed when the pipe ends.
void pump_check_output(system::UniqueFd pipe, std::shared_ptr<OutputTail> tail,
                       std::shared_ptr<std::atomic<std::uint64_t>> byte_counter, PipeEndSender closed);

}  // namespace bm::mission
