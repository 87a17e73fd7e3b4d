// A workflow's bot steps: one mission per run with every bot step's request, the
// request posted in the channel, a later attempt of the run folding into its open
// mission, the refusals, and a wait that hands the merged mission on to a shell step.
#include "bot/workflow_bot_step.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "bot/bot_folders.h"
#include "hub/channel_messages.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/workflow_steps_fixture.h"
#include "support/app_log.h"
#include "system/json_writer.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;
using bm::testing::LogSince;

std::string shown(const Json* value) { return value ? system::json_text(*value) : std::string("<none>"); }

// Sets wait only when asked, so other steps keep what a fresh Step has.
workflow::Step bot_step(std::string bot, std::string prompt, bool wait = false) {
  workflow::Step step;
  step.kind = "bot";
  step.bot = std::move(bot);
  step.prompt = std::move(prompt);
  if (wait) step.wait = true;
  return step;
}

// Offers two ways into the code under test: started() runs a whole workflow through the driver,
// while call() hands one step straight to the runner and returns its raw outcome.
class BotStep : public mission::test::StepsFixture {
 protected:
  // The base class has to set up first, since the runner is registered with the context it
  // provides.
  void SetUp() override {
    StepsFixture::SetUp();
    register_bot_step_runner(context);
  }
  // A failed ASSERT here returns from this helper alone; the calling test goes on without the bot.
  void make_bot(std::string_view name, std::string_view role) {
    ASSERT_TRUE(write_bot(hub_bots_location(hub), name, role, "claude", false));
  }
  // The listing gives summaries, so each mission is read again from its own file to get its goal
  // and extra fields. One that cannot be read is left out, which shows up as a wrong count.
  std::vector<hub::Mission> missions() {
    std::vector<hub::Mission> out;
    for (const auto& summary : hub::read_missions(hub))
      if (auto m = hub::read_mission_file(hub, summary->id)) out.push_back(std::move(*m));
    return out;
  }
  // The name that step output uses for a mission: its ticket key, or a form like "#12" when it has
  // none.
  std::string label(std::int64_t id) { return hub::issue_ticket_key(hub, id).value_or(fmt::format("#{}", id)); }
  std::string took(std::string_view bot, std::int64_t id, std::string_view channel) {
    return fmt::format("@{} took this on as mission {}. It posts the result in #{} when it ends.\n", bot, label(id),
                       channel);
  }
  // Calls the runner as the driver would for step `index` of a run with these steps.
  workflow::StepOutcome call(const std::vector<workflow::Step>& steps, std::size_t index,
                             std::optional<std::int64_t>* run_mission = nullptr, bool* merged = nullptr) {
    // Every call builds the workflow and a fresh run 1 whose steps are all still waiting. With the
    // workflow's id of 4 this is the run "4-1", the key under which its mission can be found
    // again.
    definition = workflow_of(steps);
    run = workflow::Run{};
    run.id = 1;
    run.workflow = definition.id;
    for (const auto& step : steps) {
      workflow::StepResult result;
      result.step = step;
      result.state = "waiting";
      run.steps.push_back(std::move(result));
    }
    return run_bot_step(workflow::StepCall{context, steps[index], definition, run, index, "Nightly in p", "button",
                                           handoff, 0, run_mission, merged, nullptr});
  }
  workflow::Workflow definition;
  workflow::Run run;
  // Not reset by call(), unlike the two above, so successive calls in one test share it.
  workflow::BotHandoff handoff;
};

// The first bot step makes the mission with the requests of both, and the later one reuses it. The
// shell step between them shows that the bot steps need not be neighbours.
TEST_F(BotStep, TheRunsBotStepsBecomeOneMissionOfTheFirstBot) {
  make_bot("ops", "Keeps the build green.");
  make_bot("docs", "Writes the notes.");
  auto first = bot_step("ops", "Fix the build\nthen tell us");
  // The channel is expected as plain "releases": blanks and the # are taken off.
  first.extra.set("channel", Json("  #releases "));
  LogSince log;
  auto ended = started(workflow_of({first, mission::test::shell_step("echo between"), bot_step("docs", "Write the notes")}));

  auto made = missions();
  ASSERT_EQ(made.size(), 1u) << "1 workflow = 1 mission";
  const hub::Mission& m = made.front();
  // The numbers count bot steps, not workflow steps: @docs is the third step but gets 2). Its
  // request is tagged with its name because the mission belongs to @ops, whose own request carries
  // no tag.
  EXPECT_TRUE(m.goal.starts_with("1) Fix the build\nthen tell us\n\n2) (@docs) Write the notes\n\n(Nightly asked @ops in "
                                 "the channel releases. You are @ops: Keeps the build green. Brindlemor posts the "
                                 "outcome to the channel releases when the mission ends. "))
      << m.goal;
  // The title is the first line of the goal, number included.
  EXPECT_EQ(m.title, "1) Fix the build");
  EXPECT_EQ(m.status, "planning");
  EXPECT_EQ(m.queued, true);
  EXPECT_EQ(shown(m.extra.find("engine")), "\"claude\"");
  EXPECT_EQ(shown(m.extra.find("auto")), "true");
  EXPECT_EQ(shown(m.extra.find("bot")), "\"ops\"");
  EXPECT_EQ(shown(m.extra.find("channel")), "\"releases\"");
  // Workflow id and run id joined; a later attempt finds its mission by this value.
  EXPECT_EQ(shown(m.extra.find("workflowRun")), fmt::format("\"4-{}\"", ended.id));
  EXPECT_FALSE(m.extra.contains("awaited")) << "no step waits";
  // The issue is compared only if the mission has one.
  if (auto issue = hub::find_issue_number(hub, m.id)) {
    EXPECT_EQ(shown(m.extra.find("issue")), std::to_string(*issue));
  }

  ASSERT_EQ(ended.steps.size(), 3u);
  for (const auto& step : ended.steps) EXPECT_EQ(step.state, "succeeded") << step.output;
  EXPECT_EQ(ended.steps[0].output, took("ops", m.id, "releases"));
  // The second bot step names no channel, so its line falls back to general although the mission
  // itself reports to releases.
  EXPECT_EQ(ended.steps[2].output, took("docs", m.id, "general")) << "a reusing step names its own bot";
  EXPECT_EQ(shown(ended.extra.find("runMission")), std::to_string(m.id));
  EXPECT_TRUE(log.has(fmt::format("run {} of Nightly in {}: bundled 2 bot steps into one mission", ended.id, key)))
      << log.text();
  // The log numbers the step among all steps, counting from 1, so @docs is step 3 here.
  EXPECT_TRUE(log.has(fmt::format("step 3 bot(@docs) reuses mission {} (1 workflow = 1 mission)", m.id)));

  // Two bot steps share the mission, and the releases channel gets a single post, written under
  // the workflow's name.
  auto posted = hub::load_channel_messages(hub, "releases", hub::ChannelRead::newest, 0, 10);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].author, "Nightly");
  EXPECT_NE(posted[0].text.find("Fix the build"), std::string::npos) << posted[0].text;
}

TEST_F(BotStep, GatheredRequestsKeepTheirNumbersAndNamesDropTheirAtSigns) {
  make_bot("ops", "Keeps the build green.");
  // Nobody merges the mission: the wait runs out and the later steps are skipped.
  context.mission_poll = std::chrono::milliseconds(50);
  // Short enough to run out within the test. The message gives the limit in hours, so 300 ms reads
  // as "1 hours".
  context.mission_wait_limit = std::chrono::milliseconds(300);
  // Leading @ signs are dropped and letter case is ignored, so all three steps mean @ops. The
  // blank second request is left out of the goal but keeps its number, which is why C is 3) and
  // not 2).
  auto ended = started(workflow_of({bot_step("@@ops", "A", true), bot_step("ops", "  "), bot_step("OPS", " C ")}));
  auto made = missions();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0].goal.starts_with("1) A\n\n3) C\n\n(Nightly asked @ops")) << made[0].goal;
  EXPECT_EQ(shown(made[0].extra.find("awaited")), "true");
  ASSERT_EQ(ended.steps.size(), 3u);
  EXPECT_EQ(ended.steps[0].state, "failed");
  // Only the end is compared, as the line saying that the bot took the mission on comes before it.
  EXPECT_TRUE(ended.steps[0].output.ends_with(
      fmt::format("Mission {} was not merged within 1 hours. The steps after it are skipped.\n", label(made[0].id))))
      << ended.steps[0].output;
  // The blank request would be refused if this step ran, but the failed wait before it skips it
  // first.
  EXPECT_EQ(ended.steps[1].state, "skipped");
  EXPECT_EQ(ended.steps[2].state, "skipped");
}

TEST_F(BotStep, RefusalsMakeNoMission) {
  struct Case {
    std::string bot, prompt, ref;
    std::string output, not_started;  // an empty output: the ref's own error
  };
  // Sends one step to the runner and checks that it was refused: no exit code, no mission number
  // and no mission file. The lambda returns nothing, so a failed ASSERT ends this case and the
  // remaining ones still run.
  auto run_case = [&](const Case& c) {
    auto step = bot_step(c.bot, c.prompt);
    if (!c.ref.empty()) step.extra.set("ref", Json(c.ref));
    auto outcome = call({step}, 0);
    SCOPED_TRACE(c.bot + " / " + c.prompt + " / " + c.ref);
    EXPECT_FALSE(outcome.exit_code);
    EXPECT_FALSE(outcome.mission);
    // The wording of a ref's error belongs to other code, so the check is that the output repeats
    // not_started without its prefix and with a line feed added.
    if (c.output.empty()) {
      ASSERT_TRUE(outcome.not_started && outcome.not_started->starts_with(c.not_started)) << outcome.output;
      EXPECT_EQ(outcome.output, outcome.not_started->substr(c.not_started.size()) + "\n");
    } else {
      EXPECT_EQ(outcome.output, c.output);
      EXPECT_EQ(outcome.not_started, c.not_started);
    }
    EXPECT_TRUE(missions().empty());
  };
  // Has to run before any bot exists: the advice then is to make one, while later cases list the
  // bots that can be called.
  run_case({"", "Fix it", "", "No bot is picked for this step. Make a bot on the Bots page first.\n", "no bot "});
  make_bot("ops", "Keeps the build green.");
  make_bot("docs", "Writes the notes.");
  // The bots are listed by name, @docs before @ops, although @ops was made first.
  for (const Case& c : std::vector<Case>{
           {"@ghost", "Fix it", "", "There is no bot @ghost. Bots you can call: @docs, @ops\n", "no bot @ghost"},
           {"", "Fix it", "", "No bot is picked for this step. Bots you can call: @docs, @ops\n", "no bot "},
           {"ops", " \n ", "", "Write what @ops should do.\n", "empty request"},
           {"ops", "Fix it", "issue:99999", "", "bot step ref failed: "},
       })
    run_case(c);

  // Points at a project folder without a hub. This comes last because each later call would be
  // refused for that reason.
  context.workflows_dir = data / "workflows" / "p0-00000000";
  run_case({"ops", "Fix it", "", "This project's hub could not be found.\n", "no hub for bot step"});
}

TEST_F(BotStep, ALaterAttemptOfTheRunFoldsIntoItsOpenMission) {
  make_bot("ops", "Keeps the build green.");
  // Stands for the mission of an earlier attempt: its workflowRun is the "4-1" that call()
  // produces, and its running status means that it is still open.
  hub::Mission earlier;
  earlier.id = 12;
  earlier.title = "Earlier";
  earlier.goal = "Earlier goal";
  earlier.status = "running";
  earlier.extra.set("workflowRun", Json("4-1"));
  ASSERT_TRUE(hub::save_mission(hub, earlier));

  const std::vector<workflow::Step> steps = {bot_step("ops", "Fix the build")};
  std::optional<std::int64_t> run_mission;
  auto folded = call(steps, 0, &run_mission);
  EXPECT_EQ(folded.exit_code, 0);
  EXPECT_EQ(folded.mission, 12);
  EXPECT_EQ(run_mission, 12) << "the run's mission slot is set";
  EXPECT_EQ(folded.output, took("ops", 12, "general"));
  // The request is added below a rule and tagged with the bot, even for the step's own @ops, and
  // the earlier goal stays in front.
  EXPECT_EQ(hub::read_mission_file(hub, 12)->goal, "Earlier goal\n\n---\n(@ops) Fix the build");

  // No mission slot is passed this time, so the mission has to be found through its workflowRun
  // again.
  auto again = call(steps, 0);
  EXPECT_EQ(again.mission, 12);
  EXPECT_EQ(hub::read_mission_file(hub, 12)->goal, "Earlier goal\n\n---\n(@ops) Fix the build")
      << "a goal that holds the request is left alone";
  EXPECT_EQ(missions().size(), 1u);

  // A run whose mission was already waited for and merged does not wait again.
  bool merged = true;
  // The slot still holds 12 from the first call, and merged says that its wait is over. The output
  // is then just the merge line, without the one about taking the mission on.
  auto reused = call({bot_step("ops", "Fix the build", true)}, 0, &run_mission, &merged);
  EXPECT_EQ(reused.output, fmt::format("Mission {} was merged.\n", label(12)));
  EXPECT_EQ(reused.exit_code, 0);
}

TEST_F(BotStep, AWaitHoldsTheRunUntilTheMergeAndHandsItOn) {
  make_bot("ops", "Keeps the build green.");
  context.mission_poll = std::chrono::milliseconds(50);
  // Written by the thread and read here after join(), which orders the two, so a plain integer
  // will do.
  std::int64_t seen = 0;
  // Started before the run, because started() does not return until the run has ended, and that
  // needs the merge this thread makes.
  std::thread merger([&] {
    // The run shows the step's mission while it waits; merge it then.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      // Reads run 1 of workflow 4 from its saved file, again and again, until its first step names
      // a mission.
      if (auto shown = workflow::read_workflow_run(context.workflows_dir, 4, 1))
        if (!shown->steps.empty())
          if (auto number = json_int64(shown->steps[0].extra.find("mission"))) {
            seen = *number;
            break;
          }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (seen == 0) return;
    auto m = hub::read_mission_file(hub, seen);
    if (!m) return;
    // Status, branch, summary and commit are set on one copy and saved together, so the waiting
    // run does not see "merged" before the values it has to hand on.
    m->status = "merged";
    m->branch = "brindlemor/ship";
    m->summary = "Shipped.";
    m->extra.set("mergedCommit", Json("abc123"));
    (void)hub::save_mission(hub, std::move(*m));
  });
  // The shell step prints the three variables that carry the merged mission's branch, commit and
  // summary to the steps after the wait.
  auto ended = started(workflow_of(
      {bot_step("ops", "Ship it", true),
       mission::test::shell_step("printf '%s|%s|%s' \"$BRINDLEMOR_BOT_BRANCH\" \"$BRINDLEMOR_BOT_COMMIT\" "
                        "\"$BRINDLEMOR_BOT_SUMMARY\"")}));
  merger.join();
  ASSERT_NE(seen, 0) << "the run never showed the mission it waits for";
  ASSERT_EQ(ended.steps.size(), 2u);
  EXPECT_EQ(ended.steps[0].state, "succeeded");
  // The wait limit is left alone in this test, so the text names the standard 24 hours.
  EXPECT_EQ(ended.steps[0].output, took("ops", seen, "general") +
                                       "The run waits until the mission is merged, 24 hours at most.\n" +
                                       fmt::format("Mission {} was merged.\n", label(seen)));
  EXPECT_EQ(ended.steps[1].output, "brindlemor/ship|abc123|Shipped.");
  EXPECT_EQ(shown(hub::read_mission_file(hub, seen)->extra.find("awaited")), "true");
  auto handoff_saved = workflow::bot_handoff_from_json(*ended.extra.find("botHandoff"));
  ASSERT_TRUE(handoff_saved);
  // The handoff's merged field holds the mission's number, not a yes or no.
  EXPECT_EQ(handoff_saved->merged, static_cast<std::uint64_t>(seen));
}

}  // namespace
}  // namespace bm::bot
