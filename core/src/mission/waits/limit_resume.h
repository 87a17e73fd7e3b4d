#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "mission/board/issue_start_plan.h"
#include "mission/hub_context.h"
#include "mission/launch/engine_fallback_choice.h"

namespace bm::mission {

// A mission stopped because every engine that could take it was at its usage limit is
// resumed by itself once a limit resets: 60 s after the reset, then every 180 s, at
// most 3 attempts per reset. Times are Unix seconds, as in the retry record.

[[nodiscard]] std::expected<void, std::string> note_reset_time(const Hub& hub, std::int64_t mission_id, double reset_time);
[[nodiscard]] std::expected<void, std::string> schedule_limit_resume(const Hub& hub, std::int64_t mission_id,
                                                       const std::filesystem::path& data_folder,
                                                       std::string_view engine, std::string_view limit_message,
                                                       double now, std::string_view agent_path);
HandOverResult resume_after_limit(const Hub& hub, std::int64_t mission_id, std::string_view engine,
                                  const std::filesystem::path& data_folder, std::string_view agent_path,
                                  std::string_view requester, double now);
[[nodiscard]] std::expected<void, std::string> finish_resume_attempt(const Hub& hub, std::int64_t mission_id, bool started);

// What a headless mission session reports when it stops.
enum class HeadlessReportKind { UsageLimit, Other };
struct HeadlessLimitReport {
  HeadlessReportKind kind = HeadlessReportKind::Other;
  std::int64_t mission = 0;
  std::string engine;
  std::string session;  // the session's agent label
  std::filesystem::path project_folder;
  std::string limit_message;
  IssueStartPlan plan;  // the session's own start plan, its hub folder included
};

// Another signed-in account or model of the same engine first; else the hand-over to
// another engine, or a scheduled resume when none can take it.
HandOverResult continue_headless_after_limit(const std::filesystem::path& data_folder,
                                             const HeadlessLimitReport& report, double now);

}  // namespace bm::mission
