/*
 * Serves the first-start screen on a platform without system permissions, so each answer has the
 * same shape, with empty rows and macos false. What varies is the diagnostics consent: the screen
 * is to be shown as long as none is given. Finishing records the choice and then starts the
 * desktop services.
 */
#include "commands/mac_permissions.h"

#include <string>

#include "consent.h"
#include "desktop_services.h"
#include "reliability/reporting.h"
#include "run_modes.h"
#include "shell/args.h"
#include "system/paths.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;

Json permission_status(bool reporting_accepted, bool show) {
  return Json{
      {"macos", false},
      {"reportingAccepted", reporting_accepted},
      {"show", show},
      {"reason", nullptr},
      {"lost", Json::array()},
      {"rows", Json::array()},
      {"downloadsFallback", ""},
  };
}

CommandResult status(const Json&) {
  bool given = diagnostics_consent_given();
  return permission_status(given, !given);
}

CommandResult request(const Json& args) {
  // The id must be present and a string, but its value does not change the answer.
  auto id = shell::required_arg<std::string>(args, "id", "mac_permissions_request");
  if (!id) return std::unexpected(id.error());
  return permission_status(false, false);
}

CommandResult finish(const Json& args) {
  auto consent = shell::required_arg<bool>(args, "reportingConsent", "mac_permissions_finish");
  if (!consent) return std::unexpected(consent.error());
  if (!smoke_mode_arg() && !is_measuring()) {
    // Consent is written first, and a failed write returns before the services start. Smoke and
    // measuring runs skip both steps.
    auto recorded = reliability::record_consent(system::data_dir(), *consent);
    if (!recorded) return std::unexpected(recorded.error());
    start_desktop_services();
  }
  // Read back instead of echoing the argument, because a run that recorded nothing must not claim
  // otherwise.
  bool given = diagnostics_consent_given();
  return permission_status(given, !given);
}

const shell::CommandRow kRows[] = {
    {"mac_permissions_status", "", status},
    {"mac_permissions_request", "id", request},
    {"mac_permissions_finish", "reportingConsent", finish},
};

}  // namespace

std::span<const shell::CommandRow> mac_permissions_commands() { return kRows; }

}  // namespace bm::app::commands
