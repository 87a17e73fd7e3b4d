/*
 * Reads the goal file, builds the mission index when a hub is named, and prints the goal's brief
 * lines followed by the time taken. Bad arguments and an unreadable goal file both give status 2.
 */
#include "subcommands/brief_command.h"

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "mission/goals/goal_brief.h"
#include "system/posix.h"

namespace bm::mcp {

int brief_command(const Invocation& call) {
  auto args = call.args;
  std::string rev = "HEAD";
  // Six words are the option, its commit and the four values. Dropping the first two lets both
  // forms share the indexes below; six words without "--rev" in front fall to the usage text.
  if (args.size() == 6 && args[0] == "--rev") {
    rev = args[1];
    args = args.subspan(2);
  } else if (args.size() != 4) {
    call.io.err << "usage: brindlemor-zor brief [--rev <commit>] <repo> <hub folder|-> <own ticket|-> <goal file>\n"
                << std::flush;
    return 2;
  }
  const std::string& repo = args[0];
  const std::string& hub = args[1];
  const std::string& ticket = args[2];
  const std::string& goal_file = args[3];

  auto goal = system::posix::read_file(goal_file);
  if (!goal) {
    call.io.err << "cannot read " << goal_file << '\n' << std::flush;
    return 2;
  }
  // Started after the goal file is read, so the printed time covers the mission index and the
  // brief.
  auto started = std::chrono::steady_clock::now();
  mission::MissionIndex missions;
  if (hub != "-") missions = mission::brief_mission_index(hub);
  std::optional<std::string> own_ticket;
  if (ticket != "-") own_ticket = ticket;

  for (const auto& line : mission::goal_brief_lines(repo, rev, *goal, own_ticket, missions, 8))
    call.io.out << line << '\n';
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  call.io.out << "ms " << elapsed.count() << '\n' << std::flush;
  return 0;
}

}  // namespace bm::mcp
