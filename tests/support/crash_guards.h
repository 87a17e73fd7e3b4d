// The desktop program's crash guard runs in a process group of its own, so ending a
// test's program by its group leaves the guard, which then starts the program again in
// a home the test has removed, on a display the next test's X server may have taken.
#pragma once
#include <sys/types.h>

namespace bm::testing {

// Ends every crash guard (`--crash-guard <pid>`) that watches a process of `group`.
// Call it while the program still runs: a guard whose program has ended may already
// have decided to start it again.
void end_crash_guards_of_group(pid_t group);

}  // namespace bm::testing
