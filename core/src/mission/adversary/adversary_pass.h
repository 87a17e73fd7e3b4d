// After a merge, a second agent tool of another engine looks for counterexamples against
// the merged change on a thread of its own; the merge never waits for it.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "hub/mission_record.h"
#include "mission/adversary/adversary_runner.h"
#include "mission/hub_context.h"

namespace bm::mission {

struct AdversaryPassed {
  std::string engine;
  bool operator==(const AdversaryPassed&) const = default;
};
struct AdversarySkipped {
  std::string reason;
  bool operator==(const AdversarySkipped&) const = default;
};
struct AdversaryCounterexample {
  std::string engine;
  std::string failure;  // clipped as the verdict reader clips it
  bool operator==(const AdversaryCounterexample&) const = default;
};
using AdversaryOutcome = std::variant<AdversaryPassed, AdversarySkipped, AdversaryCounterexample>;

// The pass's time limit on its thread.
inline constexpr std::chrono::seconds kAdversaryLimit{300};

// Decides whether the merged mission gets a pass and starts its thread; logs its decision.
void start_adversarial_pass(const Hub& hub, const hub::Mission& mission, std::string_view branch_head,
                            std::string_view base_commit, std::string_view merged_commit,
                            const AdversaryRunner& runner);

AdversaryOutcome run_adversarial_pass(const hub::Mission& mission, const std::filesystem::path& repo,
                                      std::string_view branch_head, std::string_view base_commit,
                                      const AdversaryRunner& runner, std::chrono::nanoseconds limit,
                                      std::uint32_t threshold, const std::atomic<bool>& stop);

// The pass thread's body: the pass, then what its outcome calls for.
void adversary_after_merge(const Hub& hub, const hub::Mission& mission, const std::string& branch_head,
                           const std::string& base_commit, const std::string& merged_commit,
                           const AdversaryRunner& runner, std::chrono::nanoseconds limit);

// The engine that did the mission's work: its `engine` mark, else its agent label's.
std::optional<std::string> implementing_engine(const hub::Mission& mission);

// Waits for every pass thread started so far (at shutdown, and in tests).
void join_adversary_threads();

}  // namespace bm::mission
