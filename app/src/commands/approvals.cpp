#include "commands/approvals.h"

#include <string>
#include <utility>

#include "agent/approval_decay.h"
#include "shell/args.h"
#include "system/paths.h"

namespace bm::app::commands {

namespace {

using shell::CommandResult;
using shell::required_arg;

CommandResult approval_rules(const Json&) {
  Json rules = Json::array();
  for (auto& rule : agent::list_approval_rules(system::data_dir())) rules.push_back(std::move(rule));
  return rules;
}

CommandResult revoke_approval_rule(const Json& args) {
  auto pattern = required_arg<std::string>(args, "pattern", "revoke_approval_rule");
  if (!pattern) return std::unexpected(pattern.error());
  auto revoked = agent::revoke_rule(system::data_dir(), *pattern);
  if (!revoked) return std::unexpected(revoked.error());
  return Json(*revoked);
}

const shell::CommandRow kRows[] = {
    {"approval_rules", "", approval_rules},
    {"revoke_approval_rule", "pattern", revoke_approval_rule},
};

}  // namespace

std::span<const shell::CommandRow> approvals_commands() { return kRows; }

}  // namespace bm::app::commands
