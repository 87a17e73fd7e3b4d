// The settings around the Zoderiz UD's ontology agent: whether it answers orders, how long
// one run may take, which providers a turn tries, how the tool is started, and the status
// the HQ overview shows. Read fresh on every call.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::bot {

// The options of one turn; the order runners pass all five empty.
struct TavTurnOptions {
  std::optional<std::string> llm;
  std::optional<std::string> decision;  // an empty text still counts as a decision
  std::optional<std::filesystem::path> root;
  std::optional<std::chrono::nanoseconds> time_limit;
  bool mock = false;
};

// `hqs/.tav-status.json`, left by the last successful turn that named a provider or model.
struct TavStatusSnapshot {
  std::string llm;
  std::string model;
  std::optional<std::string> pending_question;
  std::int64_t updated_at = 0;
  bool operator==(const TavStatusSnapshot&) const = default;
};

struct TavEngineStatus {
  bool enabled = false;
  bool available = false;
  std::string backend;
  std::string repo;
  std::string llm;
  std::string model;
  std::vector<std::string> open_branches;
  std::optional<std::string> pending_question;
  std::int64_t updated_at = 0;
};

// True when orders go through the ontology agent (the default).
bool hq_engine_setting();
// A positive, finite decimal number of seconds (sign, fraction and exponent allowed), to
// the nanosecond; none for anything else. Values past a century are held at a century.
std::optional<std::chrono::nanoseconds> parse_limit_seconds(std::string_view text);
std::chrono::nanoseconds tav_time_limit(const TavTurnOptions& options);
std::vector<std::string> tav_providers(const std::filesystem::path& data, const TavTurnOptions& options);
std::optional<std::vector<std::string>> find_tav_launcher(const std::filesystem::path& data,
                                                          const std::optional<std::filesystem::path>& root);
std::optional<std::vector<std::string>> launcher_from_root(const std::filesystem::path& root);
std::vector<std::filesystem::path> tav_search_folders();

std::filesystem::path tav_status_path(const std::filesystem::path& data);
// None when the file is missing or malformed in any way.
std::optional<TavStatusSnapshot> read_tav_status(const std::filesystem::path& data);
std::string tav_status_json(const TavStatusSnapshot& snapshot);
TavEngineStatus tav_overview_status(const std::filesystem::path& data);
Json tav_engine_status_json(const TavEngineStatus& status);

}  // namespace bm::bot
