#pragma once
#include <expected>
#include <string>

#include "workflow/workflow_file.h"

namespace bm::workflow {

// The gate every definition passes before it is saved or run: tidies the workflow in
// place (texts trimmed, options that carry nothing dropped) and checks it as it goes;
// the first problem is the one sentence returned. On failure the steps up to the
// failing one are tidied and later ones left as given.
[[nodiscard]] std::expected<void, std::string> check_workflow(Workflow& workflow);

}  // namespace bm::workflow
