/*
 * Checks the table of window commands gathered from nine modules: a name may occur only once, and
 * its arm must match what is listed here. Arms are given by exception, so a name in neither set
 * must be spawned, and a new command needs an entry here only if it answers in place or in order.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "commands/agents.h"
#include "commands/board.h"
#include "commands/clipboard.h"
#include "commands/deeplinks.h"
#include "commands/issues.h"
#include "commands/mac_permissions.h"
#include "commands/missions.h"
#include "commands/projects.h"
#include "commands/terminal.h"

namespace bm::app::commands {
namespace {

std::vector<shell::CommandRow> every_row() {
  std::vector<shell::CommandRow> rows;
  // Rows from a module left out of this list would go unchecked, so a new command module has to be
  // added here too.
  for (auto part : {projects_commands(), mac_permissions_commands(), issues_commands(), board_commands(),
                    deeplink_commands(), clipboard_commands(), terminal_commands(), missions_commands(),
                    agents_commands()})
    rows.insert(rows.end(), part.begin(), part.end());
  return rows;
}

// The commands that answer on the thread that delivered the call; every other one runs as
// a task (terminal keys and sizes on their in-order lane).
const std::set<std::string> kInPlace = {"notice_pending", "notice_words",   "browser_open_external", "keep_tab_bar",
                                        "smoke_step",     "smoke_report",   "app_build",             "trim_tiles",
                                        "restore_tiles",  "collect_ui_garbage", "deeplink_ready",    "usage_open"};
const std::set<std::string> kInOrder = {"terminal_input", "terminal_resize"};

TEST(CommandTable, EachNameOnceAndTheArmsAsTheWindowExpectsThem) {
  std::set<std::string> seen;
  for (const auto& row : every_row()) {
    std::string name(row.name);
    EXPECT_TRUE(seen.insert(name).second) << name << " is in the table twice";
    shell::Arm expected = kInPlace.contains(name)   ? shell::Arm::in_place
                          : kInOrder.contains(name) ? shell::Arm::in_order
                                                    : shell::Arm::spawned;
    EXPECT_EQ(row.arm, expected) << name;
  }
  // The loop judges only names that are present, so a row dropped from the table would pass it
  // unseen; this line pins one of them.
  EXPECT_TRUE(seen.contains("deeplink_ready"));
}

}  // namespace
}  // namespace bm::app::commands
