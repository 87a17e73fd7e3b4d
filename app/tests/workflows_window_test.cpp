// The Workflows page in the real desktop window under a private X display: a workflow
// opens from the sidebar, its steps are drawn, and keys typed on the X display rename it
// in its file; bot steps are edited with the project's bots.
#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "git/git_fixture.h"
#include "mission/hub_context.h"
#include "mission/setup/onboarding.h"
#include "reliability/process.h"
#include "reliability/reporting.h"
#include "road/desktop_program.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "system/paths.h"
#include "workflow/run_record.h"
#include "workflow/workflow_store.h"

namespace bm::app {
namespace {

using namespace std::chrono_literals;

// The step number badges' fill.
constexpr int kBadge[3] = {0x3d, 0x6f, 0xd9};
// The fill of a trigger check's answer: the light look's green, under white words.
constexpr int kChecked[3] = {0x1e, 0x7f, 0x3a};
// The fill of the line about work a failed step left behind.
constexpr int kLeftWork[3] = {0xb8, 0x57, 0x2a};

// The picture is taken as packed bytes, three to a pixel, and the loop bound skips an incomplete
// pixel at the end. Each channel may be off by 3: the badge's red, 0x3d or 61, matches 58 to 64.
// The empty string of a failed screenshot counts as 0.
std::size_t colour_pixels(const std::string& rgb, const int (&colour)[3]) {
  std::size_t count = 0;
  auto near = [](unsigned char a, int b) { return std::abs(int(a) - b) <= 3; };
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (near(rgb[i], colour[0]) && near(rgb[i + 1], colour[1]) && near(rgb[i + 2], colour[2])) ++count;
  return count;
}
std::size_t badge_pixels(const std::string& rgb) { return colour_pixels(rgb, kBadge); }

// Each test gets its own display, repository and running program, with one stored workflow of
// three shell steps. Members are destroyed in reverse order, so the program goes first, while its
// work folder, display and environment are still there.
class WorkflowsWindow : public ::testing::Test {
 protected:
  // The order matters: DISPLAY is set and the workflow, consent and onboarding are on disk before
  // the program starts as the last step. A failed assertion here keeps the test body from running.
  void SetUp() override {
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    display.emplace("DISPLAY", x.display().c_str());
    auto hub = mission::hub_for_project(system::data_dir(), repo.path());
    ASSERT_TRUE(hub) << hub.error();
    // The workflows folder of a project carries the same last name as its hub folder, so it is
    // derived from the hub found for the repository.
    flows = system::data_dir() / "workflows" / hub->hub_folder.filename();
    hub_folder = hub->hub_folder;
    workflow::Step lint, test, ship;
    lint.kind = test.kind = ship.kind = "shell";
    lint.command = "make lint";
    test.command = "make test";
    ship.command = "make dist";
    workflow::Routine none;
    none.kind = "none";
    auto made = workflow::write_new_workflow(flows, "Nightly", {lint, test, ship}, none, std::nullopt);
    ASSERT_TRUE(made) << made.error();
    id = made->id;

    ASSERT_TRUE(reliability::record_consent(system::data_dir(), true));
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // well before the program starts.
    std::ofstream(system::data_dir() / "restarting-for-update") << now.count() << "\n";
    auto onboarded = mission::complete_onboarding(system::data_dir(), {}, mission::onboarding_inputs());
    ASSERT_TRUE(onboarded) << onboarded.error();
    ASSERT_TRUE(mission::complete_tour(system::data_dir()));
    program.emplace(bm::testing::built_program("brindlemor"), work.path());
    auto connected = program->connect(60s);
    ASSERT_TRUE(connected) << connected.error() << program->output();
  }
  // A failed page call and any value other than the boolean true both mean "not yet", so a script
  // that returns a non-empty string never passes. The script runs again on each poll, so any click
  // in it is repeated until it returns true.
  bool page_until(const std::string& script, std::chrono::seconds within = 30s) {
    return road::poll_until(within, [&] {
      auto value = program->page(script);
      return value && *value == Json(true);
    });
  }
  // One xdotool call finds the window, focuses it and sends the keys, so that they reach the
  // program as real X input. Keys are xdotool names separated by single blanks: "T i d y" becomes
  // four arguments. The assertions only leave this helper; the calling test goes on, already
  // marked as failed.
  void press(const std::string& keys) {
    reliability::ChildCommand focus;
    focus.program = "xdotool";
    focus.args = {"search",      "--sync", "--onlyvisible", "--name",          "Brindlemor",
                  "windowfocus", "--sync", "key",           "--clearmodifiers"};
    std::string_view rest = keys;
    while (!rest.empty()) {
      // With no blank left, find gives npos, so substr takes the whole remainder and the next line
      // empties the view, which ends the loop.
      std::size_t blank = rest.find(' ');
      focus.args.emplace_back(rest.substr(0, blank));
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    auto done = reliability::wait_with_timeout(focus, 10s, false);
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(done->success) << "xdotool: " << done->stderr_bytes;
  }
  // ASSERT cannot be used in a function that returns a value, so a missing screenshot is recorded
  // as a failure and an empty picture is returned.
  std::string screen() {
    auto shot = program->screen(x.display(), work.path() / "screen.rgb");
    EXPECT_TRUE(shot) << "no screenshot";
    return shot.value_or("");
  }
  // A file that cannot be read gives an empty name, which lets a polling caller simply try again.
  std::string stored_name() {
    auto definition = workflow::read_workflow_file(flows, id);
    return definition ? definition->name : std::string();
  }

  bm::testing::ScopedEnv no_update{"BRINDLEMOR_NO_UPDATE", "1"};
  bm::testing::ScopedEnv no_bots{"BRINDLEMOR_NO_BOT_WATCH", "1"};
  git::testing::Repo repo{"flow-shop"};
  std::filesystem::path flows, hub_folder;
  std::int64_t id = 0;
  bm::testing::XvfbDisplay x{"1600x1000x24"};
  // Optional because the display's name is known only once Xvfb is up; SetUp fills it in.
  std::optional<bm::testing::ScopedEnv> display;
  bm::testing::TempDir work{"bm-workflows-window"};
  std::optional<road::DesktopProgram> program;
};

TEST_F(WorkflowsWindow, OpensFromTheSidebarDrawsItsStepsAndSavesATypedName) {
  // The selector is kept as a script expression, so the same text serves both the wait for the row
  // and the click on it.
  const std::string row = "document.querySelector('.side-row.side-workflow button')";
  ASSERT_TRUE(page_until("return !!" + row + ";"))
      << program->page("return [...document.querySelectorAll('.side-row')].map((r) => r.className + ':' + "
                       "r.textContent).join(' | ');")
             .value_or(Json("no page"))
             .dump();
  // Taken before the workflow is opened, so badge-coloured pixels elsewhere in the window are not
  // credited to its steps.
  std::size_t before = badge_pixels(screen());
  ASSERT_TRUE(program->page(row + ".click(); return true;"));
  ASSERT_TRUE(page_until("const d = document.querySelector('.wf-detail'); "
                         "return !!d && d.querySelectorAll('.wf-step').length === 3;"))
      << program->page("const c = document.querySelector('[data-testid=center-page]'); "
                       "return c ? c.getAttribute('data-page') + ': ' + c.innerHTML.slice(0, 600) : 'no center';")
             .value_or(Json("no page"))
             .dump();
  // Three filled round badges 24 pixels across (about 450 pixels each, less the digit):
  // most of their area is on screen.
  std::size_t shown = badge_pixels(screen());
  // The bound is 3 * 24 * 24 / 2 = 864 new pixels, which two whole badges of about 450 could only
  // just reach and one cannot.
  EXPECT_GT(shown, before + 3 * 24 * 24 / 2) << "the steps' number badges are not on screen";

  // The caret is put behind the last character, so the typed keys extend "Nightly" and do not
  // replace it or land in front of it.
  ASSERT_TRUE(page_until("const n = document.querySelector('.wf-name'); if (!n) return false; "
                         "n.focus(); n.setSelectionRange(n.value.length, n.value.length); return true;"));
  press("space B u i l d");
  // Reading the file, not the page, shows that the typed name went all the way from the X display
  // to the disk.
  ASSERT_TRUE(road::poll_until(20s, [&] { return stored_name() == "Nightly Build"; })) << stored_name();
  EXPECT_TRUE(page_until("return document.querySelector('.wf-save').textContent === 'Saved';"));
}

// The program is already running when the workflow file is rewritten, so the test also relies on
// the window showing the changed file once the row is clicked.
TEST_F(WorkflowsWindow, ATriggerCheckedNowStartsItsRunAndShowsWhatItDid) {
  auto definition = workflow::read_workflow_file(flows, id);
  ASSERT_TRUE(definition);
  definition->steps.resize(1);
  // The path is relative and the result is looked for in the repository, so the step has to run
  // with the project's folder as its working folder.
  definition->steps[0].command = "echo restarted > restarted.txt";
  // Inner braces that hold a string and a value become object members, while {"probe"} with its
  // single element becomes an array. The probe prints a line and exits with 2, and the test
  // expects that outcome to start a run.
  definition->extra.set("trigger", Json{{"sources", {"probe"}}, {"probe", "echo service down; exit 2"}});
  ASSERT_TRUE(workflow::write_workflow_file(*definition, workflow::workflow_file_path(flows, id)));
  const std::string row = "document.querySelector('.side-row.side-workflow button')";
  ASSERT_TRUE(page_until("return !!" + row + ";"));
  ASSERT_TRUE(program->page(row + ".click(); return true;"));
  ASSERT_TRUE(page_until("return !!document.querySelector('.wf-trigger-summary') && "
                         "document.querySelector('.wf-trigger-summary').textContent === 'Check command';"));
  ASSERT_TRUE(program->page("document.querySelector('.wf-trigger-head button').click(); return true;"));
  ASSERT_TRUE(page_until("return [...document.querySelectorAll('.wf-trigger button')].some((b) => b.textContent === 'Trigger now');"));
  // The trigger section is already open here, so the later difference comes from the answer and
  // not from opening the section.
  std::size_t before = colour_pixels(screen(), kChecked);
  ASSERT_TRUE(program->page("[...document.querySelectorAll('.wf-trigger button')].find((b) => b.textContent === 'Trigger now').click(); "
                            "return true;"));
  // The answer names the workflow by its id, so id 1 gives "wf-1: workflow". The wait is longer
  // than usual because the check command has to finish first.
  ASSERT_TRUE(page_until(fmt::format("const c = document.querySelector('.wf-trigger-checked'); "
                                     "return !!c && c.textContent === 'wf-{}: workflow';", id), 60s))
      << program->page("const c = document.querySelector('.wf-trigger-checked'); return c ? c.textContent : 'none';")
             .value_or(Json("no page")).dump();
  // Rounding in the script gives a whole number, which is then read as a size.
  auto box = program->page("const r = document.querySelector('.wf-trigger-checked').getBoundingClientRect(); "
                           "return Math.round(r.width * r.height);");
  ASSERT_TRUE(box && box->is_number());
  std::size_t shown = colour_pixels(screen(), kChecked);
  // A third of the box is enough because the white words cover part of the fill. A box of 7200
  // pixels needs more than 2400 new ones.
  EXPECT_GT(shown, before + box->get<std::size_t>() / 3) << "the check's answer is not on screen";
  // The page's answer comes before the run has necessarily finished, so the step's file is polled.
  // The newline is the one echo adds.
  EXPECT_TRUE(road::poll_until(30s, [&] { return bm::testing::read_text(repo.path() / "restarted.txt") == "restarted\n"; }))
      << "the triggered run did not run its step";
}

TEST_F(WorkflowsWindow, ABotStepNamesOneOfTheProjectsBotsAndANewOneIsAddedAndTyped) {
  // The bot is a file in the project's hub folder, written before the workflow is opened, so that
  // the step's list of bots can offer it.
  bm::testing::write_file(hub_folder / "bots" / "scout.json",
                          R"({"name":"scout","role":"Reviews changes.","engine":"codex","created":800000000})");
  auto definition = workflow::read_workflow_file(flows, id);
  ASSERT_TRUE(definition);
  definition->steps.resize(1);
  // Starting from an empty step drops the shell command, so nothing of the old kind is left beside
  // the bot's fields.
  definition->steps[0] = workflow::Step{};
  definition->steps[0].kind = "bot";
  definition->steps[0].bot = "scout";
  definition->steps[0].prompt = "Review the notes";
  definition->steps[0].wait = true;
  ASSERT_TRUE(workflow::write_workflow_file(*definition, workflow::workflow_file_path(flows, id)));

  const std::string row = "document.querySelector('.side-row.side-workflow button')";
  ASSERT_TRUE(page_until("return !!" + row + ";"));
  ASSERT_TRUE(program->page(row + ".click(); return true;"));
  // Both the stored value and the visible label are checked: the select holds "scout" while its
  // option reads "@scout".
  ASSERT_TRUE(page_until("const s = document.querySelector('.wf-step select[aria-label=\"Bot\"]'); "
                         "return !!s && s.value === 'scout' && [...s.options].some((o) => o.textContent === '@scout');"))
      << program->page("const d = document.querySelector('.wf-detail'); return d ? d.innerHTML.slice(0, 800) : 'none';")
             .value_or(Json("no page"))
             .dump();
  ASSERT_TRUE(page_until("const c = document.querySelector('.wf-step [data-testid=wait-chip]'); "
                         "return !!c && c.textContent === 'Wait until merged';"));
  // One badge is on screen at this point, so the check after adding a step asks for half of one
  // more badge, 288 pixels.
  std::size_t one = badge_pixels(screen());

  ASSERT_TRUE(program->page("[...document.querySelectorAll('.wf-adders button')].find((b) => b.textContent === '+ Call a bot')"
                            ".click(); return true;"));
  ASSERT_TRUE(page_until("return document.querySelectorAll('.wf-step').length === 2;"));
  EXPECT_GT(badge_pixels(screen()), one + 24 * 24 / 2) << "the new step's badge is not on screen";
  // Index 1 is the new step's text area. The script returns true only once that element has the
  // focus, because keys sent earlier would go elsewhere.
  ASSERT_TRUE(page_until("const t = document.querySelectorAll('.wf-step textarea')[1]; if (!t) return false; "
                         "t.focus(); return document.activeElement === t;"));
  press("T i d y");
  // The size is checked before steps[1] is read, since the file holds a single step until the page
  // has saved the new one.
  ASSERT_TRUE(road::poll_until(20s, [&] {
    auto stored = workflow::read_workflow_file(flows, id);
    return stored && stored->steps.size() == 2 && stored->steps[1].prompt == "Tidy";
  })) << bm::testing::read_text(workflow::workflow_file_path(flows, id));
  auto stored = workflow::read_workflow_file(flows, id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->steps[1].kind, "bot");
  EXPECT_EQ(stored->steps[1].bot.value_or(""), "scout") << "a new bot step starts on the project's first bot";
  // The first step was not touched in the page, so its wait setting must survive the rewrite of
  // the whole file.
  EXPECT_EQ(stored->steps[0].wait.value_or(false), true);
}

TEST_F(WorkflowsWindow, AFailedAgentStepShowsTheWorkItLeftAndItsOutputAsMarkdown) {
  auto definition = workflow::read_workflow_file(flows, id);
  ASSERT_TRUE(definition);
  definition->steps.resize(1);
  definition->steps[0] = workflow::Step{};
  definition->steps[0].kind = "agent";
  definition->steps[0].engine = "claude";
  definition->steps[0].prompt = "Fix the build";
  ASSERT_TRUE(workflow::write_workflow_file(*definition, workflow::workflow_file_path(flows, id)));
  // A finished run is written by hand, so no engine is started. Doubled braces stand for single
  // ones in the format string, and the one real placeholder takes the workflow's id. The run's id,
  // 1, has to agree with the number in the file's path.
  bm::testing::write_file(workflow::run_file_path(flows, id, 1),
                          fmt::format(R"({{"id":1,"workflow":{},"source":"button","started":800000000,"ended":800000090,)"
                                      R"("stopped":false,"steps":[{{"step":{{"kind":"agent","engine":"claude","prompt":"Fix the build"}},)"
                                      R"("state":"failed","output":"Left **two** files","truncated":false,)"
                                      R"("leftWork":{{"folder":"/tmp/wt/fix-7","files":["a.c","b.c","c.c"]}}}}]}})",
                                      id));

  const std::string row = "document.querySelector('.side-row.side-workflow button')";
  ASSERT_TRUE(page_until("return !!" + row + ";"));
  // The workflow is not open yet, so this count holds none of the line's own colour.
  std::size_t before = colour_pixels(screen(), kLeftWork);
  ASSERT_TRUE(program->page(row + ".click(); return true;"));
  // The line shortens its data: the folder /tmp/wt/fix-7 is shown by its last part, and of three
  // files two are named and the third is counted as "+1".
  ASSERT_TRUE(page_until("const l = document.querySelector('.wf-left-work'); "
                         "return !!l && l.textContent === 'Waiting: fix-7 has uncommitted changes: a.c, b.c +1';"))
      << program->page("const r = document.querySelector('.wf-runs'); return r ? r.innerHTML.slice(0, 800) : 'none';")
             .value_or(Json("no page"))
             .dump();
  // The stored output contains **two**, so a strong element with just that word shows it was
  // rendered as Markdown and not printed as it stands.
  EXPECT_TRUE(page_until("const b = document.querySelector('.wf-output-md strong'); return !!b && b.textContent === 'two';"));
  // A screenshot holds only what is visible, so the line is scrolled into view before its pixels
  // are counted.
  ASSERT_TRUE(program->page("document.querySelector('.wf-left-work').scrollIntoView(); return true;"));
  auto box = program->page("const r = document.querySelector('.wf-left-work').getBoundingClientRect(); "
                           "return Math.round(r.width * r.height);");
  ASSERT_TRUE(box && box->is_number());
  EXPECT_GT(colour_pixels(screen(), kLeftWork), before + box->get<std::size_t>() / 3) << "the left work line is not on screen";
}

}  // namespace
}  // namespace bm::app
