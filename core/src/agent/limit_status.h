#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/account_state.h"
#include "agent/usage_records.h"

namespace bm::agent {

// One engine account's reading reduced for limit decisions.
struct LimitView {
  std::optional<double> limit_end;
  std::optional<double> seen_at;  // when the reading's numbers were true
  std::optional<std::string> account;
  bool exhausted_now = false;
  bool all_below_full = false;
  bool operator==(const LimitView&) const = default;
};

struct LimitStatus {
  bool limited = false;
  double until = 0;  // meaningful only when limited
};

// The reading's present windows, its models' windows after its own.
std::vector<UsageWindow> reading_windows(const EngineReading& reading);
// The latest reset of the reading's own exhausted windows; absent when none is
// exhausted or one has no reset time.
std::optional<double> reading_limit_end(const EngineReading& reading, double now);
LimitView limit_view(const EngineReading& reading, double now);
std::vector<LimitView> engine_limit_views(const UsageSnapshot& snapshot, const std::filesystem::path& data_folder,
                                          std::string_view engine, double now);
// The views of the kept snapshot, whatever its age.
std::vector<LimitView> cached_engine_limits(const std::filesystem::path& data_folder, std::string_view engine,
                                            double now);
// Per signed-in account, in list order: until when it is limited, or nothing.
std::vector<std::optional<double>> signed_in_account_limits(const State& state, const std::vector<LimitView>& views,
                                                            double now);
// Whether the engine is limited at `now`, from its accounts, its `agent-limits.json`
// mark and the views.
LimitStatus engine_limit_status(const std::filesystem::path& data_folder, std::string_view engine,
                                const std::vector<LimitView>& views, double now);
bool engine_usage_limited(const std::filesystem::path& data_folder, std::string_view engine);

// "Claude", "Codex", "Antigravity", "Grok", "Voru"; "Agent" for any other id.
std::string usage_label(std::string_view engine);
// The account's last reading while one of its windows is exhausted and not reset.
std::optional<EngineReading> spent_hold(const std::vector<EngineReading>& readings, std::string_view label,
                                        std::string_view account, double now);
// The stored-reading check of the readers: the held reading to show again instead of
// probing, or nothing (probe). An account that just signed in is always probed.
std::optional<EngineReading> held_reading(const std::vector<EngineReading>& readings, std::string_view label,
                                          std::string_view account, double now, const SignInFilter& sign_in);
// Logs a reader's outcome unless it repeats the last one logged for that reader.
void log_reading_once(std::string_view label, const ReadOutcome& outcome);

}  // namespace bm::agent
