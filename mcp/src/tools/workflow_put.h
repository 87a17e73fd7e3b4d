#pragma once
#include <expected>
#include <string>

#include "store/store_json.h"
#include "system/json.h"
#include "workflow/workflow_file.h"

namespace bm::mcp {

// A step as an agent gives it; none when the shape is refused.
std::optional<workflow::Step> parse_step_json(const Json& value);

// The body of `workflow_put`: creates the workflow of that name or replaces its steps and
// routine, with its folder, switches and bots, each checked against the user's approval
// level where it would run later without asking. Nothing is run.
std::expected<std::string, std::string> put_workflow(const HubContext& project, const Json& args);

// The same call with a `template`: the template's workflow made for the target.
std::expected<std::string, std::string> make_workflow_from_template(std::string_view template_text, const Json& args,
                                                                    const std::filesystem::path& workflows);

}  // namespace bm::mcp
