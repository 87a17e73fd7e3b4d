/*
 * Checks the two arguments, then hands the mission to appless_start with two callbacks: one builds
 * the agent's command line from the approval settings, the other runs the takeover after the
 * agent. The callbacks capture locals by reference, so they must not be kept beyond this call.
 */
#include "subcommands/appless_command.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "merge/app_hang_takeover.h"
#include "mission/launch/appless_start.h"
#include "mission/launch/approval.h"
#include "system/paths.h"

namespace bm::mcp {

namespace {

constexpr std::string_view kUsage = "usage: brindlemor-zor appless-start <hub folder> <mission id>";

// A signed 64-bit decimal with one optional "+" or "-" in front; nothing else.
std::optional<std::int64_t> mission_number(std::string_view text) {
  std::string_view digits = text;
  // from_chars takes a "-" but no "+", so a plus leaves both views while a minus leaves only the
  // digit check. "+5" gives 5, "-5" gives -5, and "+-5" fails on the second sign.
  if (text.starts_with('+'))
    text = digits = text.substr(1);
  else if (text.starts_with('-'))
    digits = text.substr(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: 9223372036854775808 is one past the largest value and gives
  // nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

int appless_start_command(const Invocation& call) {
  std::optional<std::int64_t> id = call.args.size() >= 2 ? mission_number(call.args[1]) : std::nullopt;
  if (!id) {
    call.io.err << kUsage << '\n' << std::flush;
    return 2;
  }
  const std::filesystem::path hub = call.args[0];
  const std::filesystem::path data = system::data_dir();
  mission::ApplessApproval approval{mission::approval_mode(data), std::nullopt};
  // An empty variable counts as unset.
  if (const char* stand_in = std::getenv("BRINDLEMOR_APPLESS_STAND_IN"); stand_in && *stand_in)
    approval.stand_in = stand_in;
  auto agent_command = [&](const mission::MissionLaunch& launch) {
    return mission::appless_agent_command(launch, approval);
  };
  // The agent has ended: grade and merge what it finished unless the app came back.
  auto after_run = [&](const std::filesystem::path& data_folder, const hub::Mission&, std::int64_t mission_id) {
    merge::takeover_after_appless_finish(data_folder, hub, mission_id);
  };
  auto outcome = mission::appless_start(data, hub, *id, agent_command, after_run);
  return outcome == mission::ApplessOutcome::ended_with_failure ? 1 : 0;
}

}  // namespace bm::mcp
