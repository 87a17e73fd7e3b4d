/*
 * Stands between the window and the dispatcher. A call is either refused here, for lack of
 * consent, or counted where it applies and passed on; the reply is used on one of these paths and
 * never on both.
 */
#include "commands/gate.h"

#include <array>
#include <utility>

#include "consent.h"
#include "reliability/reporting.h"
#include "run_modes.h"
#include "system/paths.h"

namespace bm::app::commands {
namespace {

constexpr std::array<std::string_view, 5> kAllowedBeforeConsent = {
    "ui_log", "home_info", "mac_permissions_status", "mac_permissions_request", "mac_permissions_finish"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kUsageEvents = {{
    {"chrome_open", "browser.open"},
    {"create_project", "project.create"},
    {"launch_mission", "mission.launch"},
}};

bool allowed_before_consent(std::string_view name) {
  for (auto allowed : kAllowedBeforeConsent)
    if (allowed == name) return true;
  return false;
}

}  // namespace

bool guarded_invoke(const shell::Dispatcher& dispatcher, std::string_view name, Json args, shell::Reply reply) {
  if (!diagnostics_consent_given() && !allowed_before_consent(name)) {
    reply(std::unexpected(std::string(kConsentRequired)));
    // True although refused: the call has been answered, and false is kept for unknown names.
    return true;
  }
  // Smoke and measuring runs are not counted. Counting comes before dispatch, so a command that
  // later fails still counts.
  if (!smoke_mode_arg() && !is_measuring()) {
    for (const auto& [command, event] : kUsageEvents)
      if (command == name) (void)reliability::record_usage_event(system::data_dir(), event, 1);
  }
  return dispatcher.invoke_handler(name, std::move(args), std::move(reply));
}

}  // namespace bm::app::commands
