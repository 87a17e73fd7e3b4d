// Questions read off agent screens: the real tools' own screens captured in a terminal
// (core/tests/agent/screens), and the rows the reader's rules are about.
#include "agent/screen_question.h"

#include <gtest/gtest.h>
#include <optional>

#include "agent/answer_keys.h"
#include "agent/screen_model.h"
#include "agent/screen_rows.h"
#include "support/files.h"
#include "system/text.h"

namespace bm::agent {
namespace {

// A captured screen fed into a screen model of the size it was captured at.
Screen captured(std::string_view name) {
  std::string text = bm::testing::read_text(bm::testing::source_path("core/tests/agent/screens") / name);
  Screen screen(100, 32);
  std::string bytes;
  auto lines = system::lines_of(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) bytes += "\r\n";
    bytes += lines[i];
  }
  screen.feed(bytes);
  return screen;
}

std::vector<std::string> labels(const ScreenPrompt& p) {
  std::vector<std::string> out;
  for (const auto& o : p.options) out.push_back(o.label);
  return out;
}

struct Capture {
  const char* file;
  const char* text;
  const char* command;
  std::vector<std::string> options;
  std::optional<std::uint8_t> typed, highlighted;
  bool yes_no, trust, cursor, arrow;
};

TEST(ScreenQuestion, TheRealToolsScreensReadAsTheirQuestions) {
  const Capture cases[] = {
      {"claude_bash_permission.txt",
       "Bash command\nRun the tests\n\nnpm test\n\nDo you want to proceed?",
       "npm test",
       {"Yes", "Yes, and don’t ask again for: npm test *",
        "Yes, and switch to auto mode · auto mode handles these prompts for you", "No"},
       {},
       1,
       true,
       false,
       false,
       false},
      {"claude_trust_folder.txt",
       "Trust this folder?\n\n/tmp/answers-cap/proj2\n\nFiles here can run code without asking. Learn more: "
       "https://code.claude.com/docs/en/permissions",
       "",
       {"No, exit", "Yes, I trust this folder"},
       {},
       1,
       false,
       true,
       false,
       true},
      {"claude_bypass_warning.txt",
       "WARNING: Claude Code running in Bypass Permissions mode\n\nIn Bypass Permissions mode, Claude Code will not "
       "ask for your approval before running\npotentially dangerous commands.\nThis mode should only be used in a "
       "sandboxed container/VM that has restricted internet access\nand can easily be restored if damaged.\n\nBy "
       "proceeding, you accept all responsibility for actions taken while running in Bypass\nPermissions mode.\n\n"
       "https://code.claude.com/docs/en/security",
       "",
       {"No, exit", "Yes, I accept"},
       {},
       1,
       false,
       false,
       false,
       true},
      {"claude_api_key.txt",
       "Detected a custom API key in your environment\n\nANTHROPIC_API_KEY: sk-ant-...test\n\nDo you want to use "
       "this API key?",
       "",
       {"Yes", "No (recommended)"},
       {},
       2,
       true,
       false,
       false,
       true},
      {"claude_ask_single.txt",
       "Ask  Colour   Toppings   Submit\n\nWhich colour should the button be?",
       "",
       {"Blue (Recommended)", "Green"},
       3,
       1,
       false,
       false,
       false,
       false},
      {"claude_ask_multi.txt",
       "Ask  Colour ✔   Toppings   Submit\n\nWhich toppings?",
       "",
       {"Cheese", "Olives"},
       3,
       1,
       false,
       false,
       true,
       false},
      {"codex_trust_folder.txt",
       "Folder access\n/tmp/answers-cap/proj\n\nTrust this folder? Codex can read, edit, and run files here, subject "
       "to your permission\nsettings. Folder settings can run code automatically, even without a model request. "
       "Continue\nonly if you trust these files. Your trust decision will be saved.",
       "",
       {"Trust and continue", "Back to Agent Command Center"},
       {},
       1,
       false,
       true,
       false,
       false},
      {"codex_command_permission.txt",
       // No rule above the question: the gap of blank rows over it parts it from the
       // conversation.
       "Would you like to run the following command?\n\nEnvironment: local\n\nReason: Make the file?\n\n$ touch "
       "made.txt",
       "",
       {"Yes, proceed (y)", "Yes, and don't ask again for commands that start with `touch made.txt` (p)",
        "No, and tell Codex what to do differently (esc)"},
       {},
       1,
       true,
       false,
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto prompt = read_screen_prompt(captured(c.file));
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->text, c.text);
    EXPECT_EQ(prompt->command, c.command);
    EXPECT_EQ(labels(*prompt), c.options);
    EXPECT_EQ(prompt->typed_option, c.typed);
    EXPECT_EQ(prompt->highlighted, c.highlighted);
    EXPECT_EQ(prompt->yes_no, c.yes_no);
    EXPECT_EQ(prompt->trust_prompt, c.trust);
    EXPECT_EQ(prompt->cursor_menu, c.cursor);
    EXPECT_EQ(prompt->arrow_menu, c.arrow);
  }
}

TEST(ScreenQuestion, ACommandBoxGoesIntoTheTextAndApart) {
  std::vector<std::string> rows{
      "Run this?",
      "╭┄┄┄┄┄┄┄┄┄┄┄┄┄┄┄┄╮",
      "│ npm run build  │",
      "╰┄┄┄┄┄┄┄┄┄┄┄┄┄┄┄┄╯",
      "❯ 1. Yes",
      "  2. Yes, and don't ask again",
      "  3. No, tell it what to do (esc)",
  };
  auto prompt = read_screen_prompt(rows);
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->text, "Run this?\nnpm run build");
  EXPECT_EQ(prompt->command, "npm run build");
  EXPECT_EQ(prompt->options.size(), 3u);
  EXPECT_TRUE(prompt->yes_no);
  EXPECT_EQ(prompt->highlighted, 1);

  rows.insert(rows.begin() + 4, "Proceed with it?");
  prompt = read_screen_prompt(rows);
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->text, "Run this?\nnpm run build\n\nProceed with it?");
}

TEST(ScreenQuestion, OptionListsFollowEachOtherCloseToTheBottom) {
  auto contents = [](std::vector<std::string> rows) { return rows; };
  EXPECT_FALSE(find_choice_rows(contents({"Pick", "1. a", "2. b", "4. c"}), 3));
  auto found = find_choice_rows(contents({"Pick", "1. a", "2. b", "3. c"}), 3);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 3u);
  EXPECT_EQ(found->front().label, "a");
  // Six rows below the last option are still near; seven are not.
  std::vector<std::string> rows{"Pick", "1. a", "2. b", "", "", "", "", "", "", "end"};
  EXPECT_TRUE(find_choice_rows(rows, 8));
  EXPECT_FALSE(find_choice_rows(rows, 9));
  // At most four rows between two options.
  EXPECT_TRUE(find_choice_rows(contents({"1. a", "x", "x", "x", "x", "2. b"}), 5));
  EXPECT_FALSE(find_choice_rows(contents({"1. a", "x", "x", "x", "x", "x", "2. b"}), 6));
  EXPECT_FALSE(find_choice_rows(contents({"2. a", "3. b"}), 1));
  // A long label is cut to 89 characters and an ellipsis.
  auto long_one = find_choice_rows(contents({"1. " + std::string(95, 'x'), "2. b"}), 1);
  ASSERT_TRUE(long_one);
  EXPECT_EQ(long_one->front().label, std::string(89, 'x') + "…");
}

TEST(ScreenQuestion, TheTypedAnswerOptionStaysOutOfTheOptions) {
  auto prompt = read_screen_prompt(
      std::vector<std::string>{"Which one?", "1. Yes", "2. No", "3. Maybe", "4. Type something."});
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->options.size(), 3u);
  EXPECT_EQ(prompt->typed_option, 4);
  EXPECT_FALSE(prompt->yes_no);
}

TEST(ScreenQuestion, BordersBelowAndLongQuestionsAreCut) {
  auto prompt = read_screen_prompt(
      std::vector<std::string>{"│ What next?       │", "│ 1. Stop │", "│ 2. Go │", "╰──────────────────╯", "", ""});
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->text, "What next?");
  EXPECT_EQ(prompt->options.size(), 2u);
  // Text with nothing to pick is no question: an idle or working screen reads so.
  EXPECT_FALSE(read_screen_prompt(std::vector<std::string>{"│ What next?       │", "╰──────────────────╯", "", ""}));

  std::vector<std::string> rows;
  for (int i = 1; i <= 12; ++i) rows.push_back("line " + std::to_string(i));
  rows.push_back("1. Yes");
  rows.push_back("2. No");
  prompt = read_screen_prompt(rows);
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->text, "line 5\nline 6\nline 7\nline 8\nline 9\nline 10\nline 11\nline 12");

  EXPECT_FALSE(read_screen_prompt(std::vector<std::string>{"", "────────", "   "}));
  EXPECT_FALSE(read_screen_prompt(std::vector<std::string>{}));
}

TEST(ScreenQuestion, TabBarsAreKeptApartAndCheckBoxesMakeACursorMenu) {
  auto prompt = read_screen_prompt(std::vector<std::string>{
      "← ☐ Colour  ✔ Size  Submit →", "Which sizes?", "❯ 1. [ ] Small", "  2. [x] Large", "  3. [ ] Type something"});
  ASSERT_TRUE(prompt);
  EXPECT_TRUE(prompt->tab_bar_seen);
  EXPECT_EQ(prompt->tab_bar, "Colour | Size  Submit");
  EXPECT_EQ(prompt->text, "Which sizes?");
  EXPECT_TRUE(prompt->cursor_menu);
  EXPECT_EQ(labels(*prompt), (std::vector<std::string>{"Small", "Large"}));
  EXPECT_EQ(prompt->typed_option, 3);
}

TEST(ScreenQuestion, RulesBoxesAndYesNoLabels) {
  EXPECT_TRUE(is_rule_line("──────"));
  EXPECT_TRUE(is_rule_line(" ╭──╮ "));
  EXPECT_FALSE(is_rule_line("│  │"));
  EXPECT_FALSE(is_rule_line("──"));
  EXPECT_FALSE(is_rule_line("── a"));
  EXPECT_TRUE(is_dashed_rule("╌╌╌╌"));
  EXPECT_FALSE(is_dashed_rule("────"));
  EXPECT_EQ(strip_box_borders("  │ hello │  "), "hello");
  EXPECT_EQ(strip_box_borders("║║x"), "║x");
  EXPECT_TRUE(yes_no_options({"Yes", "No"}));
  EXPECT_TRUE(yes_no_options({"Allow", "Deny (esc)"}));
  EXPECT_FALSE(yes_no_options({"Yes", "No", "Type something."}));
  EXPECT_FALSE(yes_no_options({"Yesterday", "No"}));
  EXPECT_FALSE(yes_no_options({"No", "Yes"}));
  EXPECT_EQ(one_line("a\nb\r\nc\u2028d"), "a b c d");
}

TEST(ScreenQuestion, RecommendedMarksAreStripped) {
  EXPECT_EQ(strip_recommended_mark("Use the cache (RECOMMENDED)"), "Use the cache");
  EXPECT_EQ(strip_recommended_mark("Blue (Recommended) tint"), "Blue tint");
  EXPECT_EQ(strip_recommended_mark("(recommended)"), "(recommended)");
  EXPECT_EQ(strip_recommended_mark("Plain"), "Plain");
  ScreenPrompt p;
  p.options = {{"Blue (Recommended)", 1}, {"Green", 2}};
  auto q = build_screen_question(p);
  ASSERT_EQ(q.options.size(), 2u);
  EXPECT_EQ(q.options[0].label, "Blue");
  EXPECT_TRUE(q.options[0].recommended);
  EXPECT_FALSE(q.options[1].recommended);
}

TEST(ScreenQuestion, AnswersAreSummarisedInOneLine) {
  ScreenPrompt p;
  p.typed_option = 3;
  p.cursor_menu = true;
  auto written = QuestionAnswer::written("ab\ncdefgh");
  EXPECT_EQ(answer_summary(written, &p),
            "a written answer of 9 characters typed in its choice 3, Type something. with the arrow keys, then Submit");
  p.cursor_menu = false;
  EXPECT_EQ(answer_summary(written, &p), "a written answer of 9 characters typed in its choice 3, Type something.");
  EXPECT_EQ(answer_summary(written, nullptr), "a written answer of 9 characters typed after Escape");
  EXPECT_EQ(answer_summary(QuestionAnswer::choice(2), nullptr), "choice 2");
  EXPECT_EQ(answer_summary(QuestionAnswer::ticks({1, 3}), nullptr), "choices [1, 3] with Space, then Submit");
}

TEST(AnswerKeys, EachMenuGetsTheKeysItNeeds) {
  using std::chrono::milliseconds;
  ScreenPrompt numbered;
  numbered.options = {{"Yes", 1}, {"No", 2}};
  EXPECT_EQ(answer_keystrokes(QuestionAnswer::choice(2), numbered), (std::vector<KeyChunk>{{"2", milliseconds(0)}}));

  ScreenPrompt arrows;
  arrows.arrow_menu = true;
  arrows.highlighted = 1;
  arrows.options = {{"No, exit", 1}, {"Yes, I trust this folder", 2}};
  EXPECT_EQ(answer_keystrokes(QuestionAnswer::choice(2), arrows),
            (std::vector<KeyChunk>{{"\x1b[B", milliseconds(0)}, {"\r", milliseconds(200)}}));
  arrows.highlighted = 2;
  EXPECT_EQ(answer_keystrokes(QuestionAnswer::choice(2), arrows), (std::vector<KeyChunk>{{"\r", milliseconds(0)}}));

  ScreenPrompt boxes;
  boxes.cursor_menu = true;
  boxes.highlighted = 1;
  boxes.options = {{"a", 1}, {"b", 2}, {"c", 3}};
  EXPECT_EQ(answer_keystrokes(QuestionAnswer::ticks({1, 3}), boxes),
            (std::vector<KeyChunk>{{" ", milliseconds(0)},
                                   {"\x1b[B", milliseconds(200)},
                                   {"\x1b[B", milliseconds(200)},
                                   {" ", milliseconds(200)}}));

  ScreenPrompt typed;
  typed.options = {{"Blue", 1}, {"Green", 2}};
  typed.typed_option = 3;
  EXPECT_EQ(answer_keystrokes(QuestionAnswer::written("red\nplease"), typed),
            (std::vector<KeyChunk>{{"3", milliseconds(0)}, {"red please", milliseconds(200)}, {"\r", milliseconds(500)}}));
  typed.typed_option.reset();
  EXPECT_EQ(answer_keystrokes(QuestionAnswer::written("red"), typed),
            (std::vector<KeyChunk>{{"\x1b", milliseconds(0)}, {"red", milliseconds(200)}, {"\r", milliseconds(500)}}));
  ScreenPrompt open;
  open.text = "What should I do next?";
  EXPECT_EQ(answer_keystrokes(QuestionAnswer::written("go on"), open),
            (std::vector<KeyChunk>{{"go on", milliseconds(0)}, {"\r", milliseconds(500)}}));
}

}  // namespace
}  // namespace bm::agent
