#include "agent/answer_keys.h"

#include "agent/screen_rows.h"

namespace bm::agent {

namespace {

using std::chrono::milliseconds;
constexpr milliseconds kStep{200};
// Agent tools take a pasted line and an Enter at once as a line break; a pause between
// makes the Enter submit it.
constexpr milliseconds kBeforeEnter{500};

constexpr std::string_view kUp = "\x1b[A";
constexpr std::string_view kDown = "\x1b[B";

// Arrow presses from one option place to another, 200 ms apart.
void move(std::vector<KeyChunk>& out, int from, int to) {
  while (from != to) {
    out.push_back({std::string(to > from ? kDown : kUp), out.empty() ? milliseconds(0) : kStep});
    from += to > from ? 1 : -1;
  }
}

int start_place(const ScreenPrompt& prompt) { return prompt.highlighted.value_or(1); }

}  // namespace

std::vector<KeyChunk> answer_keystrokes(const QuestionAnswer& answer, const ScreenPrompt& prompt) {
  std::vector<KeyChunk> out;
  switch (answer.kind) {
    case QuestionAnswer::Kind::by_key:
      if (prompt.arrow_menu) {
        move(out, start_place(prompt), answer.key);
        out.push_back({"\r", out.empty() ? milliseconds(0) : kStep});
      } else {
        out.push_back({std::to_string(answer.key), milliseconds(0)});
      }
      return out;
    case QuestionAnswer::Kind::by_cursor: {
      int at = start_place(prompt);
      for (auto key : answer.keys) {
        move(out, at, key);
        at = key;
        out.push_back({" ", out.empty() ? milliseconds(0) : kStep});
      }
      return out;
    }
    case QuestionAnswer::Kind::text:
      break;
  }
  std::string line = one_line(answer.text);
  if (prompt.typed_option) {
    if (prompt.cursor_menu || prompt.arrow_menu) {
      move(out, start_place(prompt), *prompt.typed_option);
      if (prompt.arrow_menu) out.push_back({"\r", out.empty() ? milliseconds(0) : kStep});
    } else {
      out.push_back({std::to_string(*prompt.typed_option), milliseconds(0)});
    }
  } else if (!prompt.options.empty()) {
    out.push_back({"\x1b", milliseconds(0)});
  }
  out.push_back({line, out.empty() ? milliseconds(0) : kStep});
  out.push_back({"\r", kBeforeEnter});
  return out;
}

}  // namespace bm::agent
