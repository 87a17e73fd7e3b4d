// Starting a helper agent: engine choice with fallback at usage limits, admission under
// six running helpers in all and four per caller, its record, and its launch in its own
// folder with a cleaned environment and its follower threads.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/helper_registry.h"

namespace bm::agent {

inline constexpr std::size_t kHelpersRunningLimit = 6;
inline constexpr std::size_t kHelpersPerCallerLimit = 4;

struct SpawnedHelper {
  std::uint32_t number = 0;
  std::string name;
  std::string engine;
  std::optional<std::string> requested_engine;
};

struct HelperSpawnRequest {
  std::string caller;
  std::filesystem::path zor;
  std::string name;
  std::string task;
  std::string engine;
  std::optional<std::string> model;
  std::uint64_t max_minutes = 15;
  std::optional<std::int64_t> owner;
};

[[nodiscard]] std::expected<SpawnedHelper, std::string> spawn_helper(const HelperSpawnRequest& request);
[[nodiscard]] std::expected<HelperRecord, std::string> launch_helper(const HelperSpawn& spawn,
                                                                     const std::vector<std::string>& command,
                                                                     std::uint64_t max_minutes);
// The environment a helper starts with: ours without the agent tools' own session
// variables, with its number, id and the agent PATH.
std::vector<std::string> helper_environment(const HelperSpawn& spawn, const std::vector<std::string>& ours);
// 1 to 60 minutes.
std::uint32_t helper_limit_minutes(std::uint64_t max_minutes);
// How long admission waits for a slot; tests shorten it.
void set_helper_admission_wait_for_testing(std::chrono::milliseconds wait);

}  // namespace bm::agent
