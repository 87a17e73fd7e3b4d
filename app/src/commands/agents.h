#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// agent_priority, set_agent_priority, project_agent_defaults, set_project_agent_defaults,
// agent_stand_ins, resume_agent, limit_card, model_refusals; the accounts and the usage-limit footer:
// agent_account_add, agent_account_remove, agent_account_move, usage_limits_move_priority,
// usage_limits_footer.
std::span<const shell::CommandRow> agents_commands();

}  // namespace bm::app::commands
