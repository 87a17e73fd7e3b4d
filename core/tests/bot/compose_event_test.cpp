/*
 * Turns raw event lines into sentences for people and compares the English and Korean results for
 * the same input. The tables are grouped by the shape of the line: probe output, lines with a
 * bracketed source tag, and plain hub lines. A line that fits no known shape is not dropped but
 * comes back tidied, the same in both languages, and many rows exist to pin down that fallback.
 * The last test checks the small text helpers one by one.
 */
#include <gtest/gtest.h>
#include <optional>

#include "bot/compose_event.h"

namespace bm::bot {
namespace {

// The views point at string literals, which live as long as the program, so the rows can hold them
// without copies.
struct Case {
  std::string_view line, english, korean;
};

// The flag chooses Korean when true. Both results are checked for each row, and a failure prints
// the input line.
void check(const Case& c) {
  EXPECT_EQ(humanize_event_line(c.line, false), c.english) << c.line;
  EXPECT_EQ(humanize_event_line(c.line, true), c.korean) << c.line;
}

// The first line gives the count, and the lines below give titles, cleaned of site endings such as
// " - YouTube", openings such as "Ask HN:", tags and links. Up to two titles are named: 3 saved
// with 2 named leaves "1 more". "Same" and "same" are one title, so 4 saved mentions name just
// one, with no remainder. Other probe output shows its first line and counts the further lines
// that are not blank, so the disk example has 2 more.
TEST(ComposeEvent, ProbeOutputBecomesACheckOrLeadSentence) {
  const Case cases[] = {
      {"probe exited 0:", "A scheduled check found something that needs attention.",
       "자동 점검에서 확인이 필요한 상태가 감지됐습니다."},
      {"probe exited 1", "A scheduled check found something that needs attention.",
       "자동 점검에서 확인이 필요한 상태가 감지됐습니다."},
      {"probe exited 0: 3 new mentions saved to crm\nGreat tool - YouTube\nAsk HN: My app",
       "Saved 3 new mentions as leads, including 'Great tool' and 'My app' (1 more).",
       "새 언급 3건을 고객 목록에 저장했습니다. 대표 글은 'Great tool', 'My app' 외 1건입니다."},
      {"probe exited 0: 2 new mentions saved to CRM\n[hn] One (https://x.io/1)\n\n  Two \u2014 Hacker News  ",
       "Saved 2 new mentions as leads: 'One' and 'Two'.", "새 언급 2건을 고객 목록에 저장했습니다. 'One', 'Two'입니다."},
      {"probe exited 0: 4 new mentions saved to crm\nSame\nsame\n", "Saved 4 new mentions as leads, including 'Same'.",
       "새 언급 4건을 고객 목록에 저장했습니다. 대표 글은 'Same'입니다."},
      {"probe exited 0: +1 new mention saved to crm\nTell HN: Launch", "Saved 1 new mention as a lead: 'Launch'.",
       "새 언급 1건을 고객 목록에 저장했습니다: 'Launch'."},
      {"probe exited 0: 5 new mentions saved to crm", "Saved 5 new mentions as leads.",
       "새 언급 5건을 찾아 고객 목록에 저장했습니다."},
      // A count that does not parse sends the line to the generic check sentence.
      {"probe exited 0: many new mentions saved to crm", "Check needs attention: many new mentions saved to crm",
       "자동 점검에서 확인이 필요합니다: many new mentions saved to crm"},
      {"probe exited 1: disk almost full\nsecond\n\nthird", "Check needs attention: disk almost full (2 more lines).",
       "자동 점검에서 확인이 필요합니다: disk almost full 외 2건."},
      {"probe exited 1: \r\n  see https://status.io/x  \r\n", "Check needs attention: see",
       "자동 점검에서 확인이 필요합니다: see"},
  };
  for (const auto& c : cases) check(c);
}

// The tag in front picks the kind of sentence and is then dropped. Details that are missing
// shorten the sentence: a GitHub author of "@" alone is left out, and a workflow run without a
// quoted name gives only the general failure text, even though a step is given. A mail subject
// ends at the bar, so "Invoice | please pay" shows "Invoice". At the end of an event, [run:7] is
// removed while [a b] stays as part of the text.
TEST(ComposeEvent, TaggedSourceLines) {
  const Case cases[] = {
      {"[gh:#42] pull request (outside @dev1): Fix crash", "GitHub #42 pull request from @dev1: Fix crash",
       "외부 작성자(@dev1)가 GitHub #42 변경 요청을 올렸습니다: Fix crash"},
      {"[gh:#7] issue", "GitHub #7 issue updated.", "GitHub #7 이슈 소식이 있습니다."},
      {"[gh:#8] new comment (outside @ann)", "GitHub #8 comment from @ann.",
       "외부 작성자(@ann)가 GitHub #8 댓글을 올렸습니다."},
      {"[gh:#9] closed issue: Old bug", "GitHub #9 closed item: Old bug", "GitHub #9 종료 소식이 있습니다: Old bug"},
      {"[gh:#10] issue (outside @): Title", "GitHub #10 issue: Title", "GitHub #10 이슈 소식이 있습니다: Title"},
      {"[ref:origin/main] 1a2b..3c4d", "Branch 'origin/main' was updated.",
       "'origin/main' 브랜치가 최신 내용으로 업데이트됐습니다."},
      {"[wf:5] workflow 3 'Nightly' run 9 failed at step 2: tests red", "Workflow 'Nightly' failed at step 2. tests red",
       "'Nightly' 워크플로우가 2단계에서 실패했습니다. 원인: tests red"},
      {"[wf:5] workflow 3 'Nightly' run 9 failed", "Workflow 'Nightly' failed.", "'Nightly' 워크플로우 실행이 실패했습니다."},
      {"[wf:5] workflow 3 run 9 failed at step 4", "A workflow run failed.", "워크플로우 실행이 실패했습니다."},
      {"[mail:81] mail from Ana: Invoice | please pay", "New email from Ana: Invoice", "Ana에게서 새 메일이 왔습니다: Invoice"},
      {"[mail:82] mail from Bo", "New email from Bo.", "Bo에게서 새 메일이 왔습니다."},
      {"[crm:3] new deal 'Acme' [lead]", "New deal 'Acme' was added.", "새 고객 건 'Acme'이 등록됐습니다."},
      {"[crm:3] deal 'Acme' stalled: no reply in 14 days", "Deal 'Acme' is stalled: no reply in 14 days",
       "고객 건 'Acme' 진행이 멈춰 있습니다: no reply in 14 days"},
      {"[crm:3] deal 'Acme' stalled:", "Deal 'Acme' is stalled.", "고객 건 'Acme' 진행이 멈춰 있습니다."},
      {"[crm:3] deal 'Acme': lead -> won", "Deal 'Acme' moved to won.", "고객 건 'Acme' 상태가 'won'으로 바뀌었습니다."},
      {"[crm:3] deal 'Acme' noted", "deal 'Acme' noted", "deal 'Acme' noted"},
      {"[cal:9] event 'Standup' starts in 15 minutes", "'Standup' starts in 15 minutes.",
       "'Standup' 일정이 15분 뒤에 시작합니다."},
      {"[cal:9] event '' starts in 15 minutes", "event '' starts in 15 minutes", "event '' starts in 15 minutes"},
      {"[web:Blog] new: Post one https://b.io/1", "New item on 'Blog': Post one",
       "'Blog'에 새 글이 올라왔습니다: Post one"},
      {"[web:Blog] new:", "New item on 'Blog'.", "'Blog'에 새 글이 올라왔습니다."},
      {"[web:Docs] changed: pricing table", "'Docs' changed: pricing table", "'Docs' 내용이 바뀌었습니다: pricing table"},
      {"[web:Docs] changed:", "'Docs' page changed.", "'Docs' 페이지 내용이 바뀌었습니다."},
      {"[web:Docs] ab", "ab", "ab"},
      {"[event:4] deploy (ci): build 12 done [run:7]", "build 12 done", "build 12 done"},
      {"[event:4] deploy (ci): kept [a b]", "kept [a b]", "kept [a b]"},
  };
  for (const auto& c : cases) check(c);
}

// These lines have no source tag and are known by their opening words. A mission needs a number,
// so "mission abc" falls through unchanged, as does an issue line without an arrow. English
// repeats a state it does not know, such as "odd" or "later", while Korean uses a general word for
// it. Of the changed files two are named, so 4 files give "2 more". An event with nothing but
// punctuation after its colon falls back to its own opening words.
TEST(ComposeEvent, HubLines) {
  const Case cases[] = {
      {"mission merged: 12 Fix login (review -> done)", "Completed 12 Fix login.", "12 Fix login 작업이 완료됐습니다."},
      {"new issue BRI-12 [todo] Fix the login page", "New issue BRI-12: Fix the login page",
       "새 이슈 BRI-12 'Fix the login page'가 등록됐습니다."},
      {"issue BRI-3 Fix login: todo -> doing", "BRI-3 Fix login moved to doing.",
       "BRI-3 Fix login 상태가 '진행 중'으로 바뀌었습니다."},
      {"issue BRI-3 Fix login: todo -> later", "BRI-3 Fix login moved to later.",
       "BRI-3 Fix login 상태가 '변경'으로 바뀌었습니다."},
      {"issue BRI-3 Fix: login", "issue BRI-3 Fix: login", "issue BRI-3 Fix: login"},
      {"mission 12 Fix login waiting: needs a key", "Work 'Fix login' is waiting: needs a key",
       "'Fix login' 작업이 대기 중 상태입니다."},
      {"mission 12 Fix login stuck:", "Work 'Fix login' is stuck.", "'Fix login' 작업이 멈춤 상태입니다."},
      {"mission 12 Fix login odd: x", "Work 'Fix login' is odd: x", "'Fix login' 작업이 확인 필요 상태입니다."},
      {"mission abc Fix login waiting: x", "mission abc Fix login waiting: x", "mission abc Fix login waiting: x"},
      {"document 'Plan' added", "Document 'Plan' was added.", "'Plan' 문서가 새로 추가됐습니다."},
      {"document 'Plan' changed", "Document 'Plan' was updated.", "'Plan' 문서가 수정됐습니다."},
      {"document 'Plan' renamed", "document 'Plan' renamed", "document 'Plan' renamed"},
      {"workflow 4 'Deploy' added", "Workflow 'Deploy' was added.", "'Deploy' 워크플로우가 추가됐습니다."},
      {"alert from CI [ci]: build broke", "Alert from CI: build broke", "'CI'에서 알림을 보냈습니다: build broke"},
      {"files changed (1): a.rs", "Files changed: a.rs.", "파일이 바뀌었습니다: a.rs"},
      {"files changed (4): a.rs, b.rs, c.rs, d.rs", "Files changed: a.rs, b.rs and 2 more.",
       "파일이 바뀌었습니다: a.rs, b.rs 외 2개"},
      {"#general ana: can someone look?", "In #general, ana wrote: can someone look?",
       "'general' 채널의 ana 메시지: can someone look?"},
      {"#general: hello", "#general: hello", "#general: hello"},
      {"event deploy: shipped \\[v2\\]", "shipped [v2]", "shipped [v2]"},
      {"event deploy:  - ", "event deploy", "event deploy"},
      {"  deploy: done -- ", "deploy: done", "deploy: done"},
      {"   ", "", ""},
  };
  for (const auto& c : cases) check(c);
}

// Checks the helpers directly, with edge cases that whole lines would hide.
TEST(ComposeEvent, Fragments) {
  // Removes the backslash and the bracketed link, joins runs of blanks into one, and trims blanks
  // and loose punctuation from both ends.
  EXPECT_EQ(tidy_fragment(" | a\\_b  \t (https://x.io/y) c -:"), "a_b c");
  // The quoted text is trimmed, and only the first pair counts. Quotes around blanks alone, or a
  // quote that is never closed, give no value.
  EXPECT_EQ(first_quoted("a ' b ' c 'd'"), "b");
  EXPECT_EQ(first_quoted("a '  ' c"), std::nullopt);
  EXPECT_EQ(first_quoted("a 'b"), std::nullopt);
  // States and statuses are matched without regard to case. An empty one gets the same general
  // word that the tables above expect for unknown ones.
  EXPECT_EQ(korean_work_state("BLOCKED"), "진행 막힘");
  EXPECT_EQ(korean_work_state("Conflict"), "충돌 해결 필요");
  EXPECT_EQ(korean_work_state("stalled"), "마무리 지연");
  EXPECT_EQ(korean_work_state(""), "확인 필요");
  EXPECT_EQ(korean_issue_status("Review"), "검토");
  EXPECT_EQ(korean_issue_status("todo"), "할 일");
  EXPECT_EQ(korean_issue_status("DONE"), "완료");
  EXPECT_EQ(korean_issue_status(""), "변경");
}

}  // namespace
}  // namespace bm::bot
