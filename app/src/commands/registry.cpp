/*
 * Gathers the command tables of the separate command areas into one dispatcher. Each area exposes
 * a function that returns its rows, and the single function here passes those rows on, one call
 * per area, without looking at them. Command names, arguments and handlers therefore stay in the
 * area's own source, as the projects table shows. A new area needs its header included here and
 * its own add call below.
 */
#include "commands/registry.h"

#include "commands/agents.h"
#include "commands/approvals.h"
#include "commands/channels.h"
#include "commands/chrome.h"
#include "commands/board.h"
#include "commands/bot_webhook.h"
#include "commands/hq_orders.h"
#include "commands/bots.h"
#include "commands/channels.h"
#include "commands/clipboard.h"
#include "commands/issues.h"
#include "commands/deeplinks.h"
#include "commands/desk_changes.h"
#include "commands/paused_operations.h"
#include "commands/desk_file_writes.h"
#include "commands/desk_files.h"
#include "commands/memory.h"
#include "commands/documents.h"
#include "commands/prds.h"
#include "commands/mac_permissions.h"
#include "commands/mcp_servers.h"
#include "commands/missions.h"
#include "commands/project_clone.h"
#include "commands/onboarding.h"
#include "commands/autonomy.h"
#include "commands/projects.h"
#include "commands/project_tree.h"
#include "commands/project_tuning.h"
#include "commands/sessions.h"
#include "commands/settings.h"
#include "commands/sidebar.h"
#include "commands/terminal.h"
#include "commands/vault.h"
#include "commands/key_store.h"
#include "commands/mail.h"
#include "commands/calendar.h"
#include "commands/mail_invites.h"
#include "commands/mail_reminders.h"
#include "commands/window_controls.h"
#include "commands/window_upkeep.h"
#include "commands/worktree_upkeep.h"
#include "commands/worktrees.h"
#include "commands/workflows.h"
#include "commands/workspace_search.h"
#include "commands/messages.h"
#include "commands/phone.h"
#include "commands/templates.h"
#include "commands/page_alerts.h"
#include "shell/dispatcher.h"

namespace bm::app::commands {

// Registration is unconditional: no setting, platform or run mode is consulted, so an area that
// should behave differently in some runs has to decide that inside its handlers, as the projects
// area does for smoke and measuring runs. The dispatcher is borrowed for the call, and nothing is
// kept here afterwards.
void register_all(shell::Dispatcher& dispatcher) {
  dispatcher.add(projects_commands());
  dispatcher.add(mac_permissions_commands());
  dispatcher.add(phone_commands());
  dispatcher.add(issues_commands());
  dispatcher.add(board_commands());
  // The function's name does not always match its header's: deeplinks.h goes with
  // deeplink_commands, and prds.h, hq_orders.h, mail_invites.h and mail_reminders.h drop the
  // plural in the same way.
  dispatcher.add(deeplink_commands());
  dispatcher.add(clipboard_commands());
  dispatcher.add(terminal_commands());
  dispatcher.add(missions_commands());
  dispatcher.add(agents_commands());
  dispatcher.add(window_controls_commands());
  dispatcher.add(channels_commands());
  dispatcher.add(window_upkeep_commands());
  dispatcher.add(project_clone_commands());
  dispatcher.add(settings_commands());
  dispatcher.add(onboarding_commands());
  dispatcher.add(autonomy_commands());
  dispatcher.add(desk_changes_commands());
  dispatcher.add(paused_operations_commands());
  dispatcher.add(worktree_upkeep_commands());
  dispatcher.add(sidebar_commands());
  dispatcher.add(worktrees_commands());
  dispatcher.add(desk_files_commands());
  dispatcher.add(memory_commands());
  dispatcher.add(workflows_commands());
  dispatcher.add(desk_file_writes_commands());
  dispatcher.add(project_tree_commands());
  dispatcher.add(workspace_search_commands());
  dispatcher.add(vault_commands());
  dispatcher.add(key_store_commands());
  dispatcher.add(mail_commands());
  dispatcher.add(calendar_commands());
  dispatcher.add(mail_invite_commands());
  dispatcher.add(mail_reminder_commands());
  dispatcher.add(approvals_commands());
  // Project tuning is an area of its own, so its rows are not part of projects_commands() and need
  // this separate call.
  dispatcher.add(project_tuning_commands());
  dispatcher.add(documents_commands());
  dispatcher.add(prd_commands());
  dispatcher.add(chrome_commands());
  dispatcher.add(messages_commands());
  dispatcher.add(sessions_commands());
  dispatcher.add(mcp_servers_commands());
  dispatcher.add(bots_commands());
  dispatcher.add(templates_commands());
  dispatcher.add(bot_webhook_commands());
  dispatcher.add(hq_order_commands());
  dispatcher.add(page_alerts_commands());
}

}  // namespace bm::app::commands
