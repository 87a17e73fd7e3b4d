// Reading the rows an agent tool draws around its questions: box borders, rule lines,
// numbered and pointer-marked option rows, tab bars.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::agent {

// The row trimmed, without one leading and one trailing "│", "┃" or "║", trimmed again.
std::string strip_box_borders(std::string_view row);
// At least three characters of rules, corners, vertical bars, blanks, "-" or "=", one of
// them neither a vertical bar nor a blank.
bool is_rule_line(std::string_view row);
// A rule line drawn with dashes (a box around a command).
bool is_dashed_rule(std::string_view row);

// The marks tools put before the selected row: "*", ">", "•", "›", "→", "❯", "▶", "▸",
// "◉", "○", "●", "◯".
bool is_pointer_mark(char32_t c);
// The text after its leading pointer marks and blanks.
std::string_view skip_pointer_marks(std::string_view text);

struct ChoiceRow {
  std::size_t row = 0;
  std::string label;
  std::uint8_t number = 0;
  bool operator==(const ChoiceRow&) const = default;
};
// The numbered options 1..n ending within six rows above `start`, in screen order, each
// at most four rows below the one before; none unless at least two follow each other.
std::optional<std::vector<ChoiceRow>> find_choice_rows(const std::vector<std::string>& contents, std::size_t start);
// Whether the option row, after its pointer marks, shows its number and then a check box.
bool shows_check_box(std::string_view content);

// A menu without numbers (Claude Code draws "❯ No, exit" above "  Yes, ..."): the rows
// ending within six rows above `start` whose labels share one column, exactly one of them
// behind a pointer mark; keys 1..n go to them in screen order.
struct PointerMenu {
  std::vector<ChoiceRow> options;
  std::uint8_t highlighted = 0;
};
std::optional<PointerMenu> find_pointer_menu(const std::vector<std::string>& rows, std::size_t start);

// The lines without their border bars and common indentation, empty lines at both ends gone.
std::vector<std::string> box_lines(const std::vector<std::string>& lines);
// The tabs of a "← ... →" row, split at the marks ☐ ☑ ☒ ✓ ✔, joined with " | ".
std::string parse_tab_bar(std::string_view row);
// The labels read as a yes/no choice.
bool yes_no_options(const std::vector<std::string>& labels);
// The text's lines (every kind of line break) joined with single blanks.
std::string one_line(std::string_view text);

}  // namespace bm::agent
