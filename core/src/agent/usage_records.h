#pragma once
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "agent/account_state.h"
#include "agent/engine_settings.h"

namespace bm::agent {

// What the usage readers deliver and the refresh pass keeps; memory only. Times are
// Unix seconds.

struct UsageWindow {
  std::optional<double> resets_at;
  double used_percent = 0;
  bool operator==(const UsageWindow&) const = default;
};

// One reading of an engine account, or of one model inside it.
struct EngineReading {
  std::optional<double> read_at;    // when the numbers were true; absent in model readings
  std::optional<double> active_at;  // when the engine itself was last active, when known
  std::optional<UsageWindow> five_hour;
  std::optional<UsageWindow> weekly;  // also the Grok billing period
  std::string name;                   // engine display name, or the model's display name
  std::vector<EngineReading> models;
  std::optional<std::string> account;  // absent counts as "default"
  bool credits = false;                // the long window is a credits billing period
  bool operator==(const EngineReading&) const = default;
};

// A window is exhausted while at 100 % or more and not yet reset.
bool window_exhausted(const UsageWindow& window, double now);

// A reading, or one sentence of error text.
using ReadOutcome = std::variant<EngineReading, std::string>;

struct ReaderResult {
  Account account;
  std::size_t index = 0;  // the account's place in the engine's list
  ReadOutcome outcome;
  bool had_credentials = false;  // Claude only
};

// An account without a reading; `kind` is one of the failure kinds or "idle".
struct UsageProblem {
  std::string engine;  // display name
  std::string account;
  std::string kind;
  bool operator==(const UsageProblem&) const = default;
};

struct UsageSnapshot {
  std::string data_dir;
  std::vector<EngineReading> readings;
  std::vector<UsageProblem> problems;
  std::vector<std::string> installed;
  EngineModelSettings model_settings;
  double taken_at = 0;
  bool antigravity_signed_in = false;
};

// The last text logged per key: reader labels, and "hold:<label>[<account>]".
using ReadLogMemo = std::map<std::string, std::string>;

// The process-wide usage state; every field only under `mutex`.
struct UsageState {
  std::mutex mutex;
  bool running = false;
  std::optional<UsageSnapshot> last;
  std::optional<double> last_pass_end;
  ReadLogMemo read_log_memo;
};

UsageState& usage_state();

// The sign-in that started a pass: (engine id, account id).
using SignInFilter = std::optional<std::pair<std::string, std::string>>;

// Whether a refresh pass should run now: none is running and the kept snapshot is
// missing, of another data folder, from the future or 240 s old; a pass the user asks
// for runs with a fresh snapshot too, unless the last one ended under 15 s ago.
bool usage_read_due(const std::string& data_folder, bool asked, double now);

}  // namespace bm::agent
