/*
 * Reads the rows of a drawn prompt and turns them into options, labels and plain text. Options are
 * found in two ways, both searching upwards from a start row: numbered rows by their descending
 * numbers, and unnumbered menus by a shared label column with one pointer mark. Both return the
 * options in screen order and shorten labels through the same helper. The remaining functions
 * remove borders, recognise rule lines, join tab titles and classify labels. Nothing is kept
 * between calls, and string views handed from helper to helper point into the caller's text, which
 * must outlive them.
 */
#include "agent/screen_rows.h"

#include <algorithm>
#include <array>
#include <optional>

#include "system/text.h"
#include "system/text_scan.h"

namespace bm::agent {

namespace {

// The same characters as in is_bar, here as UTF-8 text to match at the ends of a row; the two
// lists must agree.
constexpr std::array<std::string_view, 3> kBars{"│", "┃", "║"};

// The code points of a text; an invalid byte counts as U+FFFD of one byte.
struct CodePoint {
  char32_t cp;
  // Both count bytes, so a character can be cut out of the original text.
  std::size_t at, size;
};
std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> out;
  for (std::size_t at = 0; at < text.size();) {
    auto [cp, n] = system::code_point_at(text, at);
    // Counting an undecodable byte as one keeps the loop moving.
    if (n == 0) {
      cp = U'\uFFFD';
      n = 1;
    }
    out.push_back({cp, at, n});
    at += n;
  }
  return out;
}

bool is_bar(char32_t c) { return c == U'│' || c == U'┃' || c == U'║'; }

bool is_rule_char(char32_t c) {
  static constexpr std::u32string_view kRule = U"─━┄┈╌═▔▁┌┐└┘╔╗╚╝╭╮╯╰│┃║ -=";
  return kRule.find(c) != std::u32string_view::npos;
}

// Takes off one bar at most, so a second bar belonging to a nested box or the content stays.
std::string_view strip_one_bar(std::string_view text, bool front) {
  for (auto bar : kBars) {
    if (front && text.starts_with(bar)) return text.substr(bar.size());
    if (!front && text.ends_with(bar)) return text.substr(0, text.size() - bar.size());
  }
  return text;
}

bool is_box_mark(char32_t c) { return c == U'☐' || c == U'☑' || c == U'☒' || c == U'✓' || c == U'✔'; }

// "[x]" at the start of the text: its length in bytes, else 0.
std::size_t box_at_start(std::string_view text) {
  // Exactly one code point may stand between the brackets. "[ ]" gives 3 and "[✓]" gives 5, as the
  // mark takes three bytes; "[]" and "[ab]" give 0.
  if (!text.starts_with('[')) return 0;
  auto [cp, n] = system::code_point_at(text, 1);
  if (n == 0 || cp == U']') return 0;
  if (text.size() <= 1 + n || text[1 + n] != ']') return 0;
  return n + 2;
}

// The option number and the rest after "N." or "N)" and a blank; the text after the
// pointer marks (and an optional box) must begin with it.
std::optional<std::pair<std::uint8_t, std::string_view>> numbered(std::string_view content) {
  // "❯ 2. No" gives 2 and "No"; "[x] 2. No" gives the same, as a box before the number is skipped.
  std::string_view rest = skip_pointer_marks(content);
  if (std::size_t box = box_at_start(rest); box > 0) rest = system::trim(rest.substr(box));
  // Numbers have a single digit from 1 to 9: in "10. Other" the second character is neither '.'
  // nor ')', so the row is no option.
  if (rest.size() < 3 || rest[0] < '1' || rest[0] > '9' || (rest[1] != '.' && rest[1] != ')') || rest[2] != ' ')
    return std::nullopt;
  return std::pair{static_cast<std::uint8_t>(rest[0] - '0'), rest.substr(3)};
}

std::string option_label(std::string_view rest) {
  std::string_view label = system::trim(rest);
  // A check box drawn before the label ("1. [ ] Cheese").
  if (std::size_t box = box_at_start(label); box > 0) label = system::trim(label.substr(box));
  // A check box drawn after the label ("Apple [ ]").
  if (label.ends_with(']')) {
    // The last bracket counts, and the box must reach the end of the label: "Apple [ ]" becomes
    // "Apple", while "Open list[12]" stays whole.
    auto open = label.rfind('[');
    if (open != std::string_view::npos && box_at_start(label.substr(open)) == label.size() - open)
      label = system::trim(label.substr(0, open));
  }
  // A second column of blanks-apart descriptions ("Allow      Run the tool and continue").
  if (auto column = label.find("  "); column != std::string_view::npos && column > 0)
    label = system::trim(label.substr(0, column));
  // Counted in characters, not bytes: a label of more than 90 keeps 89 and gets the ellipsis, 90
  // in all.
  if (system::utf8_char_count(label) > 90) return std::string(system::utf8_first_chars(label, 89)) + "…";
  return std::string(label);
}

// The lower-cased label begins with the word (a letter or digit after it continues it).
bool begins_with_word(std::string_view lower, std::string_view word) {
  // "no" is found in "no, exit" but not in "not now". Where no further character can be decoded,
  // the word has ended as well.
  if (!lower.starts_with(word)) return false;
  auto [cp, n] = system::code_point_at(lower, word.size());
  return n == 0 || !system::is_alphanumeric_code_point(cp);
}

}  // namespace

std::string strip_box_borders(std::string_view row) {
  // The bars are matched at the very ends, so outer blanks must go first; the second trim removes
  // the padding inside the box.
  std::string_view text = system::trim(row);
  text = strip_one_bar(text, true);
  text = strip_one_bar(text, false);
  return std::string(system::trim(text));
}

bool is_rule_line(std::string_view row) {
  auto points = code_points(system::trim(row));
  if (points.size() < 3) return false;
  // Turns true at a character that is neither bar nor blank. Without it "│    │", an empty row
  // inside a box, would pass for a rule.
  bool drawn = false;
  for (const auto& p : points) {
    if (!is_rule_char(p.cp)) return false;
    if (!is_bar(p.cp) && p.cp != U' ') drawn = true;
  }
  return drawn;
}

bool is_dashed_rule(std::string_view row) {
  // One dashed character anywhere is enough once the whole row has passed as a rule.
  return is_rule_line(row) && (row.find("┄") != std::string_view::npos || row.find("╌") != std::string_view::npos ||
                               row.find("┈") != std::string_view::npos);
}

bool is_pointer_mark(char32_t c) {
  static constexpr std::u32string_view kMarks = U"*>•›→❯▶▸◉○●◯";
  return kMarks.find(c) != std::u32string_view::npos;
}

// Marks and blanks may alternate and repeat: "❯ ● 1. Yes" gives "1. Yes". Tabs and no-break spaces
// are skipped too, and an undecodable byte ends the skipping.
std::string_view skip_pointer_marks(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto [cp, n] = system::code_point_at(text, at);
    if (n == 0 || !(cp == U' ' || cp == U'\t' || cp == U'\u00A0' || is_pointer_mark(cp))) break;
    at += n;
  }
  return text.substr(at);
}

// Walks up from start and collects numbers counting down until it meets 1. For the rows "1. Yes",
// "2. No" and an empty one with start 2, it passes the empty row, takes 2, then 1, and reverses
// the pair. A broken sequence yields nothing instead of a partial list.
std::optional<std::vector<ChoiceRow>> find_choice_rows(const std::vector<std::string>& contents, std::size_t start) {
  if (contents.empty()) return std::nullopt;
  start = std::min(start, contents.size() - 1);
  std::vector<ChoiceRow> found;
  std::size_t last_row = start;
  for (std::size_t i = start + 1; i-- > 0;) {
    auto option = numbered(contents[i]);
    // Rows that are no option can be descriptions or wrapped labels, so some are tolerated. With
    // the last option on row 10, rows 9 to 6 may hold other text, but row 5 must be an option.
    if (!option) {
      // Before the lowest option: at most six rows; between two: at most four.
      if (found.empty() ? start - i >= 6 : last_row - i > 4) return std::nullopt;
      continue;
    }
    // The next number up must be exactly one smaller; a gap or a repeat ends the search without a
    // result.
    if (!found.empty() && option->first != found.back().number - 1) return std::nullopt;
    found.push_back({i, option_label(option->second), option->first});
    last_row = i;
    // Stopping at 1 keeps another numbered list further up out of the result.
    if (option->first == 1) break;
  }
  if (found.size() < 2 || found.back().number != 1) return std::nullopt;
  std::reverse(found.begin(), found.end());
  return found;
}

bool shows_check_box(std::string_view content) {
  std::string_view rest = skip_pointer_marks(content);
  if (rest.size() < 3 || rest[0] < '1' || rest[0] > '9' || (rest[1] != '.' && rest[1] != ')')) return false;
  rest.remove_prefix(2);
  // At least one blank must part the number from the box: "2. [ ] Apple" leaves " [ ] Apple" and
  // blanks is 1. A value of 0 means no blank, npos that nothing follows.
  std::size_t blanks = rest.find_first_not_of(' ');
  if (blanks == 0 || blanks == std::string_view::npos) return false;
  return box_at_start(rest.substr(blanks)) > 0;
}

std::optional<PointerMenu> find_pointer_menu(const std::vector<std::string>& rows, std::size_t start) {
  if (rows.empty()) return std::nullopt;
  start = std::min(start, rows.size() - 1);
  // The column where a row's label begins, and whether a pointer mark stands before it.
  struct Label {
    std::size_t column = 0;
    bool pointed = false;
    std::string text;
  };
  // The mark and the blanks count towards the column, so "❯ No" and "  Yes" both have their label
  // at column 2. Columns are counted in code points. A second mark is taken as the start of the
  // label.
  auto label_of = [](std::string_view row) -> std::optional<Label> {
    auto points = code_points(row);
    Label out;
    std::size_t i = 0;
    for (; i < points.size(); ++i) {
      char32_t c = points[i].cp;
      if (c == U' ') continue;
      // Bullets (•, ○, ●, *) start list items, not menus.
      bool menu_mark = c == U'❯' || c == U'›' || c == U'>' || c == U'▶' || c == U'▸' || c == U'→';
      if (menu_mark && !out.pointed) {
        out.pointed = true;
        continue;
      }
      break;
    }
    if (i == points.size()) return std::nullopt;
    out.column = i;
    out.text = std::string(system::trim(row.substr(points[i].at)));
    if (out.text.empty()) return std::nullopt;
    return out;
  };
  // Tries up to six rows, from start upwards, as the last row of a menu; a block that fails the
  // test below moves the attempt one row up.
  for (std::size_t bottom = start + 1; bottom-- > 0 && start - bottom < 6;) {
    auto base = label_of(rows[bottom]);
    if (!base) continue;
    // The block of rows above `bottom` whose labels start in the same column.
    std::vector<std::pair<std::size_t, Label>> block{{bottom, *base}};
    for (std::size_t i = bottom; i-- > 0;) {
      auto label = label_of(rows[i]);
      if (!label || label->column != base->column) break;
      block.emplace_back(i, *label);
    }
    std::size_t pointed = static_cast<std::size_t>(
        std::count_if(block.begin(), block.end(), [](const auto& b) { return b.second.pointed; }));
    // Nine is the limit because options are chosen by a single digit. A label before column 2
    // leaves no room for a mark and a blank, which rules out text at the left edge.
    if (block.size() < 2 || block.size() > 9 || pointed != 1 || base->column < 2) continue;
    std::reverse(block.begin(), block.end());
    PointerMenu menu;
    for (std::size_t k = 0; k < block.size(); ++k) {
      // The screen shows no numbers here; they are given from the top, starting at 1.
      auto number = static_cast<std::uint8_t>(k + 1);
      menu.options.push_back({block[k].first, option_label(block[k].second.text), number});
      if (block[k].second.pointed) menu.highlighted = number;
    }
    return menu;
  }
  return std::nullopt;
}

// The right bar goes first, then the left one, so the padding inside the box survives until the
// shared part is known. "│  a │" and "│    b │" become "  a" and "    b", and with a common
// indentation of 2 finally "a" and "  b".
std::vector<std::string> box_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    std::string_view text = line;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    text = strip_one_bar(text, false);
    std::size_t lead = text.find_first_not_of(" \t");
    text = lead == std::string_view::npos ? std::string_view() : text.substr(lead);
    text = strip_one_bar(text, true);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    out.emplace_back(text);
  }
  // The indentation every line shares is the box's padding.
  std::size_t common = std::string::npos;
  // Blank lines have no say in the common indentation; an empty one would otherwise force it to 0.
  for (const auto& line : out)
    if (auto lead = line.find_first_not_of(' '); lead != std::string::npos) common = std::min(common, lead);
  if (common != std::string::npos && common > 0)
    for (auto& line : out) line.erase(0, std::min(common, line.size()));
  auto blank = [](const std::string& l) { return l.find_first_not_of(" \t") == std::string::npos; };
  while (!out.empty() && blank(out.front())) out.erase(out.begin());
  while (!out.empty() && blank(out.back())) out.pop_back();
  return out;
}

std::string parse_tab_bar(std::string_view row) {
  std::string_view inner = system::trim(row);
  if (inner.starts_with("←")) inner.remove_prefix(std::string_view("←").size());
  if (inner.ends_with("→")) inner.remove_suffix(std::string_view("→").size());
  std::vector<std::string> tabs;
  std::string current;
  // Ends the current tab. Pieces without text vanish, such as the one before a leading mark.
  auto flush = [&] {
    auto tab = system::trim(current);
    if (!tab.empty()) tabs.emplace_back(tab);
    current.clear();
  };
  // "← ☐ Size ☒ Colour ✔ Submit →" gives "Size | Colour | Submit".
  for (const auto& p : code_points(inner)) {
    if (is_box_mark(p.cp)) {
      flush();
      continue;
    }
    current.append(inner.substr(p.at, p.size));
  }
  flush();
  std::string out;
  for (const auto& tab : tabs) {
    if (!out.empty()) out += " | ";
    out += tab;
  }
  return out;
}

bool yes_no_options(const std::vector<std::string>& labels) {
  std::vector<std::string> lower;
  for (const auto& label : labels) lower.push_back(system::to_lower(system::trim(label)));
  // Tested before anything else: an option that invites free text makes the list more than a
  // yes/no choice, even if another option ends in "(esc)".
  for (const auto& l : lower)
    if (l.starts_with("type something") || l.starts_with("type here")) return false;
  for (const auto& l : lower)
    if (l.ends_with("(esc)")) return true;
  // Codex asks for its MCP tools with "Allow" over "Cancel".
  if (lower.empty() || !(begins_with_word(lower.front(), "yes") || begins_with_word(lower.front(), "allow")))
    return false;
  // The list is known not to be empty here, so begin() + 1 is valid. The refusal may be any option
  // after the first: "Yes", "Yes, always", "No" qualifies.
  return std::any_of(lower.begin() + 1, lower.end(), [](const std::string& l) {
    return begins_with_word(l, "no") || begins_with_word(l, "cancel") || begins_with_word(l, "deny");
  });
}

std::string one_line(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    auto [cp, n] = system::code_point_at(text, at);
    // An undecodable byte is copied unchanged, and the index moves on by one.
    if (n == 0) {
      out += text[at++];
      continue;
    }
    bool brk = cp == U'\n' || cp == U'\r' || cp == U'\v' || cp == U'\f' || cp == U'\u0085' || cp == U'\u2028' ||
               cp == U'\u2029';
    if (brk) {
      out += ' ';
      // A carriage return and line feed are one break.
      if (cp == U'\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
    } else {
      out.append(text.substr(at, n));
    }
    at += n;
  }
  return out;
}

}  // namespace bm::agent
