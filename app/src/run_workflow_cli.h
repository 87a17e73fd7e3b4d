#pragma once
#include <ostream>
#include <span>
#include <string>

namespace bm::app {

// `brindlemor --run-workflow <project> <id> [--retry]`, the routine launcher's call: the
// companion's `workflow run` carries the run, and its exit status is the answer (1 when
// it cannot be started or ends by a signal, 2 for refused arguments).
int run_workflow_cli(std::span<const std::string> args, std::ostream& err);

}  // namespace bm::app
