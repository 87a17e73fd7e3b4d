/*
 * Checks the wording a bot's watch produces from the raw lines it collected, by calling the
 * functions with literal lines and a language tag and comparing the text. The first tests cover
 * the decision whether a model should write the summary. The rest cover the fixed wording used
 * without one: the summary, the alert title and body, and the note left when a bot takes on work.
 * The cases need no fixture and no order, since each passes its whole input. Length limits are
 * counted in UTF-8 characters, because Korean text and the ellipsis take several bytes each.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bot/compose_summary.h"
#include "support/app_log.h"
#include "system/text.h"

namespace bm::bot {
namespace {

using Lines = std::vector<std::string>;

// Each row gives the lines, the reader's language tag and the expected answer. The size limits
// show in neighbouring rows: four short lines need the model, three lines of 100 characters (300)
// do too, while three of 90 (270) do not. Region suffixes do not matter, so en-GB acts as en, but
// a bare "e" or an empty tag is not taken for English.
TEST(WatchSummary, TheModelIsAskedForOnlyWhereTheRulesSaySo) {
  struct Case {
    Lines lines;
    std::string_view language;
    bool needs;
  } cases[] = {
      {{}, "ja", false},
      {{"new issue BRI-1 [todo] Fix"}, "en-GB", false},
      {{"new issue BRI-1 [todo] Fix"}, "en", false},
      {{"new issue BRI-1 [todo] 수정"}, "ko", false},
      {{"new issue BRI-1 [todo] 수정"}, "ko-KR", false},
      {{"new issue BRI-1 [todo] Fix"}, "ko", true},
      {{"new issue BRI-1 [todo] Fix"}, "ja", true},
      {{"new issue BRI-1 [todo] Fix"}, "e", true},
      {{"new issue BRI-1 [todo] Fix"}, "", true},
      {{"new issue BRI-1 [todo] Fix"}, "de", true},
      {{"a", "b", "c", "d"}, "en", true},
      {{std::string(100, 'a'), std::string(100, 'b'), std::string(100, 'c')}, "en", true},
      {{std::string(90, 'a'), std::string(90, 'b'), std::string(90, 'c')}, "en", false},
      // Korean readers get English-heavy lines translated; capitals alone are names.
      {{"New issue BRI-7: Refactor the parser module for speed and clarity"}, "ko", true},
      {{"BRI-7 API CLI"}, "ko", false},
      {{"새 이슈 BRI-7: 파서 모듈을 빠르고 읽기 쉽게 정리하기 위한 작업 for the speed"}, "ko", false},
      {{"[web:news] new: Новости проекта"}, "ko", true},
      {{"[web:news] new: Новости проекта"}, "en", true},
      {{"[web:news] new: 안녕하세요"}, "en", true},
      {{"[web:news] new: 안녕하세요 дa"}, "ko", false},
      {{"probe exited 1: a\nb"}, "en", true},
      {{"probe exited 1: " + std::string(150, 'x')}, "en", true},
      {{"probe exited 1: disk full"}, "en", false},
      {{"[web:x] new: Post (https://\u4e2d\u6587\u4e2d\u6587.io)"}, "en", false},
      {{"#general ana: run `git push --force origin main` now"}, "en", true},
      {{"mission 3 Ship it waiting: do 1. build 2. test"}, "en", true},
  };
  // The message falls back to "(none)" because front() on the empty first row would be undefined.
  for (const auto& c : cases)
    EXPECT_EQ(summary_needs_model(c.lines, c.language), c.needs)
        << (c.lines.empty() ? "(none)" : c.lines.front()) << " / " << c.language;
}

TEST(WatchSummary, StockPhrasesSendTheLinesToTheModel) {
  // The body of each line (after its source tag) is matched against the phrase list.
  EXPECT_TRUE(summary_needs_model({"[mail:1] mail from Ana: a seamless update"}, "en"));
  // The capital L shows that phrases match regardless of case.
  EXPECT_TRUE(summary_needs_model({"[mail:1] mail from Ana: we Leverage it"}, "en-GB"));
  // The same tag and sender without a stock phrase stay with the fixed wording, so it is the
  // phrase that tips the two lines above.
  EXPECT_FALSE(summary_needs_model({"[mail:1] mail from Ana: an update"}, "en"));
}

TEST(WatchSummary, DeterministicSummaryKeepsThreeDistinctSentences) {
  bm::testing::LogSince log;
  EXPECT_EQ(deterministic_watch_summary({}, "en"), "");
  // Repeated lines collapse into one sentence, and a lone sentence gets no closing full stop.
  EXPECT_EQ(deterministic_watch_summary({"new issue BRI-1 [todo] Fix", "new issue BRI-1 [todo] Fix"}, "en"),
            "New issue BRI-1: Fix");
  // The log counts the lines before duplicates are dropped (2), and the length of the finished
  // text: "New issue BRI-1: Fix" is 20 characters.
  EXPECT_TRUE(log.has("bot watch say humanized (en): 2 line(s) -> 20 chars"));

  // Five distinct lines give three sentences, and the remaining 5 - 3 = 2 appear as the count at
  // the end.
  Lines five = {"new issue BRI-1 [todo] Fix", "document 'Plan' added", "[ref:main] a..b", "[mail:1] mail from Ana",
                "files changed (1): a.rs"};
  EXPECT_EQ(deterministic_watch_summary(five, "en"),
            "New issue BRI-1: Fix. Document 'Plan' was added. Branch 'main' was updated. (2 more)");
  std::string korean = deterministic_watch_summary(five, "ko");
  EXPECT_TRUE(korean.ends_with(" (외 2건)")) << korean;
  EXPECT_TRUE(korean.find("'Plan' 문서가 새로 추가됐습니다.") != std::string::npos) << korean;

  // The count of what was left out stays when the three sentences fill the limit.
  Lines crowded;
  // Each line carries 40 + 1 + 60 = 101 characters after its tag, so three sentences pass 300 and
  // must be shortened to fit 280. The differing letters keep the five from merging as duplicates,
  // which would change the count.
  for (char c : std::string("abcde")) crowded.push_back("event deploy: " + std::string(40, c) + " " + std::string(60, c));
  std::string full = deterministic_watch_summary(crowded, "en");
  EXPECT_TRUE(full.ends_with(" (2 more)")) << full;
  EXPECT_LE(system::utf8_char_count(full), 280u);

  // Sentences that differ only in case count once; blank lines give nothing.
  EXPECT_EQ(deterministic_watch_summary({"#general ana: Hi", "#general ana: hi", "  "}, "en"),
            "In #general, ana wrote: Hi");
  // Blank lines alone give the same empty text as no lines at all.
  EXPECT_EQ(deterministic_watch_summary({"  ", ""}, "en"), "");
}

TEST(WatchSummary, AlertTitleAndBody) {
  // With nothing but blanks to quote, the title falls back to a fixed phrase with the bot's name
  // and the body stays empty.
  WatchAlert alert = compose_watch_alert("scout", {"   "}, "en");
  EXPECT_EQ(alert.title, "@scout watch alert");
  EXPECT_EQ(alert.body, "");
  EXPECT_EQ(compose_watch_alert("scout", {}, "ko").title, "@scout 감시 알림");

  // The title takes the first line's sentence, while the body joins the sentences of both lines.
  WatchAlert mail = compose_watch_alert("scout", {"[mail:1] mail from Ana: Invoice", "[ref:main] a..b"}, "en");
  EXPECT_EQ(mail.title, "New email from Ana: Invoice");
  EXPECT_EQ(mail.body, "New email from Ana: Invoice. Branch 'main' was updated.");

  // The two words alone make 121 characters, well over the 80 a title may have. The ellipsis that
  // marks the cut counts towards the 80.
  std::string long_title = "#general ana: " + std::string(60, 'w') + " " + std::string(60, 'z');
  WatchAlert cut = compose_watch_alert("scout", {long_title}, "en");
  EXPECT_LE(system::utf8_char_count(cut.title), 80u);
  EXPECT_TRUE(cut.title.ends_with("…")) << cut.title;
}

TEST(WatchSummary, TookOnNote) {
  // Without lines the note is a complete sentence ending in a full stop; with lines a colon
  // replaces it and the first sentence follows.
  EXPECT_EQ(took_on_note({}, "en"), "My watch matched, so I took this on.");
  EXPECT_EQ(took_on_note({}, "ko"), "감시 조건이 맞아 작업을 맡았습니다.");
  EXPECT_EQ(took_on_note({"new issue BRI-4 [todo] Fix it"}, "en"),
            "My watch matched, so I took this on: New issue BRI-4: Fix it");
  EXPECT_EQ(took_on_note({"[ref:main] a..b"}, "ko"),
            "감시 조건이 맞아 작업을 맡았습니다: 'main' 브랜치가 최신 내용으로 업데이트됐습니다.");

  // Five characters are added at a time, so the text stops at 190, clearly above the 120 allowed
  // for the quoted sentence.
  std::string words;
  while (system::utf8_char_count(words) < 190) words += "word ";
  std::string note = took_on_note({"event deploy: " + words}, "en");
  std::string_view lead = "My watch matched, so I took this on: ";
  // This has to stop the test on failure, since substr below throws when the note is shorter than
  // the lead.
  ASSERT_TRUE(note.starts_with(lead)) << note;
  // A view into note, which must outlive it. The limit of 120 covers this quoted part and not the
  // lead before it.
  std::string_view sentence = std::string_view(note).substr(lead.size());
  EXPECT_LE(system::utf8_char_count(sentence), 120u);
  EXPECT_TRUE(sentence.ends_with("…")) << note;
}

}  // namespace
}  // namespace bm::bot
