/*
 * Checks how a bot's free-text answer becomes one typed decision, or none. Each answer goes
 * through parse_bot_decision together with the current channel, which is used when the answer
 * names no usable one. The expect helper then unwraps the wanted kind so its fields can be
 * compared. The last test covers the line-shortening helpers used with ref records.
 */
#include "bot/bot_decision.h"

#include <gtest/gtest.h>
#include <optional>

#include "bot/ref_record.h"

namespace bm::bot {
namespace {

// Returns an empty T when the answer does not parse or holds another kind, so a wrong result shows
// up as failed checks instead of std::get throwing. T must be default constructible for this.
template <typename T>
T expect(std::string_view answer, std::string_view channel = "general") {
  auto decision = parse_bot_decision(answer, channel);
  EXPECT_TRUE(decision) << answer;
  if (!decision) return T{};
  EXPECT_TRUE(std::holds_alternative<T>(*decision)) << answer;
  return std::holds_alternative<T>(*decision) ? std::get<T>(*decision) : T{};
}

TEST(BotDecisions, EveryActReadsItsFields) {
  // The object is found inside surrounding prose, and its text is trimmed.
  auto say = expect<SayDecision>(R"(Sure. {"act":"say","text":" Build is green. ","why":"asked"} Done.)");
  EXPECT_EQ(say.text, "Build is green.");
  EXPECT_EQ(say.channel, "general");
  EXPECT_EQ(say.why, "asked");
  EXPECT_TRUE(std::holds_alternative<PassDecision>(*parse_bot_decision(R"({"act":" PASS "})", "g")));

  // All leading # signs are dropped. A channel that starts with @ or has nothing after the # is
  // unusable, so the current channel is kept.
  EXPECT_EQ(expect<SayDecision>(R"({"act":"say","text":"x","channel":"##release"})").channel, "release");
  EXPECT_EQ(expect<SayDecision>(R"({"act":"say","text":"x","channel":"@someone"})").channel, "general");
  EXPECT_EQ(expect<SayDecision>(R"({"act":"say","text":"x","channel":"#"})").channel, "general");

  EXPECT_EQ(expect<MissionDecision>(R"({"act":"mission","request":"fix","issue":"BRI-42"})").issue, 42);
  // An issue that is not a whole number is dropped, but the mission itself still stands.
  EXPECT_EQ(expect<MissionDecision>(R"({"act":"mission","request":"fix","issue":4.5})").issue, std::nullopt);

  // Numbers and "#4" forms are both read, a repeated 3 is kept once, and "x" is skipped without
  // losing the others.
  EXPECT_EQ(expect<AssignDecision>(R"({"act":"assign","issues":[3,"#4",3,"x"]})").issues,
            (std::vector<std::int64_t>{3, 4}));

  // Zero does not count as a workflow number. The input of 3000 characters is cut to 2000 instead
  // of being refused.
  auto workflow = expect<WorkflowDecision>(R"({"act":"workflow","workflow":0,"input":")" + std::string(3000, 'i') + "\"}");
  EXPECT_FALSE(workflow.number_given);
  EXPECT_EQ(workflow.input.size(), 2000u);
  auto numbered = expect<WorkflowDecision>(R"({"act":"workflow","workflow":"7"})");
  EXPECT_TRUE(numbered.number_given);
  EXPECT_EQ(numbered.number, 7);

  // body stands in for a missing text, and the level ignores case. A level it does not know, such
  // as "warning", becomes info.
  auto alert = expect<AlertDecision>(R"({"act":"alert","title":"Down","body":"db gone","level":"Problem"})");
  EXPECT_EQ(alert.text, "db gone");
  EXPECT_EQ(alert.level, AlertLevel::problem);
  EXPECT_EQ(expect<AlertDecision>(R"({"act":"alert","title":"t","text":"x","level":"warning"})").level, AlertLevel::info);

  // An empty ref counts as missing, so reference is used instead.
  auto emit = expect<EmitDecision>(R"({"act":"emit","topic":"deploy","message":"out","ref":"","reference":"run:3"})");
  EXPECT_EQ(emit.ref, "run:3");
  EXPECT_EQ(expect<AskDecision>(R"({"act":"ask","bot":"@@scout","request":"look"})").bot, "scout");
  auto issue = expect<IssueDecision>(R"({"act":"issue","title":"Crash","channel":"x"})");
  EXPECT_EQ(issue.body, "");
}

// Two objects in one answer are refused even when each is valid, since neither can be preferred. A
// required field that is missing, of the wrong type or empty once cleaned, such as the bot "@@" or
// the issues ["x"], also decides nothing.
TEST(BotDecisions, MissingFieldsAndBadAnswersDecideNothing) {
  for (auto answer : {R"(no object here)", R"({"act":"pass"} and {"act":"say","text":"x"})", R"([1,2])",
                      R"({"act":"say"})", R"({"act":"say","text":5})", R"({"act":"issue","body":"b"})",
                      R"({"act":"alert","title":"t"})", R"({"act":"mission"})", R"({"act":"assign","issues":"3"})",
                      R"({"act":"assign","issues":["x"]})", R"({"act":"emit","topic":"t"})",
                      R"({"act":"ask","bot":"@@","request":"r"})", R"({"act":"dance"})", R"({"why":"no act"})"})
    EXPECT_FALSE(parse_bot_decision(answer, "general")) << answer;
}

TEST(RefRecords, LinesAreClippedAndTailed) {
  std::string long_text(1000, 'a');
  std::string clipped = clip_line(long_text, 400);
  // The ellipsis takes one place of the 400, leaving 399 letters. Characters are counted, not
  // bytes, as the ellipsis is three bytes in UTF-8.
  EXPECT_EQ(clipped, std::string(399, 'a') + "…");
  EXPECT_EQ(clip_line(" one\n\n two \t three ", 100), "one two three");
  std::string short_text = std::string(75, 'b') + "\n" + std::string(74, 'c');
  EXPECT_EQ(tail_line(short_text), std::string(75, 'b') + " " + std::string(74, 'c'));
  // The tail keeps the end of the text: of 303 characters the last 200 stay, 197 d's and "end",
  // with no ellipsis. The 150 characters above fit and stay whole.
  EXPECT_EQ(tail_line(std::string(300, 'd') + "end"), std::string(197, 'd') + "end");
}

}  // namespace
}  // namespace bm::bot
