#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/engine.h"

namespace bm::agent {

// Which engine takes work meant for a limited one, by the user's agent priority.

struct FallbackResult {
  Engine engine;                   // the engine to run
  std::optional<Engine> replaced;  // the engine asked for, when another one runs
  bool operator==(const FallbackResult&) const = default;
};

bool engine_limited_now(std::string_view engine, const std::filesystem::path& data_folder);
bool engine_ready_now(std::string_view engine, const std::filesystem::path& data_folder, std::string_view search_path);
// Always an engine; claude as the last resort.
Engine engine_for_unassigned_work(const std::filesystem::path& data_folder, std::string_view search_path);
Engine default_agent();
std::optional<Engine> pick_fallback_engine(std::string_view engine, const std::filesystem::path& data_folder,
                                           std::string_view search_path);
FallbackResult fallback_engine(std::string_view engine, const std::filesystem::path& data_folder,
                               std::string_view search_path);
// Every limited fallback engine mapped to the one engine that stands in for them all.
std::map<Engine, Engine> substitute_engines(const std::filesystem::path& data_folder, std::string_view search_path);
std::map<Engine, Engine> default_substitutes();
// Whether the engine can still move to another of its own signed-in accounts.
bool engine_has_spare_account(std::string_view engine, const std::filesystem::path& data_folder, double now);
// The engines a piece of work is still blocked on, then the current engine.
std::vector<Engine> refresh_limited_engines(const std::vector<Engine>& limited, std::string_view current,
                                            const EngineCheck& can_take);

}  // namespace bm::agent
