// Checks that measure time run last and alone, after a bounded wait for a calm machine;
// one that then fails only on timing while the machine was busy passes with a note.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hub/mission_record.h"
#include "mission/checks/check_passes.h"
#include "mission/checks/criterion_check.h"

namespace bm::mission {

struct CheckLoadProbes {
  std::function<std::optional<double>()> load;  // load per processor, or nothing
  std::function<int()> memory;                  // 0 normal, 1 warning, 2 critical
  std::chrono::nanoseconds longest_wait{std::chrono::seconds(120)};
  std::chrono::nanoseconds probe_interval{std::chrono::seconds(10)};
};

// Told each criterion whose outcome is settled; a check run calls it from its worker
// threads too, so it must be safe to call from several threads at once.
using ProgressSink = std::function<void(std::int64_t criterion)>;

// The criterion's `quiet` limit: a number (or boolean as 1 or 0) that is finite and above 0.
std::optional<double> quiet_limit(const hub::Criterion& criterion);
// "normal", "warning" or "critical".
std::string_view memory_level_word(int level);
// A lowercased failure line that talks about time: a timing word, or a number with a unit.
bool is_timing_line(std::string_view line);
struct TimingNote {
  std::string note;
  std::string conditions;  // how busy the machine was, for the log
};
// The note a failed quiet check gets when it failed only on timing on a busy machine.
std::optional<TimingNote> timing_note(const CheckOutcome& outcome, std::optional<double> load, double limit,
                                      int memory_level);

struct QuietCriterion {
  std::size_t index = 0;
  hub::Criterion criterion;
};

struct QuietRun {
  std::filesystem::path worktree;
  std::optional<std::string> base;
  std::chrono::nanoseconds time_limit{std::chrono::seconds(900)};
  std::int64_t mission = 0;
};

// One outcome per quiet criterion, with its index, run one after the other here.
std::vector<std::pair<std::size_t, CheckOutcome>> run_quiet_checks(const std::vector<QuietCriterion>& quiet,
                                                                   const QuietRun& run, const CheckLoadProbes& probes,
                                                                   const std::atomic<bool>& cancelled,
                                                                   const ProgressSink& progress,
                                                                   const PassRunContext& passes);

}  // namespace bm::mission
