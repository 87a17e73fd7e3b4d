#pragma once
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace bm::agent {

// One engine's limit mark in `agent-limits.json`: the engine as a whole (every account)
// is limited until `until`. Both times are seconds since 2001-01-01 UTC.
struct Spent {
  double until = 0;
  std::optional<double> noted_at;
  bool operator==(const Spent&) const = default;
};

using EngineMarks = std::map<std::string, Spent>;

// `agent-limits.json` of a data folder and the in-process lock that orders every
// read-change-write of it. Stores for the same path share one lock.
class EngineLimitsStore {
 public:
  explicit EngineLimitsStore(const std::filesystem::path& data_folder);
  static EngineLimitsStore at_file(const std::filesystem::path& limits_file);
  const std::filesystem::path& path() const { return m_path; }
  std::mutex& lock() const { return *m_lock; }

 private:
  struct FileTag {};
  EngineLimitsStore(FileTag, std::filesystem::path file);
  std::filesystem::path m_path;
  std::mutex* m_lock;
};

// Marks whose `until` is later than now (Unix seconds). A missing file gives none; an
// unreadable one gives none and a log line. Takes no lock.
EngineMarks read_engine_spent(const EngineLimitsStore& store, double now);
// Writes the whole map; a failure is logged only.
void save_engine_limits(const EngineLimitsStore& store, const EngineMarks& marks);
// An agent's output showed a usage limit: marks codex, antigravity, grok or dadi until
// the time the message names (or a fallback wait). Other engines change nothing.
void record_engine_limit(const EngineLimitsStore& store, std::string_view engine, std::string_view message,
                         double now);

// The live mark as Unix times (until, noted_at); a mark without a noted time gives the
// most negative finite value for it.
std::optional<std::pair<double, double>> engine_limit_mark(const EngineLimitsStore& store, std::string_view engine,
                                                           double now);
std::optional<double> engine_limited_until(const EngineLimitsStore& store, std::string_view engine, double now);
bool engine_has_limit_mark(const EngineLimitsStore& store, std::string_view engine);
// The engine ran again before its noted reset.
void forget_engine_limit(const EngineLimitsStore& store, std::string_view engine);
// A live usage reading says the engine is out until `until` (Unix seconds).
void mark_engine_spent_from_reading(const EngineLimitsStore& store, std::string_view engine, double until);
// A reading taken after the mark was noted shows usage below the limits.
void clear_engine_limit_after_newer_reading(const EngineLimitsStore& store, std::string_view engine,
                                            double reading_time);
// Claude has no model left on any signed-in account until `until` (Unix seconds).
void mark_claude_models_spent(const std::filesystem::path& limits_file, double until);

}  // namespace bm::agent
