#include "commands/registry.h"

#include "commands/agents.h"
#include "commands/board.h"
#include "commands/clipboard.h"
#include "commands/issues.h"
#include "commands/deeplinks.h"
#include "commands/mac_permissions.h"
#include "commands/missions.h"
#include "commands/projects.h"
#include "commands/terminal.h"
#include "commands/window_controls.h"
#include "shell/dispatcher.h"

namespace bm::app::commands {

void register_all(shell::Dispatcher& dispatcher) {
  dispatcher.add(projects_commands());
  dispatcher.add(mac_permissions_commands());
  dispatcher.add(issues_commands());
  dispatcher.add(board_commands());
  dispatcher.add(deeplink_commands());
  dispatcher.add(clipboard_commands());
  dispatcher.add(terminal_commands());
  dispatcher.add(missions_commands());
  dispatcher.add(agents_commands());
  dispatcher.add(window_controls_commands());
}

}  // namespace bm::app::commands
