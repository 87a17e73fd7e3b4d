#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mission/hub_context.h"

namespace bm::mission {

struct EngineDefaults {
  std::string engine;
  std::string effort;
  std::optional<std::string> model;
  bool operator==(const EngineDefaults&) const = default;
};

// Without an engine: the project's default agent (its `agent-defaults.json`, else the
// system's default agent). With one: that engine and the project's effort for it
// ("default" when the project sets none).
EngineDefaults project_engine_defaults(const mission::Hub& hub, const std::optional<std::string>& engine = {});

}  // namespace bm::mission
