// The question an agent tool draws on its terminal while it waits for the user, read off
// the session's screen rows, and the answers to it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::agent {

class Screen;

struct PromptOption {
  std::string label;
  std::uint8_t number = 0;
  bool operator==(const PromptOption&) const = default;
};

// What the screen shows: the question's lines, the command shown in a dashed box, the
// options (the one for a written answer left out) and what the rows tell about them.
struct ScreenPrompt {
  std::string text;
  std::string command;
  std::vector<PromptOption> options;
  std::string tab_bar;
  bool tab_bar_seen = false;
  std::optional<std::uint8_t> typed_option;  // "Type something." and its number
  std::optional<std::uint8_t> highlighted;   // the first option behind a pointer mark
  bool yes_no = false;
  bool trust_prompt = false;
  bool cursor_menu = false;  // check boxes, ticked with the cursor and Space
  // The options carry no numbers: they are picked by moving the pointer and Enter;
  // their numbers are their places, from 1.
  bool arrow_menu = false;
  bool operator==(const ScreenPrompt&) const = default;
};

// The last 36 rows a screen shows (history first) as its prompt reader reads them.
std::vector<std::string> prompt_rows(const Screen& screen);
// The question in the rows (oldest first), or none when they show none.
std::optional<ScreenPrompt> read_screen_prompt(const std::vector<std::string>& rows);
std::optional<ScreenPrompt> read_screen_prompt(const Screen& screen);

// The label without "(recommended)" in any case; unchanged when nothing would be left.
std::string strip_recommended_mark(std::string_view label);

struct QuestionOption {
  std::string label;  // without "(recommended)"
  std::uint8_t key = 0;
  bool recommended = false;
  bool operator==(const QuestionOption&) const = default;
};

// The question of the asking flow; `screen_text` is kept to tell later whether the
// screen still shows the same question.
struct ScreenQuestion {
  std::string text;
  std::string screen_text;
  std::string command;
  std::vector<QuestionOption> options;
  std::string tab_bar;
  bool yes_no = false;
  bool cursor_menu = false;
  bool trust_prompt = false;
  bool arrow_menu = false;
  bool operator==(const ScreenQuestion&) const = default;
};
ScreenQuestion build_screen_question(const ScreenPrompt& prompt);

// An answer: one option by its key, check-box options to tick, or a written text.
struct QuestionAnswer {
  enum class Kind : std::uint8_t { by_key = 0, by_cursor = 1, text = 2 };
  Kind kind = Kind::by_key;
  std::uint8_t key = 0;
  std::vector<std::uint8_t> keys;
  std::string text;
  static QuestionAnswer choice(std::uint8_t key) { return {Kind::by_key, key, {}, {}}; }
  static QuestionAnswer ticks(std::vector<std::uint8_t> keys) { return {Kind::by_cursor, 0, std::move(keys), {}}; }
  static QuestionAnswer written(std::string text) { return {Kind::text, 0, {}, std::move(text)}; }
  bool operator==(const QuestionAnswer&) const = default;
};

// The answer in one line for logs and messages: "choice 2", "a written answer of ...".
std::string answer_summary(const QuestionAnswer& answer, const ScreenPrompt* prompt);

}  // namespace bm::agent
