/*
 * Runs chat text through polish_message_text() and compares both the cleaned text and the ordered
 * labels of what was taken off. One table covers English and Korean input, and a second test
 * covers the separator that replaces a dash. The language comes from an environment variable, so
 * each test sets it before its first call.
 */
#include "writing/message_polish.h"

#include <gtest/gtest.h>

#include "support/env.h"

namespace bm::mcp {
namespace {

TEST(MessagePolish, TakesDecorationOffAndSaysWhat) {
  bm::testing::ScopedEnv language{"BRINDLEMOR_LANGUAGE", "en"};
  // Empty labels mark text that must survive: "Thanks!" alone is the whole message, and "-5" or
  // "#hashtag" lacks the space that makes "- done" a list item.
  struct Case {
    const char* in;
    const char* out;
    std::vector<std::string> labels;
  } cases[] = {
      {"Hi team, the build is green. Thanks!", "the build is green.", {"greeting", "closing"}},
      {"## Status\n- done\n- next: deploy", "Status done next: deploy", {"markdown"}},
      {"Done — ready for review!!", "Done, ready for review!", {"dash", "marks"}},
      {"Great news: merged 🎉", "merged", {"emoji", "greeting"}},
      {"Thanks!", "Thanks!", {}},
      {"3.5 kg left", "3.5 kg left", {}},
      {"-5 degrees", "-5 degrees", {}},
      {"Hello", "Hello", {}},
      {"1. first\r\n2) second", "first second", {"markdown"}},
      {"**Bold** and __under__ ~~gone~~", "Bold and under gone", {"markdown"}},
      {"Really?!  Yes ,  done .", "Really? Yes, done.", {"marks"}},
      {"안녕하세요. 배포했습니다. 감사합니다.", "배포했습니다.", {"greeting", "closing"}},
      {"#hashtag stays", "#hashtag stays", {}},
      {"Go 👍🏽 now", "Go now", {"emoji"}},
      {"  \n  ", "", {}},
  };
  for (const auto& c : cases) {
    PolishedText got = polish_message_text(c.in);
    EXPECT_EQ(got.text, c.out) << c.in;
    EXPECT_EQ(got.labels, c.labels) << c.in;
  }
}

TEST(MessagePolish, DashesBecomeTheLanguagesSeparator) {
  bm::testing::ScopedEnv language{"BRINDLEMOR_LANGUAGE", "ja"};
  EXPECT_EQ(polish_message_text("Done — ready").text, "Done、ready");
  // Shadows the Japanese setting, which is still in scope; the two are undone in reverse order.
  bm::testing::ScopedEnv chinese{"BRINDLEMOR_LANGUAGE", "zh-Hans"};
  EXPECT_EQ(polish_message_text("Done ―― ready").text, "Done，ready");
}

}  // namespace
}  // namespace bm::mcp
