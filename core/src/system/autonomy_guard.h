#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "system/json.h"
#include "system/json_extra_keys.h"

namespace bm::system {

// One autonomous change the user may roll back, as `guard.json` keeps it. Keys this
// version does not know ride along in `extra`, written back after the known ones.
struct AutonomyChangeRecord {
  std::string change_id;
  std::uint64_t timestamp = 0;
  std::string subsystem;
  std::string action;
  std::string summary;
  Json before_state;
  Json after_state;
  bool isolated = false;
  bool rolled_back = false;
  std::optional<std::uint64_t> rolled_back_at;  // seconds since 2001-01-01 UTC
  ExtraKeys extra;
  bool operator==(const AutonomyChangeRecord&) const = default;
};

// The whole of `guard.json` in the data folder's `autonomy` folder.
struct PersistedGuardState {
  bool paused = false;
  std::optional<std::string> pause_reason;
  std::vector<AutonomyChangeRecord> changes;
  ExtraKeys extra;
  bool operator==(const PersistedGuardState&) const = default;
};

// The guard for the length of one command: the file's state plus the fixed policy.
struct AutonomyGuard {
  bool paused = false;
  std::optional<std::string> pause_reason;
  std::vector<AutonomyChangeRecord> changes;
  ExtraKeys extra;  // the file's unknown top-level keys, kept for the next save
  double budget_cap_usd = 10.0;
  double budget_used_usd = 0.0;
  bool isolated_verification = false;
};

enum class GuardErrorKind { ChangeNotFound, AlreadyRolledBack };
struct GuardError {
  GuardErrorKind kind;
  std::string change_id;
};

std::filesystem::path guard_state_path(const std::filesystem::path& data);

// The file's state; a missing file is the default state. A file that does not hold one
// well-formed state is refused with a sentence naming it, so no save replaces it.
[[nodiscard]] std::expected<PersistedGuardState, std::string> read_guard_state(const std::filesystem::path& data);
// The same, never failing: a damaged file reads as the default state (and is logged
// with its path under "autonomy").
PersistedGuardState load_guard_state(const std::filesystem::path& data);
// Two-blank pretty JSON without a trailing line feed, through `guard.json.tmp` and a
// rename. A file that already holds exactly that text is left untouched.
[[nodiscard]] std::expected<void, std::string> save_guard_state(const std::filesystem::path& data,
                                                                const PersistedGuardState& state);
std::string guard_state_text(const PersistedGuardState& state);
[[nodiscard]] std::expected<PersistedGuardState, std::string> parse_guard_state(std::string_view text);

Json to_json(const AutonomyChangeRecord& record);

AutonomyGuard guard_defaults();
// The defaults with the loaded paused flag, reason, change records and unknown keys.
AutonomyGuard guard_from_state(const PersistedGuardState& state);
std::string guard_error_text(const GuardError& error);

}  // namespace bm::system
