#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

#include "workflow/run_adoption.h"
#include "workflow/run_driver.h"

namespace bm::workflow {

// Continues a detached shell step that outlived a restart: watches its process group to
// its end (stopping it on request), mirrors its growing output into the run at most
// once a second, and turns its output and exit files into the step's outcome. None when
// the step cannot be taken over (its group ended without an exit code): it runs again.
std::optional<StepOutcome> take_over_shell_step(const RunContext& context, const Workflow& workflow,
                                                std::string_view label, Run& run, std::size_t index,
                                                const RunObserver& observer, Adoptable record);

}  // namespace bm::workflow
