#pragma once
#include <sys/types.h>

#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace bm::app {

// The owner's side of the crash guard: the instance that holds the single-instance
// lock starts a guard process that reopens the program after a crash, and leaves the
// `clean-exit` marker on every end it means.

// Starts the guard for this process and arms the marker (once). It stays off with
// BRINDLEMOR_NO_CRASH_RELAUNCH set to anything but empty or "0", with a data folder of
// its own (BRINDLEMOR_HOME naming another than the default), and in a build made for
// debugging unless BRINDLEMOR_NO_CRASH_RELAUNCH is exactly "0".
void start_crash_guard();
// Writes the marker now when the guard armed it; errors are ignored.
void mark_clean_exit_now();
// The process-exit hook: writes the marker when the guard armed it.
void clean_exit_on_process_exit();
// Arms the marker for the data folder: the exit hook and `mark_clean_exit_now` write it.
void arm_clean_exit(const std::filesystem::path& data);

// True when BRINDLEMOR_NO_CRASH_RELAUNCH turns the guard off (any value but empty and
// "0"), or when the data folder is not the default one.
bool crash_guard_turned_off();
// The guard child's command line: the companion beside the executable when there is
// one (then the executable is named as the program to reopen), else the executable.
std::vector<std::string> crash_guard_command(const std::filesystem::path& executable, pid_t owner);

// `--crash-guard <pid> [<app program>]`: args start at the mode word.
int run_crash_guard_mode(std::span<const std::string> args, std::ostream& err);

}  // namespace bm::app
