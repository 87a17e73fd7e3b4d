#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::mission {

// Before an agent starts on a goal: information only the user has (an account, a
// decision, a figure), which the agent must look up first and otherwise ask for once.
struct PreflightSlot {
  std::string label;
  std::optional<std::string> source;  // "vault", "memory" or "notes" where it was found
  std::uint8_t kind = 0;              // 0 account, 1 user decision, 2 figure
  bool operator==(const PreflightSlot&) const = default;
};

// What the system already knows, by list.
struct KnownInfo {
  std::vector<std::string> vault_names;
  std::vector<std::string> memory_entries;
  std::vector<std::string> notes;
};

// At most 4 slots, none filled.
std::vector<PreflightSlot> extract_preflight_slots(std::string_view goal_text);
void fill_preflight_slots(std::vector<PreflightSlot>& slots, const KnownInfo& known);
// The vault's item names, the project's MEMORY.md entries and the hub's document names.
KnownInfo gather_known_info(const std::filesystem::path& data_root, const std::filesystem::path& hub_folder);
// The slots still left for the user, after logging what was found and filled.
std::vector<PreflightSlot> find_preflight_slots(const std::filesystem::path& data_root,
                                                const std::filesystem::path& hub_folder, std::string_view goal_text);
// The prompt piece asking for the left slots in one question; empty when none is left.
// The goal text is the mission's title and goal joined by a line feed.
std::string required_info_piece(const std::filesystem::path& hub_folder, std::string_view goal_text);
// A blank and the lessons of earlier failures that resemble the mission, capped at 1200
// characters; empty when there are none.
std::string failure_lessons_piece(const std::filesystem::path& data_root, std::string_view title,
                                  std::string_view goal, const std::vector<std::string>& paths);

}  // namespace bm::mission
