// The tidy-and-check gate of workflow definitions, with its sentences, and the routine rules.
#include "workflow/workflow_check.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>

#include "hub/bot_names.h"
#include "fixture.h"
#include "support/app_log.h"
#include "support/env.h"
#include "workflow/scheduled.h"

namespace bm::workflow {
namespace {

using bm::testing::LogSince;

// Builds a whole workflow from raw JSON pieces. Steps are given as comma-separated objects without
// the surrounding brackets, and an empty text means no steps. Only the name is escaped, so it may
// contain tabs or quotes. Reading accepts unknown kinds and missing fields, which leaves them for
// check_workflow to refuse; text that cannot be read throws, so a mistake in the test data does
// not pass for a refusal.
Workflow parsed(std::string_view steps, std::string_view routine = R"({"kind":"none"})",
                std::string_view name = "Nightly") {
  auto text = fmt::format(R"({{"id":1,"name":{},"steps":[{}],"routine":{},"created":1}})", Json(std::string(name)).dump(),
                          steps, routine);
  auto workflow = bm::testing::read_whole(text, read_workflow);
  if (!workflow) throw std::runtime_error(workflow.error() + ": " + text);
  return *workflow;
}

// Writes the steps back in the form parsed takes them, comma-separated and without brackets, so
// that input and result can be compared as text.
std::string steps_json(const Workflow& workflow) {
  std::string out;
  for (const auto& step : workflow.steps) out += (out.empty() ? "" : ",") + test::written(step, write_step);
  return out;
}

// Kept as constants because the Korean test expects some of these same English sentences.
constexpr const char* kKinds = "A step is a shell command, an agent, a bot, a decide or an emit.";
constexpr const char* kEngine = "The agent must be one of: claude, codex, antigravity, grok, dadi, tav.";
constexpr const char* kEffort = "Effort must be one of: default, low, medium, high, xhigh, max.";
constexpr const char* kBot = "That is not a bot's name.";
constexpr const char* kDecideBot = "A decide step names the bot that decides.";
constexpr const char* kDecideQuestion = "A decide step asks the bot a question.";
constexpr const char* kTopic = "An emit step needs a non-empty topic.";
constexpr const char* kMessage = "An emit step needs a non-empty message.";

// Engines and efforts must match exactly: " claude" and "Claude" are both refused. Names,
// channels, topics, refs and unless conditions are trimmed first, and values that say nothing,
// such as a default effort, a false goalLoop or a blank ref, are dropped. Bot names lose spaces
// and @ signs at both ends, but not a tab, and may have 32 characters, not 33. A bot step may go
// without a name, while a decide step needs one that is not a reserved device name such as con.
TEST(CheckWorkflow, StepsAreTidiedAndCheckedWithTheirSentences) {
  testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  struct {
    const char* step;
    // A null error means the step must pass; in that case a null tidied means it must also come
    // back exactly as given.
    const char* error;  // nullptr: passes
    const char* tidied;  // the step as saved when it passes; nullptr: unchanged
  } cases[] = {
      {R"({"kind":"shell","command":""})", nullptr, nullptr},
      {R"({"kind":"shell"})", kKinds, nullptr},
      {R"({"kind":"Shell","command":"make"})", kKinds, nullptr},
      {R"({"kind":"paint"})", kKinds, nullptr},
      {R"({"kind":"agent","prompt":"x"})", kEngine, nullptr},
      {R"({"kind":"agent","engine":"Claude"})", kEngine, nullptr},
      {R"({"kind":"agent","engine":" claude"})", kEngine, nullptr},
      {R"({"kind":"agent","engine":"agy"})", kEngine, nullptr},
      {R"({"kind":"agent","engine":"claude","effort":"default"})", nullptr, R"({"kind":"agent","engine":"claude"})"},
      {R"({"kind":"agent","engine":"claude","effort":"Default"})", kEffort, nullptr},
      {R"({"kind":"agent","engine":"tav","effort":"max"})", nullptr, nullptr},
      {R"({"kind":"agent","engine":"codex","unless":"  ","goalLoop":false})", nullptr,
       R"({"kind":"agent","engine":"codex"})"},
      {R"({"kind":"agent","engine":"codex","unless":" test -f x ","goalLoop":true})", nullptr,
       R"({"kind":"agent","engine":"codex","unless":"test -f x","goalLoop":true})"},
      {R"({"kind":"bot"})", nullptr, nullptr},
      {R"({"kind":"bot","bot":""})", nullptr, nullptr},
      {R"({"kind":"bot","bot":" @@triage@ ","wait":false})", nullptr, R"({"kind":"bot","bot":"triage"})"},
      {R"({"kind":"bot","bot":"\ttriage"})", kBot, nullptr},
      {R"({"kind":"bot","bot":"abcdefghijabcdefghijabcdefghijabc"})", kBot, nullptr},
      {R"({"kind":"bot","bot":"abcdefghijabcdefghijabcdefghijab"})", nullptr, nullptr},
      {R"({"kind":"bot","bot":"tri.age"})", kBot, nullptr},
      {R"({"kind":"bot","bot":"분류봇"})", nullptr, nullptr},
      {R"({"kind":"bot","bot":"Сортировка","wait":true})", nullptr, nullptr},
      {R"({"kind":"bot","bot":"ops","channel":" ##ops ","ref":"  main "})", nullptr,
       R"({"kind":"bot","bot":"ops","channel":"ops","ref":"main"})"},
      {R"({"kind":"bot","channel":"#"})", nullptr, R"({"kind":"bot"})"},
      {R"({"kind":"bot","channel":5,"ref":3})", nullptr, R"({"kind":"bot"})"},
      {R"({"kind":"decide","bot":"@judge","prompt":"Ship it?"})", nullptr,
       R"({"kind":"decide","bot":"judge","prompt":"Ship it?"})"},
      {R"({"kind":"decide","bot":"con","prompt":"x"})", kDecideBot, nullptr},
      {R"({"kind":"decide","bot":"Com3.txt","prompt":"x"})", kDecideBot, nullptr},
      {R"({"kind":"decide","prompt":"x"})", kDecideBot, nullptr},
      {R"({"kind":"decide","bot":"judge"})", kDecideQuestion, nullptr},
      {R"({"kind":"decide","bot":"judge","prompt":" \n"})", kDecideQuestion, nullptr},
      {R"({"kind":"emit","topic":" release.done ","message":" shipped "})", nullptr,
       R"({"kind":"emit","topic":"release.done","message":"shipped"})"},
      {R"({"kind":"emit","topic":"release done","message":"x"})", "Invalid emit topic \"release done\".", nullptr},
      {R"({"kind":"emit","topic":5,"message":"x"})", kTopic, nullptr},
      {R"({"kind":"emit","topic":"  ","message":"x"})", kTopic, nullptr},
      {R"({"kind":"emit","topic":"a:b/c-d_e","ref":" "})", kMessage, nullptr},
  };
  for (const auto& c : cases) {
    // check_workflow edits its argument in place, so each case parses a fresh workflow.
    auto workflow = parsed(c.step);
    auto checked = check_workflow(workflow);
    if (c.error) {
      ASSERT_FALSE(checked) << c.step;
      EXPECT_EQ(checked.error(), c.error) << c.step;
    } else {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a result that succeeded.
      EXPECT_TRUE(checked) << c.step << ": " << checked.error();
      EXPECT_EQ(steps_json(workflow), c.tidied ? c.tidied : c.step) << c.step;
    }
  }
}

TEST(CheckWorkflow, TheNameAndRoutineComeFirst) {
  testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  // Both the name and the folder are blank. The refusal is about the name, yet the folder has
  // already been cleared, which fixes the order of the two steps.
  auto blank = parsed(R"({"kind":"shell","command":"x"})", R"({"kind":"none"})", "   ");
  blank.folder = "  ";
  auto checked = check_workflow(blank);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "Give the workflow a name.");
  EXPECT_FALSE(blank.folder) << "the folder was tidied before the name was refused";

  // A workflow without steps passes. Here the tab after the name is trimmed too, unlike a tab
  // before a bot's name.
  auto named = parsed("", R"({"kind":"none"})", "  Nightly\t");
  named.folder = " Ops ";
  ASSERT_TRUE(check_workflow(named));
  EXPECT_EQ(named.name, "Nightly");
  EXPECT_EQ(named.folder, "Ops");

  LogSince log;
  // The routine and the step are both wrong, and the answer is about the routine, so steps are
  // looked at only after it passes.
  auto bad_routine = parsed(R"({"kind":"paint"})", R"({"kind":"daily","hour":24,"minute":0})");
  checked = check_workflow(bad_routine);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "Choose the days and time again.");
  // The refused routine is logged in the words of describe_schedule, which therefore has to cope
  // with an hour of 24.
  EXPECT_EQ(log.count("workflow: invalid routine daily 24:00"), 1u) << log.text();
}

TEST(CheckWorkflow, TheFirstBadStepEndsItAndLaterStepsStayAsGiven) {
  testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  // The first step is good, the second lacks its question and the third would need tidying if it
  // were reached.
  auto workflow = parsed(R"({"kind":"agent","engine":"claude","effort":"default"},{"kind":"decide","bot":" @x"},)"
                         R"({"kind":"bot","bot":" @y","wait":false})");
  auto checked = check_workflow(workflow);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), kDecideQuestion);
  // A refused workflow is left half tidied: the default effort is gone and " @x" became "x" before
  // the question was missed, while " @y" and its wait flag are untouched. A caller that wants the
  // original after a refusal has to keep a copy.
  EXPECT_EQ(steps_json(workflow), R"({"kind":"agent","engine":"claude"},{"kind":"decide","bot":"x"},)"
                                  R"({"kind":"bot","bot":" @y","wait":false})");
}

TEST(CheckWorkflow, SentencesFollowTheUsersLanguage) {
  // Only part of the sentences are translated: those on effort, on the emit topic and on the kinds
  // of step stay in English under Korean as well.
  testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  struct {
    std::string steps;
    std::string routine;
    std::string name;
    const char* error;
  } cases[] = {
      {"", R"({"kind":"none"})", " ", "workflow 이름을 입력하세요."},
      {"", R"({"kind":"weekly","weekdays":[],"hour":9,"minute":0})", "n", "실행할 요일과 시각을 다시 정하세요."},
      {R"({"kind":"agent","engine":"x"})", R"({"kind":"none"})", "n",
       "에이전트는 claude, codex, antigravity, grok, dadi, tav 중 하나여야 합니다."},
      {R"({"kind":"bot","bot":"a.b"})", R"({"kind":"none"})", "n", "봇 이름이 올바르지 않습니다."},
      {R"({"kind":"decide","bot":"nul"})", R"({"kind":"none"})", "n", "결정을 맡길 봇 이름이 올바르지 않습니다."},
      {R"({"kind":"decide","bot":"ok"})", R"({"kind":"none"})", "n", "봇에게 물을 질문을 적어 주세요."},
      {R"({"kind":"agent","engine":"codex","effort":"huge"})", R"({"kind":"none"})", "n", kEffort},
      {R"({"kind":"emit","message":"m"})", R"({"kind":"none"})", "n", kTopic},
      {R"({"kind":"shell"})", R"({"kind":"none"})", "n", kKinds},
  };
  for (const auto& c : cases) {
    auto workflow = parsed(c.steps, c.routine, c.name);
    auto checked = check_workflow(workflow);
    ASSERT_FALSE(checked) << c.steps;
    EXPECT_EQ(checked.error(), c.error) << c.steps;
  }
}

// Reads without judging, so routines that break the rules still reach the functions under test;
// only unreadable text throws.
Routine routine(std::string_view json) {
  auto read = bm::testing::read_whole(json, read_routine);
  if (!read) throw std::runtime_error(read.error());
  return *read;
}

// Weekdays must be present, without repeats, and 0 is not a day. A plain interval may reach 10080
// minutes, which is seven days. With a window, 1441 minutes, one more than a day, is refused, and
// so is a window that starts and ends at the same hour. A window with only one end counts as no
// window, in both the verdict and the text. A daily routine without a minute is described as if it
// were 0, but is not valid.
TEST(ScheduleRules, ValidityAndDescription) {
  struct {
    const char* routine;
    bool valid;
    const char* text;
  } cases[] = {
      {R"({"kind":"none"})", true, "none"},
      {R"({"kind":"weekly","weekdays":[2],"hour":9,"minute":0})", true, "weekly 2 09:00"},
      {R"({"kind":"weekly","weekdays":[2,4],"hour":18,"minute":30})", true, "weekly 2,4 18:30"},
      {R"({"kind":"weekly","weekdays":[2,2],"hour":9,"minute":0})", false, "weekly 2,2 09:00"},
      {R"({"kind":"weekly","weekdays":[0],"hour":9,"minute":0})", false, "weekly 0 09:00"},
      {R"({"kind":"weekly","weekdays":[],"hour":9,"minute":0})", false, "weekly  09:00"},
      {R"({"kind":"weekly","hour":9,"minute":0})", false, "weekly  09:00"},
      {R"({"kind":"every","minutes":360})", true, "every 360 min"},
      {R"({"kind":"every","minutes":10080})", true, "every 10080 min"},
      {R"({"kind":"every","minutes":10081})", false, "every 10081 min"},
      {R"({"kind":"every","minutes":90,"from":9,"to":9})", false, "every 90 min 09:00-09:00"},
      {R"({"kind":"every","minutes":30,"from":9,"to":18})", true, "every 30 min 09:00-18:00"},
      {R"({"kind":"every","minutes":1441,"from":9,"to":18})", false, "every 1441 min 09:00-18:00"},
      {R"({"kind":"every","minutes":30,"from":9})", true, "every 30 min"},
      {R"({"kind":"every"})", false, "every 0 min"},
      {R"({"kind":"daily","hour":24,"minute":0})", false, "daily 24:00"},
      {R"({"kind":"daily","hour":7})", false, "daily 07:00"},
      {R"({"kind":"daily","hour":9,"minute":5})", true, "daily 09:05"},
      {R"({"kind":"daily","hour":-1,"minute":0})", false, "daily -1:00"},
      {R"({"kind":"hourly"})", false, "hourly"},
      {R"({"kind":""})", false, ""},
  };
  for (const auto& c : cases) {
    auto r = routine(c.routine);
    EXPECT_EQ(schedule_is_valid(r), c.valid) << c.routine;
    // The description is checked for the refused routines too, because it is what the log shows
    // for them. Missing numbers appear as 0 and an unknown kind as its bare name.
    EXPECT_EQ(describe_schedule(r), c.text) << c.routine;
  }
}

TEST(ScheduleRules, WindowTimesIncludeTheEnd) {
  auto times = every_window_times(routine(R"({"kind":"every","minutes":45,"from":9,"to":18})"));
  // From 9:00 to 18:00 is 540 minutes, which is 12 steps of 45 and so 13 times with both ends
  // counted.
  ASSERT_EQ(times.size(), 13u);
  EXPECT_EQ(times.front(), std::make_pair(std::int64_t{9}, std::int64_t{0}));
  EXPECT_EQ(times[1], std::make_pair(std::int64_t{9}, std::int64_t{45}));
  // 11 times 45 is 495 minutes, or 8 hours 15 after 9:00.
  EXPECT_EQ(times[11], std::make_pair(std::int64_t{17}, std::int64_t{15}));
  EXPECT_EQ(times.back(), std::make_pair(std::int64_t{18}, std::int64_t{0}));
  // Equal ends give one time here although schedule_is_valid refuses such a window, so this
  // function does not check validity itself.
  EXPECT_EQ(every_window_times(routine(R"({"kind":"every","minutes":30,"from":9,"to":9})")).size(), 1u);
  // A window that runs backwards, one with only one end, and a kind other than every each give an
  // empty list and no error.
  EXPECT_TRUE(every_window_times(routine(R"({"kind":"every","minutes":30,"from":10,"to":9})")).empty());
  EXPECT_TRUE(every_window_times(routine(R"({"kind":"every","minutes":30,"from":9})")).empty());
  EXPECT_TRUE(every_window_times(routine(R"({"kind":"daily","minutes":30,"from":9,"to":10})")).empty());
}

TEST(BotNames, FollowTheNameRule) {
  struct {
    const char* name;
    // The first flag is for the rule on characters and length, the second adds the reserved device
    // names. Only con tells them apart: it is well formed but reserved. LPT9.log already fails on
    // its dot, and com10 is not reserved.
    bool bot, valid;
  } cases[] = {
      {"triage", true, true}, {"분류-봇_2", true, true}, {"", false, false},     {"a b", false, false},
      {"a.b", false, false},  {"con", true, false},    {"LPT9.log", false, false}, {"com10", true, true},
      {"abcdefghijabcdefghijabcdefghijab", true, true}, {"abcdefghijabcdefghijabcdefghijabc", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hub::is_bot_name(c.name), c.bot) << c.name;
    EXPECT_EQ(hub::is_valid_bot_name(c.name), c.valid) << c.name;
  }
  // Tokens are looser than bot names: dots, colons and slashes are allowed, spaces are not, and
  // the limit is 64 characters instead of 32.
  EXPECT_TRUE(hub::is_plain_token("release.done"));
  EXPECT_TRUE(hub::is_plain_token("a:b/c-d_e"));
  EXPECT_FALSE(hub::is_plain_token("a b"));
  EXPECT_FALSE(hub::is_plain_token(std::string(65, 'a')));
  EXPECT_TRUE(hub::is_plain_token(std::string(64, 'a')));
}

}  // namespace
}  // namespace bm::workflow
