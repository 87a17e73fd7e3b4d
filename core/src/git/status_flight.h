#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "git/command.h"
#include "git/output.h"

namespace bm::git {

// One git status run shared by everybody who joined it.
struct FlightSlot {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<GitOutput> result;             // guarded by mutex; set once
  std::atomic<unsigned long long> waiters{0};  // joiners, the leader not counted
};

// For a status call, the output of a run shared with concurrent callers of the same
// folder and arguments; nothing for any other command. A caller that passed
// "--no-optional-locks" may take the result of a run already going; others get a run
// that starts after they asked. With a limit, every wait and the run end by the deadline.
std::optional<GitOutput> git_status_flight(const Args& args, const std::filesystem::path& dir,
                                           std::optional<std::chrono::nanoseconds> limit);

// The key under which status calls share runs, or nothing when the arguments are not a
// status call.
std::optional<std::string> status_flight_key(const Args& args, const std::filesystem::path& dir);

// The leader's end: clears the table entry, then hands the result to the waiters.
void finish_status_flight(const std::string& key, const std::string& folder_text,
                          const std::shared_ptr<FlightSlot>& slot, std::chrono::steady_clock::time_point start,
                          std::optional<GitOutput> output);

}  // namespace bm::git
