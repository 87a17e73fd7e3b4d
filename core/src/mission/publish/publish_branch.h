// Publishing a branch after a local merge: pushed to the remote it belongs to, under a
// time limit; pushes that failed for network reasons wait in memory for the timer.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::mission {

struct PushTarget {
  std::string remote;
  std::string remote_branch;
  bool operator==(const PushTarget&) const = default;
};

// One push waiting for a retry; identified by folder and branch.
struct OfflinePush {
  std::string branch;
  std::filesystem::path folder;  // a folder key
  std::string remote;
  std::string remote_branch;
  std::chrono::steady_clock::time_point due;
  std::uint32_t failed_retries = 0;
};

// BRINDLEMOR_PUSH_TIMEOUT_MS (trimmed, optional "+"), read at every call; 60 s when
// unset, invalid or 0.
std::chrono::milliseconds push_timeout();
// Whether a git error names the network (ASCII case ignored).
bool is_network_failure(std::string_view text);
// The folder's canonical path, else the folder as given; verbatim prefix removed.
std::filesystem::path folder_key(const std::filesystem::path& folder);
// Equal as paths component by component: doubled and trailing slashes do not count.
bool same_folder_key(const std::filesystem::path& a, const std::filesystem::path& b);

// branch.<b>.remote (not "."), else "origin" among the remotes, else the only remote.
std::optional<std::string> remote_for_branch(std::string_view branch, const std::filesystem::path& folder);
// The upstream, else the remote's namesake of the branch when it already exists there.
std::optional<PushTarget> resolve_push_target(std::string_view branch, const std::filesystem::path& folder);

// Pushes the branch to its target without force; a network failure is queued.
void push_work_branch(std::string_view branch, const std::filesystem::path& folder);
// The same on a "merge-push" thread; a request for a push already running makes it run
// once more afterwards.
void push_in_background(std::string_view branch, const std::filesystem::path& folder);
// The body of the "merge-push" thread.
void background_push_loop(const std::string& branch, const std::filesystem::path& folder);
// One pass over the due queued pushes (the timer's "retry_offline_pushes" step); the
// number that succeeded.
std::size_t retry_offline_pushes();

// Pushes a mission branch with a lease, under its own name, to the remote of the branch
// it would merge into; the remote, or the sentence saying why not. Never queued.
[[nodiscard]] std::expected<std::string, std::string> push_mission_branch(std::string_view branch, std::string_view target,
                                                            const std::filesystem::path& folder);

// The queue as it is now, and the clock it is due by, moved on by tests instead of waiting.
std::vector<OfflinePush> offline_pushes_for_testing();
void clear_offline_pushes_for_testing();
void advance_push_clock_for_testing(std::chrono::seconds by);

}  // namespace bm::mission
