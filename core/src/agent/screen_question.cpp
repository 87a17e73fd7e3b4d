/*
 * Finds a question with choices in the last rows of a terminal screen and turns it into data that
 * can be shown and answered. The options are located first, near the bottom; from there the rows
 * are walked upwards to gather the question's lines, a command in a dashed box and a tab bar. That
 * result is then converted for the asking flow, which splits the recommended mark from the labels,
 * and a given answer can be put into one line of text. Nothing is kept between calls, so a changed
 * screen has to be read again.
 */
#include "agent/screen_question.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <optional>

#include "agent/screen_model.h"
#include "agent/screen_rows.h"
#include "browser/folder_trust_prompt.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::agent {

namespace {

constexpr std::uint16_t kPromptRows = 36;
// Counts only non-empty lines outside the command box, so blanks and a long command don't use up
// the limit.
constexpr std::size_t kMaxQuestionLines = 8;

// One screen row in two forms: `full` as drawn, `content` without its box borders. `dashed` is set
// only together with `rule`, so a solid rule is `rule && !dashed`.
struct Row {
  std::string content;
  std::string full;
  bool rule = false;
  bool dashed = false;
};

bool begins_with_any(std::string_view text, std::initializer_list<std::string_view> marks) {
  return std::any_of(marks.begin(), marks.end(), [&](std::string_view m) { return text.starts_with(m); });
}

bool is_blank(std::string_view text) { return system::trim(text).empty(); }

// Numbered rows with a composer under them (a rule, or a prompt row behind a pointer
// mark) are part of the conversation, not a question.
bool below_a_composer(const std::vector<Row>& rows, std::size_t lowest, std::size_t last) {
  for (std::size_t i = lowest + 1; i <= last && i < rows.size(); ++i) {
    // A dashed rule is let through because it frames a command box rather than a composer.
    if (rows[i].rule && !rows[i].dashed) return true;
    auto [cp, n] = system::code_point_at(rows[i].content, 0);
    if (n > 0 && (cp == U'❯' || cp == U'›' || cp == U'>')) return true;
  }
  return false;
}

// A menu without numbers counts only with the tool's hint to confirm it under it: a
// composer's prompt row over its status lines has the same shape.
bool confirmed_below(const std::vector<Row>& rows, std::size_t lowest, std::size_t last) {
  for (std::size_t i = lowest + 1; i <= last && i < rows.size(); ++i) {
    std::string lower = system::to_lower(rows[i].content);
    for (std::string_view hint : {"enter to ", "to confirm", "to select"})
      if (lower.find(hint) != std::string::npos) return true;
  }
  return false;
}

// Labels must start with a sign-in phrase, while the question text is searched anywhere for its
// one phrase: "Log in again" matches as a label, "Do not log in" doesn't.
bool asks_to_sign_in(std::string_view text, const std::vector<std::string>& labels) {
  for (const auto& label : labels) {
    std::string lower = system::to_lower(system::trim(label));
    for (std::string_view start : {"sign in", "log in", "login"})
      if (lower.starts_with(start)) return true;
  }
  std::string lower = system::to_lower(text);
  return lower.find("select login method") != std::string::npos;
}

}  // namespace

std::vector<std::string> prompt_rows(const Screen& screen) { return screen.tail_lines(kPromptRows); }

std::optional<ScreenPrompt> read_screen_prompt(const Screen& screen) { return read_screen_prompt(prompt_rows(screen)); }

std::optional<ScreenPrompt> read_screen_prompt(const std::vector<std::string>& all_rows) {
  std::vector<Row> rows;
  // Longer input is cut to its tail: with 50 rows, reading starts at index 14.
  std::size_t first = all_rows.size() > kPromptRows ? all_rows.size() - kPromptRows : 0;
  for (std::size_t i = first; i < all_rows.size(); ++i) {
    Row r;
    r.full = all_rows[i];
    r.content = strip_box_borders(r.full);
    r.rule = is_rule_line(r.full);
    r.dashed = r.rule && is_dashed_rule(r.full);
    rows.push_back(std::move(r));
  }
  std::optional<std::size_t> last;
  for (std::size_t i = rows.size(); i-- > 0;) {
    if (!rows[i].rule && !rows[i].content.empty()) {
      last = i;
      break;
    }
  }
  if (!last) return std::nullopt;

  ScreenPrompt prompt;
  std::vector<std::string> contents;
  // Rules become empty strings instead of being dropped, so an option's row number indexes
  // `contents` and `rows` alike.
  for (const auto& r : rows) contents.push_back(r.rule ? std::string() : r.content);
  std::vector<ChoiceRow> found;
  // Numbered choices above a composer leave `found` empty, and the pointer menu isn't tried for
  // them either, since that branch runs only when no numbered choices exist.
  if (auto choices = find_choice_rows(contents, *last);
      choices && !below_a_composer(rows, choices->back().row, *last)) {
    found = std::move(*choices);
  } else if (!choices) {
    std::vector<std::string> plain;
    for (const auto& r : rows) plain.push_back(r.rule ? std::string() : r.full);
    if (auto menu = find_pointer_menu(plain, *last); menu && confirmed_below(rows, menu->options.back().row, *last)) {
      found = std::move(menu->options);
      prompt.arrow_menu = true;
      prompt.highlighted = menu->highlighted;
    }
  }
  // Only a choice is a question: an idle or working screen, a composer or an error shows
  // text but nothing to pick, and typing into it would reach a working agent.
  if (found.empty()) return std::nullopt;

  // The question's rows, walked upwards from just above the options.
  std::deque<std::string> lines;
  std::deque<std::string> box;
  bool box_open = false, box_seen = false;
  // How many lines had been gathered below the box when it was met, which gives its place counted
  // from the question's end.
  std::size_t box_place = 0;
  std::size_t nonempty = 0;
  std::optional<std::size_t> top;
  if (!found.empty()) {
    // With options on row 0 nothing lies above them: `top` stays empty, the walk does no steps and
    // the text is empty.
    if (found.front().row > 0) top = found.front().row - 1;
  } else {
    top = *last;
  }
  std::size_t blanks = 0;
  for (std::size_t i = top ? *top + 1 : 0; i-- > 0;) {
    if (nonempty >= kMaxQuestionLines) break;
    const Row& r = rows[i];
    // A gap of blank rows parts the question from the conversation drawn above it.
    blanks = !r.rule && r.content.empty() ? blanks + 1 : 0;
    // Needs a non-empty line first, so a wide gap between question and options doesn't end the
    // walk; blank rows inside a box don't either.
    if (blanks >= 2 && nonempty > 0 && !box_open) break;
    if (r.rule && !r.dashed) break;
    if (r.dashed) {
      if (box_open) {
        box_open = false;
        continue;
      }
      // Going upwards, a dashed rule is a box's bottom edge only if the nearest rule above it is
      // dashed too. Otherwise it is a lone separator and is skipped.
      for (std::size_t j = i; j-- > 0;) {
        if (!rows[j].rule) continue;
        if (rows[j].dashed) {
          box_open = true;
          if (!box_seen) {
            box_seen = true;
            box_place = lines.size();
          }
        }
        break;
      }
      continue;
    }
    // Holds while nothing has been added to `lines` since the lowest box was met. Once a line lies
    // between, the rows of a box higher up join the question as ordinary text.
    if (box_open && box_seen && lines.size() == box_place) {
      box.push_front(r.full);
      continue;
    }
    const std::string& c = r.content;
    if (c.starts_with("←") || c.ends_with("→") || begins_with_any(c, {"☐", "☑", "☒", "✓", "✔"})) {
      if (c.starts_with("←") && c.ends_with("→") && !prompt.tab_bar_seen) {
        prompt.tab_bar = parse_tab_bar(c);
        prompt.tab_bar_seen = true;
      }
      continue;
    }
    lines.push_front(c);
    if (!c.empty()) ++nonempty;
  }

  std::vector<std::string> question(lines.begin(), lines.end());
  auto command = box_lines(std::vector<std::string>(box.begin(), box.end()));
  if (box_seen && !command.empty()) {
    // With 5 lines and a `box_place` of 2 the command goes in at index 3, before the last two
    // lines, where it stood on the screen.
    auto at = question.begin() + static_cast<std::ptrdiff_t>(question.size() - std::min(box_place, question.size()));
    // Inserting can invalidate iterators, so the returned one is used to place the blank line
    // after the command.
    at = question.insert(at, command.begin(), command.end());
    question.insert(at + static_cast<std::ptrdiff_t>(command.size()), std::string());
    for (const auto& line : command) {
      if (!prompt.command.empty()) prompt.command += '\n';
      prompt.command += line;
    }
  }
  std::vector<std::string> cleaned;
  for (auto& line : question) {
    bool empty = is_blank(line);
    // Drops leading blank lines and shrinks each run of them to one.
    if (empty && (cleaned.empty() || is_blank(cleaned.back()))) continue;
    cleaned.push_back(empty ? std::string() : std::move(line));
  }
  while (!cleaned.empty() && cleaned.back().empty()) cleaned.pop_back();
  for (std::size_t i = 0; i < cleaned.size(); ++i) {
    if (i > 0) prompt.text += '\n';
    prompt.text += cleaned[i];
  }

  std::vector<std::string> labels;
  for (const auto& option : found) {
    // `labels` also keeps the written-answer option, so the yes/no and sign-in checks see the full
    // list while `options` leaves it out.
    labels.push_back(option.label);
    std::string lower = system::to_lower(option.label);
    if (lower.starts_with("type something") || lower.starts_with("type here")) {
      if (!prompt.typed_option) prompt.typed_option = option.number;
    } else {
      prompt.options.push_back({option.label, option.number});
    }
    // Keeps the first marked option; an arrow menu already got its highlight from the menu search.
    if (!prompt.arrow_menu && !prompt.highlighted) {
      auto [cp, n] = system::code_point_at(contents[option.row], 0);
      if (n > 0 && is_pointer_mark(cp)) prompt.highlighted = option.number;
    }
    if (!prompt.arrow_menu && shows_check_box(contents[option.row])) prompt.cursor_menu = true;
    if (browser::is_folder_trust_prompt(option.label)) prompt.trust_prompt = true;
  }
  prompt.yes_no = yes_no_options(labels);
  for (const auto& line : cleaned)
    if (browser::is_folder_trust_prompt(line)) prompt.trust_prompt = true;

  // A sign-in is the user's own: never answered for them, nor shown as a question.
  if (asks_to_sign_in(prompt.text, labels)) return std::nullopt;
  return prompt;
}

std::string strip_recommended_mark(std::string_view label) {
  static constexpr std::string_view kMark = "(recommended)";
  std::string lower = system::to_lower_ascii(label);
  // The offset is found in the lowered copy but used on the original, so the lowering must not
  // change the byte length.
  auto at = lower.find(kMark);
  if (at == std::string::npos) return std::string(label);
  std::string rest = std::string(label.substr(0, at)) + std::string(label.substr(at + kMark.size()));
  std::string trimmed(system::trim(rest));
  std::string out;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    // Cutting a mark out of the middle leaves two spaces: "Yes (recommended) now" becomes "Yes
    // now", then "Yes now".
    if (trimmed[i] == ' ' && i + 1 < trimmed.size() && trimmed[i + 1] == ' ') {
      out += ' ';
      ++i;
      continue;
    }
    out += trimmed[i];
  }
  if (out.empty()) return std::string(label);
  return out;
}

ScreenQuestion build_screen_question(const ScreenPrompt& prompt) {
  ScreenQuestion q;
  q.text = prompt.text;
  q.screen_text = prompt.text;
  q.command = prompt.command;
  q.tab_bar = prompt.tab_bar;
  q.yes_no = prompt.yes_no;
  q.cursor_menu = prompt.cursor_menu;
  q.trust_prompt = prompt.trust_prompt;
  q.arrow_menu = prompt.arrow_menu;
  for (const auto& option : prompt.options) {
    // Tested on the original label, before the mark is stripped from it.
    bool marked = system::to_lower(option.label).find("(recommended)") != std::string::npos;
    q.options.push_back({strip_recommended_mark(option.label), option.number, marked});
  }
  return q;
}

// A written answer is described by its length only, so its text doesn't appear in the summary.
// `prompt` may be null, which reads as typed after Escape.
std::string answer_summary(const QuestionAnswer& answer, const ScreenPrompt* prompt) {
  switch (answer.kind) {
    case QuestionAnswer::Kind::by_key:
      return fmt::format("choice {}", answer.key);
    case QuestionAnswer::Kind::by_cursor: {
      std::string keys;
      for (auto key : answer.keys) {
        if (!keys.empty()) keys += ", ";
        // Converted to digits because appending a `std::uint8_t` directly would add a raw
        // character; keys 1 and 3 give "choices [1, 3]".
        keys += std::to_string(key);
      }
      return fmt::format("choices [{}] with Space, then Submit", keys);
    }
    case QuestionAnswer::Kind::text:
      break;
  }
  std::string how;
  if (prompt && prompt->typed_option) {
    how = fmt::format(" typed in its choice {}, Type something.", *prompt->typed_option);
    if (prompt->cursor_menu) how += " with the arrow keys, then Submit";
  } else {
    how = " typed after Escape";
  }
  return fmt::format("a written answer of {} characters{}", system::utf8_char_count(one_line(answer.text)), how);
}

}  // namespace bm::agent
