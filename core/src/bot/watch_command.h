#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bm::bot {

// What a probe command left: its exit status (0 to 255), or -1 when it was killed,
// ended by a signal or could not start; and its output.
struct ChildResult {
  std::int32_t exit_code = 0;
  std::string output;
  bool operator==(const ChildResult&) const = default;
};

inline constexpr std::chrono::seconds kProbeTimeLimit{60};
inline constexpr std::size_t kProbeOutputBytes = 65536;

using ProbeEnvironment = std::vector<std::pair<std::string, std::string>>;

// Runs one shell command line under /bin/sh in its own process group: killed with its
// whole group after 60 s, at most 64 KiB of each stream kept (empty when those bytes are
// not UTF-8), standard output and error joined by "\n". Within an open scan scope the
// same command line runs once per thread and later calls get its first result.
ChildResult run_with_time_limit(const std::string& command_line, const std::optional<std::filesystem::path>& folder,
                                const ProbeEnvironment& environment);

// The watch pass opens a scope before it scans a project and ends it afterwards; the
// thread's memo of commands is emptied when the last open scope ends.
void begin_scan_scope();
void end_scan_scope();
// How many commands this thread really started (memo hits not counted).
std::uint64_t probe_start_count();

// The time limit, for tests that cannot wait a minute.
void set_probe_time_limit_for_tests(std::chrono::milliseconds limit);

}  // namespace bm::bot
