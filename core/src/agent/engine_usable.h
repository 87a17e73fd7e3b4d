#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent/engine.h"

namespace bm::agent {

// One of the six engines whose command is on the agent PATH and whose usage limit does
// not block it now.
bool engine_usable_now(std::string_view engine, const std::filesystem::path& data_folder,
                       std::string_view search_path);

// The old limited engines that are not the current one and still fail the test, then
// the current engine; the ones that came back are logged.
std::vector<Engine> next_limited_engines(const std::vector<std::string>& old, std::string_view current,
                                         const EngineCheck& usable);

// "{label}: {Replaced} reached its usage limit, so {Running} carries on."
std::string handover_message(std::string_view label, std::string_view replaced, std::string_view running,
                             bool korean);
// "{label}: {Engine} reached its usage limit and no other agent can take over. ..."
std::string no_engine_message(std::string_view label, std::string_view engine, bool korean);

}  // namespace bm::agent
