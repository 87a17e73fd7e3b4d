#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/cmdline.h"

namespace bm::mission {

// The one-shot command line of an agent tool run without a terminal: its whole task as
// one prompt, the rules text where the tool takes it, and the report rules every such
// prompt ends with. The program comes first, by name; the caller finds it on the path.

inline constexpr std::string_view kStepFailedMarker = "BRINDLEMOR-STEP-FAILED";

// The report rules, in the language the user reads.
std::string step_report_rules();

// The permission arguments of an approval mode: only "all", and "tools" for claude,
// change anything.
std::vector<std::string> approval_args(std::string_view engine, std::string_view approval);

// The command line for the engine, or none for an unknown engine id. May make the tav
// scratch folder in the data folder.
std::optional<std::vector<std::string>> build_agent_invocation(std::string_view engine, std::string_view prompt,
                                                               std::string_view approval,
                                                               const agent::RulesDelivery& rules);

// Codex's eight arguments that switch its browser features off; logs that they did.
std::vector<std::string> agent_feature_args(std::string_view mode);

// The list with the reasoning-effort arguments of its program inserted; "max" is
// written "xhigh" for agy and codex; empty or "default" changes nothing.
std::vector<std::string> effort_args(std::string_view effort, std::vector<std::string> args);

// After a run that failed: the effort to retry with when the tool refused the one asked
// for ("default" when it names none it accepts), or none.
std::optional<std::string> effort_fallback(std::string_view effort, std::string_view output);

// The search path for agent tools: the companion program's folder and this program's
// folder first, then the given entries not already named.
std::string agent_search_path(std::string_view search_path);

}  // namespace bm::mission
