// The window's panes in the real desktop window under a private X display at 1280x800:
// the History page shows a live shell without resizing its terminal, and what the panes
// hold stays inside them, measured from the page and looked at in both looks.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "reliability/process.h"
#include "road/desktop_program.h"
#include "road/window_test.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using road::Box;

// Fixture with a repository of long folder and file names. Its helpers assert inside themselves,
// which leaves only the helper, so a test checks HasFatalFailure where a helper's failure should
// stop it. add_project has to run before key is used.
class CenterFlowsWindow : public road::WindowTest {
 protected:
  CenterFlowsWindow() : WindowTest("1280x800x24", "bm-center-flows") {}
  // Leaves one commit on main and two changes waiting: a tracked file with new contents and a file
  // git has never seen.
  void prepare() override {
    fs::create_directories(repo / "src/components/checkout/payment-providers");
    // A failed command ends only this lambda, not prepare. The message is git's error output, or
    // the runner's error if there was no result.
    auto git = [&](std::vector<std::string> args) {
      reliability::ChildCommand run;
      run.program = "git";
      // The identity goes with each command, so the commit works where git has no user configured.
      // Git takes these options only before the subcommand, so args come after them.
      run.args = {"-C", repo.string(), "-c", "user.email=dev@example.test", "-c", "user.name=Dev"};
      run.args.insert(run.args.end(), args.begin(), args.end());
      auto done = reliability::wait_with_timeout(run, 20s, false);
      ASSERT_TRUE(done && done->success) << (done ? done->stderr_bytes : done.error());
    };
    // Naming the branch keeps the repository the same whatever default the machine's git has.
    git({"init", "-q", "-b", "main"});
    bm::testing::write_file(repo / "README.md", "# Shop\n");
    bm::testing::write_file(repo / kLongFile, "export const a = 1;\n");
    git({"add", "-A"});
    git({"commit", "-q", "-m", "Start the shop"});
    // Changes waiting, under names longer than the pane is wide.
    bm::testing::write_file(repo / kLongFile, "export const a = 2;\nexport const b = 3;\n");
    bm::testing::write_file(repo / "src/components/checkout/payment-providers/AnotherVeryLongComponentNameForTheCheckout.tsx",
                            "x\n");
  }
  void TearDown() override { road::end_session_hosts(); }

  // Adds the project and waits until the sidebar lists it.
  void add_project() {
    auto added = program->invoke("add_project_folder", {{"path", repo.string()}});
    ASSERT_TRUE(added) << added.error();
    ASSERT_TRUE(program->reload());
    ASSERT_TRUE(page_until("return [...document.querySelectorAll('[data-testid=\"project-list\"] button')]"
                           ".some((b) => b.textContent.includes('checkout-shop-international'));"))
        << program->output();
    // The key is taken from the first entry; checking that the list is not empty keeps at(0) from
    // throwing.
    auto listed = program->invoke("projects", Json::object());
    ASSERT_TRUE(listed && listed->is_array() && !listed->empty());
    key = listed->at(0).at("key").get<std::string>();
  }
  // Clicks the first element the selector finds whose text matches, once it is there.
  void click(const std::string& selector, const std::string& text = "") {
    // Search and click are one script, polled until it returns true, so the click happens on the
    // poll that finds the element. An empty text matches everything, since includes('') is true,
    // and the selector alone decides. dump() makes quoted JavaScript strings of both values and
    // escapes the quotes inside selectors.
    ASSERT_TRUE(page_until(fmt::format("const e = [...document.querySelectorAll({})].find((x) => x.textContent.includes({}));"
                                       "if (!e) return false; e.click(); return true;",
                                       Json(selector).dump(), Json(text).dump())))
        << "nothing to click at " << selector << " " << text;
  }
  // Waits until the page's root element carries the look, so nothing is measured in the previous
  // one. The name goes between plain quotes in the script and must hold none itself.
  void look(const std::string& which) {
    auto set = program->invoke("app_setting_set_user", {{"name", "appearance"}, {"value", which}});
    ASSERT_TRUE(set) << set.error();
    ASSERT_TRUE(page_until(fmt::format("return document.documentElement.getAttribute('data-look') === '{}';", which)))
        << "the window did not take the " << which << " look";
  }
  // The session's terminal size as its shell reads it, written to a file of its own.
  std::string shell_size(const std::string& session, const std::string& name) {
    // Each reading needs a new name: a file from an earlier one already ends in a newline and
    // would answer at once with the old size.
    fs::path file = work.path() / name;
    auto typed = program->invoke("terminal_input", {{"id", session}, {"text", fmt::format("stty size > '{}'\n", file.string())}});
    EXPECT_TRUE(typed) << typed.error();
    std::string size;
    // The shell creates the file before stty writes to it, so an existing file may still be empty;
    // the newline shows the line is whole. After 20 seconds without one, the caller gets what was
    // read last, or an empty string.
    road::poll_until(20s, [&] {
      std::error_code error;
      if (!fs::exists(file, error)) return false;
      size = bm::testing::read_text(file);
      return size.find('\n') != std::string::npos;
    });
    return size;
  }

  static constexpr const char* kLongFile = "src/components/checkout/payment-providers/InternationalPaymentProviderSelection.tsx";
  bm::testing::ScopedEnv shell{"SHELL", "/bin/sh"};
  // The folder's name is also the text by which the tests find the project in the sidebar, so the
  // two must change together.
  fs::path repo = work.path() / "checkout-shop-international";
  std::string key;
};

// Reads the shell's size in its own tab and again while History shows it. A preview that fitted
// the terminal to its own place would change the second reading.
TEST_F(CenterFlowsWindow, HistoryShowsALiveShellWithoutResizingItsTerminal) {
  add_project();
  ASSERT_FALSE(HasFatalFailure());
  click("[data-testid=\"project-list\"] button", "checkout-shop-international");
  press("ctrl+t");
  ASSERT_TRUE(page_until("return [...document.querySelectorAll('.tab')].some((t) => /^Terminal /.test(t.getAttribute('aria-label'))"
                         " && t.getAttribute('aria-selected') === 'true');"))
      << "Mod+T opened no shell tab" << program->output();
  // The session id is the tab's key without its leading word: "session s-1" gives "s-1". With no
  // selected tab the script returns null, which the next check refuses.
  Json id = page_value("const t = document.querySelector('.tab[aria-selected=\"true\"]');"
                       "return t ? t.dataset.tabKey.replace(/^session /, '') : null;");
  ASSERT_TRUE(id.is_string());
  const std::string session = id.get<std::string>();
  ASSERT_TRUE(page_until("return document.querySelector('.terminal-view')?.getAttribute('data-link') === 'live';"));
  const std::string in_tab = shell_size(session, "size-in-tab");
  // Without this check, two readings that both timed out would be equal at the end and prove
  // nothing.
  ASSERT_FALSE(in_tab.empty()) << "the shell never told its size";

  // History shows the live session beside its list: a preview, at the session's own size.
  click(".side-tree button", "History");
  ASSERT_TRUE(page_until("const v = document.querySelector('.sessions-shown [data-testid=\"terminal-view\"]');"
                         "return !!v && v.getAttribute('data-link') === 'live';"))
      << "History shows no view of the shell";
  EXPECT_EQ(page_value("return document.querySelector('.sessions-shown [data-testid=\"terminal-view\"]')"
                       ".hasAttribute('data-read-only');"),
            Json(true))
      << "History's view of the shell takes input";
  Box shown = box_of(".sessions-shown");
  Box preview = box_of(".sessions-shown [data-testid=\"terminal-view\"]");
  // Right edges are compared with one pixel allowed for rounding: a place ending at 1000 accepts a
  // preview ending at 1001.
  EXPECT_LE(preview.x + preview.width, shown.x + shown.width + 1) << "the preview leaves its place";
  screen();
  EXPECT_EQ(shell_size(session, "size-with-history"), in_tab) << "opening History resized the live shell";
}

// The changes list, the workflow editor and the empty order page are measured in each look; the
// narrow sidebar and the failed clone follow once, after the loop.
TEST_F(CenterFlowsWindow, PaneContentsStayInsideTheirPanesInBothLooks) {
  add_project();
  ASSERT_FALSE(HasFatalFailure());
  auto made = program->invoke("create_workflow", {{"project", key},
                                                  {"name", "Nightly build of every international checkout page"},
                                                  {"steps", Json::array({{{"kind", "shell"}, {"command", "echo built"}}})},
                                                  {"routine", {{"kind", "none"}}}});
  ASSERT_TRUE(made) << made.error();
  click("[data-testid=\"project-list\"] button", "checkout-shop-international");

  // A box inside another, to the pixel.
  auto inside = [&](const std::string& inner, const std::string& outer) {
    // Needs the outer element and at least one inner match; matches without a box on the page are
    // skipped, and the others must lie within the outer box on all four sides, give or take a
    // pixel. A pane from 900 to 1280 accepts a right edge at 1281 and refuses 1282. A missing
    // element gives null, which is not true, so a misspelt selector fails. Doubled braces are
    // fmt's escape for single ones.
    Json r = page_value(fmt::format(
        "const o = document.querySelector({}); const all = [...document.querySelectorAll({})];"
        "if (!o || all.length === 0) return null; const b = o.getBoundingClientRect();"
        "return all.filter((e) => e.getClientRects().length > 0).every((e) => {{ const r = e.getBoundingClientRect();"
        "return r.left >= b.left - 1 && r.right <= b.right + 1 && r.top >= b.top - 1 && r.bottom <= b.bottom + 1; }});",
        Json(outer).dump(), Json(inner).dump()));
    return r == Json(true);
  };

  for (const std::string which : {"light", "dark"}) {
    SCOPED_TRACE(which);
    look(which);
    ASSERT_FALSE(HasFatalFailure());

    // The changes list keeps its rows, their counts and the commit box inside the right pane.
    click("[data-testid=\"right-pane\"] [role=\"tab\"]", "Changes");
    // The two rows are the modified file and the untracked one from prepare.
    ASSERT_TRUE(page_until("return document.querySelectorAll('.changes-row-line').length === 2;")) << program->output();
    EXPECT_TRUE(inside(".changes-row-line", "[data-testid=\"right-pane\"]")) << "a changed file's row leaves the pane";
    EXPECT_TRUE(inside(".changes-counts", "[data-testid=\"right-pane\"]")) << "a file's counts are cut off";
    EXPECT_TRUE(inside(".changes-commit button", "[data-testid=\"right-pane\"]")) << "Commit all is cut off";
    screen();

    // The workflow editor shows its whole name field and its Run button.
    click(".side-tree button", "Nightly build");
    ASSERT_TRUE(page_until("return !!document.querySelector('.wf-detail .wf-name');")) << program->output();
    EXPECT_TRUE(inside(".wf-head .wf-name", ".center-body")) << "the workflow's name is cut";
    EXPECT_TRUE(inside(".wf-head button", ".center-body")) << "a workflow button (Run) is cut off";
    screen();

    // The Zoderiz UD with no orders says so in plain text, with no list number beside it.
    click(".sidebar button", "Zoderiz UD");
    ASSERT_TRUE(page_until("return !!document.querySelector('.hq-empty');")) << program->output();
    // The empty message was waited for first, so zero items is the finished page and not one still
    // loading.
    EXPECT_EQ(page_value("return document.querySelectorAll('.hq-log li').length;"), Json(0));
    screen();
  }

  // A narrow sidebar: names stay on one line, cut with an ellipsis rather than mid-word.
  ASSERT_TRUE(program->reload("localStorage.setItem('columns', JSON.stringify({ sidebar: 190, right: 300, "
                              "sidebarOpen: true, rightOpen: true }));"));
  ASSERT_TRUE(page_until("return !!document.querySelector('[data-testid=\"project-list\"] .side-project');"));
  // Counts the lines each name takes. A range around the text gives rectangles for each line, and
  // those on one line share a top: 40.2 and 40.4 both round to 40 and count once, while 40 and 58
  // count as two lines. Rectangles without width show no text and are left out.
  Json lines = page_value(
      "return [...document.querySelectorAll('.side-project, .side-row-name')].filter((e) => e.getClientRects().length > 0)"
      ".map((e) => { const range = document.createRange(); range.selectNodeContents(e);"
      "const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));"
      "return [e.textContent, tops.size]; });");
  ASSERT_TRUE(lines.is_array() && !lines.empty());
  for (const auto& line : lines) EXPECT_LE(line[1].get<int>(), 1) << line[0] << " breaks over lines";
  EXPECT_TRUE(inside(".side-sort-line > *", ".sidebar")) << "the projects heading's line leaves the sidebar";
  // Nothing in the heading's line is drawn over the word PROJECTS.
  const std::string heading_clear =
      "const h = document.querySelector('.side-sort-line h2'); const range = document.createRange();"
      "range.selectNodeContents(h); const t = range.getBoundingClientRect();"
      "return [...document.querySelectorAll('.side-sort-line > *')].filter((e) => e !== h && e.getClientRects().length > 0)"
      ".every((e) => { const b = e.getBoundingClientRect(); return b.left >= t.right - 1 || b.right <= t.left + 1 ||"
      " b.top >= t.bottom - 1 || b.bottom <= t.top + 1; });";
  // The range measures the heading's words, not the h2 box, which may be wider. Another element is
  // clear if it lies wholly beside, above or below them, less a pixel: with words from 10 to 80, a
  // box starting at 79 passes and one starting at 70 on the same line does not.
  EXPECT_EQ(page_value(heading_clear), Json(true)) << "the projects heading is drawn over";

  // A failed clone's row stands under the PROJECTS heading, not in its line.
  click(".add-project-button");
  click("[role=\"menu\"] [data-kind=\"clone\"]");
  // Calls the prototype's own value setter, because a UI library can put a value property of its
  // own on the input and then miss a plain assignment as a change. The bubbling input event tells
  // the page's handlers.
  ASSERT_TRUE(page_until("const i = document.querySelector('.add-project-sheet input'); if (!i) return false;"
                         "const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;"
                         "set.call(i, 'https://127.0.0.1:9/missing-repository.git');"
                         "i.dispatchEvent(new Event('input', { bubbles: true })); return true;"));
  click(".add-project-sheet button.primary");
  // The row appears only once the clone has been tried and has failed, hence a limit of its own.
  // The address is the machine's loopback, so no outside network is needed.
  ASSERT_TRUE(page_until("return !!document.querySelector('.clone-failed');", 60s)) << program->output();
  // Two answers: the row starts no higher than the heading's bottom, and it stays between the
  // sidebar's left and right edges. Returning both shows which one failed.
  Json placed = page_value(
      "const row = document.querySelector('.clone-failed').getBoundingClientRect();"
      "const head = document.querySelector('.side-sort-line').getBoundingClientRect();"
      "const side = document.querySelector('.sidebar').getBoundingClientRect();"
      "return [row.top >= head.bottom - 1, row.left >= side.left - 1 && row.right <= side.right + 1];");
  EXPECT_EQ(placed, Json::array({true, true})) << "the failed clone's row is not under the heading, inside the sidebar";
  EXPECT_EQ(page_value(heading_clear), Json(true)) << "the failed clone's row is drawn over the projects heading";
  screen();
}

// The mission gets its criteria by command before the loop, so both looks show the same page. The
// tour runs once, afterwards.
TEST_F(CenterFlowsWindow, SettingsFromTheMenuTheToursEndAndAMissionPageInBothLooks) {
  add_project();
  ASSERT_FALSE(HasFatalFailure());
  auto list = program->invoke("start_new_mission", {{"project", key},
                                                    {"goal", "Make the checkout speak every language the shop sells in"},
                                                    {"runNow", false}});
  ASSERT_TRUE(list && list->is_array() && !list->empty()) << (list ? list->dump() : list.error());
  const auto id = list->back().at("id").get<std::int64_t>();
  auto defined = program->invoke("define_mission", {{"project", key}, {"id", id},
      {"criteria", Json::array({Json::array({"Every label comes from the translation table", "true"}),
                                Json::array({"The tests pass", nullptr})})}});
  ASSERT_TRUE(defined) << defined.error();

  for (const std::string which : {"light", "dark"}) {
    SCOPED_TRACE(which);
    look(which);
    ASSERT_FALSE(HasFatalFailure());

    // Settings open from the sidebar's menu.
    click(".sidebar-settings > button");
    click("[role=\"menu\"] [role=\"menuitem\"]", "Settings");
    ASSERT_TRUE(page_until("return document.querySelectorAll('[data-testid=\"settings-screen\"] .settings-rows li').length > 0;"))
        << program->output();
    screen();
    click("[data-testid=\"settings-screen\"] .settings-foot button", "Close");
    ASSERT_TRUE(page_until("return !document.querySelector('[data-testid=\"settings-screen\"]');"));

    // The mission's page: its criteria, its log and the two ways to end it, inside the center.
    click(".side-tree button", "Make the checkout");
    ASSERT_TRUE(page_until("return document.querySelectorAll('.mission-checks .mission-check').length === 2;"))
        << program->output();
    // The list is compared whole, so an extra button or another order fails too.
    EXPECT_EQ(page_value("return [...document.querySelectorAll('.mission-page-actions button')].map((b) => b.textContent);"),
              Json::array({"Finish", "Abort"}));
    // Only left and right edges are compared, so a page taller than the center is no failure.
    Json inside = page_value(
        "const c = document.querySelector('.center-body').getBoundingClientRect();"
        "return [...document.querySelectorAll('.mission-page-actions button, .mission-check')].every((e) => {"
        "const r = e.getBoundingClientRect(); return r.left >= c.left - 1 && r.right <= c.right + 1; });");
    EXPECT_EQ(inside, Json(true)) << "the mission page leaves the center";
    screen();
  }

  // The tour's last step opens the New mission tab of the project, its suggestion filled in.
  auto opened = program->invoke("app_setting_set_user", {{"name", "tour"}, {"value", "open"}});
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(page_until("return !!document.querySelector('[data-testid=\"tour\"]');")) << program->output();
  // Walks the tour while polling: each poll clicks the last footer button and returns false, until
  // that button carries the final step's label. It is left unclicked here, so that the last step
  // can be captured first.
  ASSERT_TRUE(page_until("const b = [...document.querySelectorAll('.ob-foot button')].at(-1); if (!b) return false;"
                         "if (b.textContent === 'Start my first mission') return true; b.click(); return false;"));
  screen();
  click(".ob-foot button", "Start my first mission");
  ASSERT_TRUE(page_until("return document.querySelector('[data-testid=\"center-page\"]')?.getAttribute('data-page') === 'newMission'"
                         " && (document.querySelector('.mission-input textarea')?.value ?? '') !== '';"))
      << "the tour did not end on a filled New mission tab" << program->output();
  EXPECT_EQ(page_value("return localStorage.getItem('project');"), Json(key));
  screen();
}

}  // namespace
}  // namespace bm::app
