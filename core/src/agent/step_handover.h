#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "agent/limit_detect.h"

namespace bm::agent {

// What a headless agent run's output says when it cannot go on where it is, and the
// notes a workflow step keeps when another account or engine carries on.

// The run lost its connection to the engine's server.
bool lost_server_connection(ExitStatus status, std::string_view output);
// The engine turned its model away: the model it names (possibly empty), else none.
std::optional<std::string> model_refused_in_output(ExitStatus status, std::string_view output);
// With a model: `agent-model-refusals.json` notes that the engine turned it away;
// without: the engine's refusal is cleared. Failures are logged only.
void record_model_refusal(const std::filesystem::path& data, std::string_view engine,
                          const std::optional<std::string>& model);
// Engine id to the model it last turned away. A missing file, or one that is not an object
// of texts only, reads as no refusals at all.
std::map<std::string, std::string> read_model_refusals(const std::filesystem::path& data);

std::string no_agent_left_note(std::string_view engine);
std::string usage_limit_handover_note(std::string_view engine, std::string_view next);
std::string account_handover_note(std::string_view engine);
std::string connection_handover_note(std::string_view engine, std::string_view next);

}  // namespace bm::agent
