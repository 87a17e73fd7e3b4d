#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/account_limits.h"
#include "agent/account_state.h"
#include "system/json.h"
#include "system/unique_fd.h"

namespace bm::hub {
struct Mission;
}

namespace bm::agent {

// Plain desktop sessions stopped at a usage limit are blocked, not ended: each pass of
// the usage-limit step books resume attempts on their retry record and tells the
// session to continue when one is due.

// The text in which a limit was recognised, and the screen text it was read from.
struct LimitNotice {
  std::string limit_text;
  std::optional<std::string> screen_text;
};

// Types the "continue" request into the session; success or an error text.
using ResumeAction = std::function<std::expected<void, std::string>()>;

// `usage-limit-resume.lock` in the data folder: every change of resume state in
// session records happens under it, across both programs.
[[nodiscard]] std::expected<system::UniqueFd, std::string> resume_lock(const std::filesystem::path& data_folder);
std::optional<system::UniqueFd> try_resume_lock(const std::filesystem::path& data_folder);
// `.usage-limit-resume-<mission id>.lock` in the folder, without waiting.
std::optional<system::UniqueFd> mission_resume_lock(const std::filesystem::path& folder, std::int64_t mission_id);

bool valid_session_id(std::string_view id);
// The session's `meta.json` as a JSON object, or the read or parse error.
[[nodiscard]] std::expected<Json, std::string> session_meta_object(const std::filesystem::path& meta_path);
std::filesystem::path session_meta_path(const std::filesystem::path& data_folder, std::string_view id);

// Records the limit on the session's account and points the session at the account
// (and model family) to go on with.
LimitOutcome switch_session_account(Json& meta, std::string_view account_dir, std::string_view limit_text, double now,
                                    const EngineAccounts& handle);
// Whether the mission's current engine (claude when none is set) is the last one it
// stopped on.
bool on_limited_engine(const hub::Mission& mission);

// When the engine's limit is expected to end.
double resume_reset_time(const std::filesystem::path& data_folder, std::string_view engine, std::string_view limit_text,
                         double now);
// Each limited engine of the agent priority with the time its limit ends.
std::vector<std::pair<std::string, double>> limited_engine_ends(const std::filesystem::path& data_folder, double now);
// The earliest time work waiting on the engine can go on, here or on an installed
// engine whose limit ends sooner.
double earliest_resume_time(const std::filesystem::path& data_folder, std::string_view engine,
                            std::string_view limit_text, double now, std::string_view search_path);

// One pass over one session: true when an attempt was made and the action succeeded.
[[nodiscard]] std::expected<bool, std::string> resume_session_step(const std::filesystem::path& data_folder, std::string_view id,
                                                     const std::optional<LimitNotice>& notice, double now,
                                                     bool host_alive, const ResumeAction& action);
// The account signed in again: its blocked sessions' retries are due now.
std::size_t lift_session_waits(const std::filesystem::path& data_folder, std::string_view engine,
                               std::string_view account_folder, double now);
// The user closed the session: its wait (and its mission's) ends for good.
[[nodiscard]] std::expected<void, std::string> cancel_session_resume(const std::filesystem::path& data_folder, std::string_view id);

// What the usage-limit step needs to know of one session on a pass.
struct SessionProbe {
  std::optional<LimitNotice> notice;
  bool host_alive = false;
  ResumeAction action;
};
// The timer's usage-limit step: skipped when another holder has the lock; every session
// folder gets one `resume_session_step`, its error logged.
void resume_sessions_pass(const std::filesystem::path& data_folder, double now,
                          const std::function<SessionProbe(const std::string& id, const Json& meta)>& probe);

}  // namespace bm::agent
