#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/engine.h"

namespace bm::agent {

// One engine at its usage limit, with the engine that work falls back to.
struct LimitedEngine {
  Engine engine;
  double until = 0;  // Unix seconds
  std::optional<Engine> stand_in;
  bool operator==(const LimitedEngine&) const = default;
};

// The engines of the agent priority limited at `now`, in that order; all carry the same
// stand-in: the first free engine whose tool is on the search path, when there is one.
std::vector<LimitedEngine> limited_engines_with_fallback(const std::filesystem::path& data_folder,
                                                         std::string_view search_path, double now);

}  // namespace bm::agent
