// Small readers of values out of workflows, JSON objects and argument texts.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "system/json.h"
#include "workflow/workflow_file.h"

namespace bm::mcp {

// The `unless` check of the workflow's first agent step that has one, trimmed.
std::optional<std::string> first_agent_step_check(const workflow::Workflow& definition);
// The object's "channel" text, untrimmed; none for any other value.
std::optional<std::string> json_text_field(const Json& object);
// Trimmed, with A to Z lower-cased; other characters stay.
std::string trimmed_lower_ascii(std::string_view text);
// "workflow" in any ASCII letter case, blanks around it allowed.
bool is_workflow_word(std::string_view text);

}  // namespace bm::mcp
