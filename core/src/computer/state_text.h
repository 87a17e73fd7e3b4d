// The text an agent reads of an application: the lines of a snapshot, pages of them,
// the lines that hold some words, one window's sections, and only what changed.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "computer/app_driver.h"

namespace bm::computer {

using StateLines = std::vector<std::string>;

inline constexpr std::size_t kMaxPageLines = 350;
inline constexpr std::size_t kPageCharBudget = 16000;
inline constexpr std::size_t kRowRunKeep = 20;
inline constexpr std::size_t kMaxFindMatches = 120;
inline constexpr std::size_t kDiffTableLimit = 400000;

struct StateDiff {
  enum class Kind { Unchanged, Changed, TooMany } kind = Kind::Unchanged;
  std::string text;
};

std::string state_header_line(const AppSnapshot& snapshot);
std::vector<std::string> state_body_lines(const AppSnapshot& snapshot);
StateLines state_lines(const AppSnapshot& snapshot);
std::string render_state_page(const StateLines& lines, std::size_t from, const std::string& tool);
std::vector<std::string> find_state_lines(const std::string& find, const StateLines& lines);
// `filter` is trimmed and lower-cased, never empty.
std::optional<StateLines> filter_window_lines(const StateLines& lines, const std::optional<std::string>& window_title,
                                              const std::string& filter);
StateDiff diff_state_lines(const StateLines& old_lines, const StateLines& new_lines);
// None when equal, else (change text, too many).
std::optional<std::pair<std::string, bool>> diff_line_ops(const StateLines& old_lines, const StateLines& new_lines);

}  // namespace bm::computer
