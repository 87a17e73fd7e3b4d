// What an agent may save into a workflow unasked, and how its routine argument reads.
#include "tools/workflow_rules.h"

#include <gtest/gtest.h>
#include <optional>
#include <time.h>

#include "support/app_log.h"
#include "support/env.h"
#include "workflow/scheduled.h"

namespace bm::mcp {
namespace {

using bm::testing::ScopedEnv;

// Thursday 2026-12-24 09:00:00 UTC.
constexpr std::int64_t kNine = 1798102800;

workflow::Step shell(std::string command) {
  workflow::Step step;
  step.kind = "shell";
  step.command = std::move(command);
  return step;
}
// The unless check is itself a shell command, so it falls under the same approval rule as a shell
// step although the step's kind is "agent".
workflow::Step agent_unless(std::string check) {
  workflow::Step step;
  step.kind = "agent";
  step.prompt = "fix";
  step.unless = std::move(check);
  return step;
}
// The prompt looks like a command but is only text handed to a bot, so the rule must let it
// through at every level.
workflow::Step bot_step() {
  workflow::Step step;
  step.kind = "bot";
  step.bot = "ops";
  step.prompt = "rm -rf /";
  return step;
}

// A step is new when its command text is not among the old steps' commands. Order and number of
// copies do not matter, and an unless check is compared without its outer spaces.
TEST(WorkflowRules, NewShellCommandsWaitForTheUsersFullApproval) {
  // The refusal text depends on the language, so it is fixed before the exact English wording is
  // compared below.
  ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  // The spaces around the check are deliberate: the second case offers the same check without them
  // and must count as unchanged.
  const std::vector<workflow::Step> old_steps = {shell("make test"), agent_unless("  git diff --quiet ")};
  // "refused" holds for the levels below "all"; the loop works out the expectation for "all"
  // itself.
  struct Case {
    const char* name;
    std::vector<workflow::Step> steps;
    bool refused;
  };
  // Two copies of "make test" pass against a single old one, so copies are not counted. A blank
  // unless is no check at all, whereas a shell step with an empty command still counts as a new
  // command.
  const Case cases[] = {
      {"same steps", old_steps, false},
      {"dropped, reordered and repeated", {agent_unless("git diff --quiet"), shell("make test"), shell("make test")}, false},
      {"blank unless", {agent_unless("   ")}, false},
      {"bot step text", {bot_step()}, false},
      {"one character changed", {shell("make tests")}, true},
      {"new unless", {agent_unless("test -f done")}, true},
      {"empty command is a command", {shell("")}, true},
  };
  for (const char* level : {"ask", "tools", "all"}) {
    ScopedEnv approval("BRINDLEMOR_APPROVAL", level);
    for (const auto& c : cases) {
      auto refusal = check_new_shell_steps(c.steps, old_steps, "workflow");
      // For "one character changed" this expects a refusal at "ask" and "tools" and none at "all",
      // where c.refused is overruled.
      EXPECT_EQ(refusal.has_value(), c.refused && std::string_view(level) != "all") << level << ": " << c.name;
    }
  }

  ScopedEnv ask("BRINDLEMOR_APPROVAL", "ask");
  // Created before the call, so that the line the call logs falls within what it looks at.
  bm::testing::LogSince log;
  // Two identical new steps are counted separately, which is why the log line below says 2 and not
  // 1.
  EXPECT_EQ(check_new_shell_steps({shell("a"), shell("a")}, {}, "workflow"),
            "Not saved: at the user's approval level (Ask every time) shell commands are asked about, and a workflow's "
            "shell step would run without asking, as an agent step's \"unless\" check would. Agent steps without one "
            "can be saved. Ask the user to add the shell step themselves on the 'Workflows' page, or to choose \"Allow "
            "everything\" in Permissions (Ctrl+,).");
  EXPECT_TRUE(log.has("workflow: an agent's workflow with 2 new shell step(s) not saved: approval is ask")) << log.text();

  ScopedEnv tools("BRINDLEMOR_APPROVAL", "tools");
  ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  // The last argument selects the wording: "workflow" above points to the 'Workflows' page, "file"
  // points to the 'Add' button. With Korean set, the names of the levels are translated while the
  // sentences around them stay English.
  auto file = check_new_shell_steps({shell("a")}, {}, "file");
  ASSERT_TRUE(file);
  EXPECT_NE(file->find("(Brindlemor 도구와 파일 수정 허용)"), std::string::npos) << *file;
  EXPECT_NE(file->find("Ask the user to press 'Add' under the file in the channel, which shows its commands first, or"),
            std::string::npos);
  EXPECT_NE(file->find("\"모두 허용\""), std::string::npos);
}

// Only the fields a kind needs are looked at, so "none" accepts a nonsense hour, while "daily"
// without a minute is invalid.
TEST(WorkflowRules, RoutineArgumentsReadAsTheirKindNeeds) {
  struct Case {
    const char* text;
    std::optional<std::string> described;  // none: invalid
  };
  // A whole number written as 9.0 is accepted for the hour but 9.5 is not, and weekdays are
  // stricter, since [2.0] is refused. Kinds are case-sensitive. A window from 20 to 8 is refused,
  // and "from" without "to" is accepted but leaves no trace in the description.
  const Case cases[] = {
      {R"({"kind":"none","hour":"x"})", "none"},
      {R"({"kind":"daily","hour":9})", std::nullopt},
      {R"({"kind":"daily","hour":9,"minute":null})", std::nullopt},
      {R"({"kind":"daily","hour":9.0,"minute":0})", "daily 09:00"},
      {R"({"kind":"daily","hour":9.5,"minute":0})", std::nullopt},
      {R"({"kind":"daily","hour":"9","minute":0})", std::nullopt},
      {R"({"kind":"Daily","hour":9,"minute":0})", std::nullopt},
      {R"({"kind":"every","minutes":30,"from":20,"to":8})", std::nullopt},
      {R"({"kind":"every","minutes":30,"from":8})", "every 30 min"},
      {R"({"kind":"weekly","weekdays":[2.0],"hour":9,"minute":0})", std::nullopt},
      {R"({"kind":"weekly","weekdays":[2,6],"hour":9.0,"minute":30})", "weekly 2,6 09:30"},
      {R"({"kind":"hourly"})", std::nullopt},
      {R"(["daily"])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto routine = parse_routine_arg(Json::parse(c.text));
    EXPECT_EQ(routine.has_value(), c.described.has_value()) << c.text;
    // The check above does not stop the test on a mismatch, so both optionals are tested before
    // they are dereferenced.
    if (routine && c.described) {
      EXPECT_EQ(workflow::describe_schedule(*routine), *c.described) << c.text;
    }
  }
  // Equal bounds are valid, unlike 20 to 8 in the table, so the rule is that "from" may not be
  // later than "to".
  auto window = parse_routine_arg(Json::parse(R"({"kind":"every","minutes":30,"from":8,"to":8})"));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->from, 8);
  EXPECT_EQ(window->to, 8);
  // 1e300 does not fit a 64-bit integer. The parser gives the largest one instead of converting
  // out of range, which would be undefined behavior in C++.
  auto huge = parse_routine_arg(Json::parse(R"({"kind":"daily","hour":1e300,"minute":0})"));
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->hour, std::numeric_limits<std::int64_t>::max());
}

TEST(WorkflowRules, TheFirstRunIsTheNextLocalTimeTheRoutineGives) {
  // The expected texts are local times, so the zone is fixed first, and tzset then makes the C
  // library take it up.
  ScopedEnv utc("TZ", "UTC");
  ::tzset();
  // Dereferences without a check, so it is meant for arguments that are known to be valid.
  auto parsed = [](const char* text) { return *parse_routine_arg(Json::parse(text)); };
  auto daily = parsed(R"({"kind":"daily","hour":9,"minute":0})");
  EXPECT_EQ(routine_first_run_text(daily, kNine), "2026-12-25 09:00");       // at 09:00 exactly: tomorrow
  EXPECT_EQ(routine_first_run_text(daily, kNine - 60), "2026-12-24 09:00");  // at 08:59: today
  auto weekly = parsed(R"({"kind":"weekly","weekdays":[5,2],"hour":8,"minute":0})");  // Thursday and Monday
  // Thursday 08:00 has passed by 09:00, so Monday the 28th comes before the next Thursday, the
  // 31st. The order of the weekdays in the list does not matter.
  EXPECT_EQ(routine_first_run_text(weekly, kNine), "2026-12-28 08:00");
  auto thursday = parsed(R"({"kind":"weekly","weekdays":[5],"hour":8,"minute":0})");
  EXPECT_EQ(routine_first_run_text(thursday, kNine), "2026-12-31 08:00");  // seven days on
  auto every = parsed(R"({"kind":"every","minutes":90})");
  // The start is 10:15:40; 90 minutes later is 11:45:40, and the text drops the seconds.
  EXPECT_EQ(routine_first_run_text(every, kNine + 3600 + 15 * 60 + 40), "2026-12-24 11:45");
  auto window = parsed(R"({"kind":"every","minutes":60,"from":7,"to":8})");
  // An hour after 09:00 lies outside the window of 7 to 8, so the first run moves to the window's
  // opening on the next day.
  EXPECT_EQ(routine_first_run_text(window, kNine), "2026-12-25 07:00");
  // A routine that is off has no next run, hence no text.
  EXPECT_FALSE(routine_first_run_text(parsed(R"({"kind":"none"})"), kNine));
}

}  // namespace
}  // namespace bm::mcp
