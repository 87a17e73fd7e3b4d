// Numbered rows a tool's conversation shows above its composer are no question: the
// reader takes options only when nothing but the tool's hints lies below them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/screen_question.h"

namespace bm::agent {
namespace {

TEST(ScreenQuestionShapes, AListInTheConversationAboveAComposerIsNoQuestion) {
  const std::string rule(60, '-');
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    bool question;
  } cases[] = {
      {"claude's composer between rules",
       {"● Two ways to go:", "  1. Rewrite the parser", "  2. Patch the lexer", "", rule, "❯ ", rule,
        "  ? for shortcuts"},
       false},
      {"codex's composer over its status lines",
       {"• Two ways to go:", "  1. Rewrite the parser", "  2. Patch the lexer", "", "› Ask Codex to do anything",
        "  gpt-5 default · ~/shop", "  ? for shortcuts"},
       false},
      {"the same list asked, with the tool's hint under it",
       {"Which way?", "❯ 1. Rewrite the parser", "  2. Patch the lexer", "", "  enter to confirm · esc to cancel"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto prompt = read_screen_prompt(c.rows);
    EXPECT_EQ(prompt.has_value(), c.question);
  }
}

}  // namespace
}  // namespace bm::agent
