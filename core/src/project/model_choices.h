#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agent/engine_defaults.h"

namespace bm::project {

// The models the project menu offers per engine (claude, codex, antigravity, grok,
// muse): the data folder's `model-plans.json` (design and code model per engine), else
// the built-in plan, Codex's from its own models cache; the project's chosen model is
// always offered. Never fails.
std::map<std::string, std::vector<std::string>> model_choices(const std::filesystem::path& data,
                                                              const agent::ProjectAgentDefaults& defaults);

}  // namespace bm::project
