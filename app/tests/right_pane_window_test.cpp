// The right pane in the real desktop window under a private X display: the files mode
// marks a real repository's changes, and the Changes mode opens a file's diff in the
// center, whose added lines the screenshot shows in their colour.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

#include "../../core/tests/git/git_fixture.h"
#include "agent/session_host.h"
#include "agent/session_screens.h"
#include "hub/channel_post.h"
#include "hub/hub_folders.h"
#include "hub/mission_save.h"
#include "mission/setup/add_project.h"
#include "mission/setup/onboarding.h"
#include "reliability/reporting.h"
#include "road/desktop_program.h"
#include "road/window_test.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "system/paths.h"

namespace bm::app {
namespace {

using namespace std::chrono_literals;
using road::parse_rgb;
using road::Rgb;


// Each test gets its own fixture object, so its own repository, project and window, and nothing
// carries over between tests. The scripts given to page_until are run again until they return
// true, so a click inside one can happen more than once. Steps that must click only once return
// true straight after the click and leave the waiting to a second page_until.
class RightPaneWindow : public road::WindowTest {
 protected:
  // Wide enough for the window to show all three columns.
  RightPaneWindow() : WindowTest("1600x1000x24", "bm-right-window") {}
  // Leaves exactly two paths that differ from the last commit: cart.js modified and notes.txt
  // untracked. The first test's badges M and U and the pill's count of 2 rest on this, so another
  // file written here changes what it must expect.
  void prepare() override {
    // A committed file with two lines added, and a new file beside it.
    repo.write("cart.js", "const total = 0;\nexport default total;\n");
    // The commit has to come between the two writes of cart.js. Without it the file would be new
    // rather than modified, and there would be no earlier text for a diff.
    repo.commit_all("Add the cart");
    // Both new lines stand between the two committed ones, which stay as they were, so the diff
    // has two added rows and no removed one.
    repo.write("cart.js", "const total = 0;\nconst tax = 2;\nconst fee = 1;\nexport default total;\n");
    repo.write("notes.txt", "remember the tax\n");
    // Registers the repository under the same data folder that the tests later pass to
    // hub_dir_for_project, so page and tests look at one hub.
    auto added = mission::add_project(repo.path().string(), system::data_dir());
    ASSERT_TRUE(added) << added.error();
  }

  // A real worktree of the repository that a running mission works in.
  std::filesystem::path mission_worktree() {
    // This helper returns a value, and gtest's ASSERT macros need a void function, so failures are
    // only recorded with EXPECT. Callers therefore check HasFailure() before they go on.
    std::filesystem::path tree = work.path() / "worktrees" / "SHOP-1";
    // The new branch starts at the commit, so the worktree holds the committed cart.js without the
    // two added lines and has no notes.txt. It has no changes of its own until a test writes one
    // there. The single quotes keep spaces in the paths whole.
    std::string add = fmt::format("git -C '{}' worktree add -q -b SHOP-1 '{}' 2>&1", repo.path().string(), tree.string());
    EXPECT_EQ(std::system(add.c_str()), 0) << add;
    // The record joins the worktree and its branch to mission 1. The scripts look for these values
    // on the page as '#1', 'Add the tax' and 'Changes in SHOP-1', so they have to change together.
    hub::Mission mission;
    mission.id = 1;
    mission.title = "Add the tax";
    mission.status = "running";
    mission.directory = tree.string();
    mission.branch = "SHOP-1";
    auto saved = hub::save_mission(hub::hub_dir_for_project(repo.path(), system::data_dir()), mission);
    EXPECT_TRUE(saved) << saved.error();
    return tree;
  }

  // Clicks the project's row and, in the same pass, asks whether the right pane is there. While it
  // is not, the next pass clicks again, which is harmless for a row that only opens its project.
  // The row's trimmed text has to equal the repository's name exactly.
  bool open_project() {
    return page_until(R"(const b = [...document.querySelectorAll('[data-testid="project-list"] button')]
        .find((e) => e.textContent.trim() === 'checkout-shop');
        if (!b) return false; b.click(); return !!document.querySelector('[data-testid="right-pane-body"]');)");
  }

  // The name is the text the scripts search for in the project list. As a member of the derived
  // class it is built after the WindowTest base and destroyed before it, so the base's constructor
  // and destructor must not need it.
  git::testing::Repo repo{"checkout-shop"};
};

TEST_F(RightPaneWindow, MarksTheTreeAndShowsADiffFromTheChangesMode) {
  // The same click as in open_project(), written out here so that a failure also prints the
  // frame's state, the window's width and the project list.
  ASSERT_TRUE(page_until(R"(const b = [...document.querySelectorAll('[data-testid="project-list"] button')]
      .find((e) => e.textContent.trim() === 'checkout-shop');
      if (!b) return false; b.click(); return !!document.querySelector('[data-testid="right-pane-body"]');)"))
      << page_value(R"(const f = document.querySelector('[data-testid="frame"]');
          return [f && f.dataset.right, f && f.dataset.width, window.innerWidth,
                  document.querySelector('[data-testid="project-list"]')?.innerText];)")
             .dump();

  // Files: the tree marks the changed and the new file, and the pill counts both.
  ASSERT_TRUE(page_until(R"(document.querySelector('.right-pills [data-mode="files"]').click();
      const m = document.querySelector('[data-path="cart.js"] .tree-badge');
      const n = document.querySelector('[data-path="notes.txt"] .tree-badge');
      const c = document.querySelector('.right-pills [data-mode="changes"] .right-pill-badge');
      return !!m && m.textContent === 'M' && !!n && n.textContent === 'U' && !!c && c.textContent === '2';)"))
      << page_value("return document.querySelector('[data-testid=\"right-pane\"]').innerText;").dump();

  // Changes: the row opens the file's diff in the center.
  ASSERT_TRUE(page_until(R"(document.querySelector('.right-pills [data-mode="changes"]').click();
      const row = document.querySelector('.right-pane .changes-open[title="cart.js"]');
      if (!row) return false; row.click(); return true;)"));
  // Waits apart from the click above, so the row is clicked once and the diff gets time to load.
  // The count must be exactly two, one for each line prepare() added.
  ASSERT_TRUE(page_until(R"(return document.querySelectorAll('[data-testid="diff-tab"] .diff-add').length === 2;)"))
      << page_value("return document.querySelector('main.center').innerText;").dump();

  // The added lines are painted over the center in their tint: two rows, most of the
  // center's width each.
  auto under = parse_rgb(page_value("return getComputedStyle(document.querySelector('main.center')).backgroundColor;"));
  // parse_rgb may give nothing when the text is no colour it can read, so the result is checked
  // before it is dereferenced.
  ASSERT_TRUE(under);
  // Mixes 82 % of the background with 18 % of the tint and rounds. A background channel of 20 with
  // a tint of 170 gives 16.4 + 30.6 = 47.
  auto blend = [](int base, int tint) { return int(std::lround(base * 0.82 + tint * 0.18)); };
  // The background is read from the running page, so the theme may vary, but the tint (60, 170,
  // 90) and its share are repeated here and have to match what the page paints. On a background of
  // (20, 20, 20) the expected colour is (27, 47, 33).
  Rgb added{blend(under->r, 60), blend(under->g, 170), blend(under->b, 90)};
  // Only the first added row is measured. The area below doubles it, which takes the second row to
  // be of the same size.
  double width = page_value("return document.querySelector('.diff-add').getBoundingClientRect().width;").get<double>();
  double height = page_value("return document.querySelector('.diff-add').getBoundingClientRect().height;").get<double>();
  // A collapsed row would bring the pixel threshold close to zero and let the check pass with
  // nothing drawn.
  ASSERT_GT(width, 200);
  // Taken only after both rows are in the page. For rows of 600 x 20 the check below wants more
  // than 12000 of their 24000 pixels in the tint.
  std::string shot = screen();
  // Glyphs cover part of each row; the rest of both rows shows the tint.
  EXPECT_GT(pixels_of(shot, added, 3), std::size_t(width * height * 2 * 0.5))
      << "the diff's added lines are not on screen in their colour (" << added.r << "," << added.g << "," << added.b << ")";
}

TEST_F(RightPaneWindow, TheWorktreeOfAnUnmergedMissionShowsItsMissionAboveItsChanges) {
  std::filesystem::path tree = mission_worktree();
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(open_project());
  // The main checkout in front: its changes, and no mission card.
  ASSERT_TRUE(page_until(R"(document.querySelector('.right-pills [data-mode="changes"]').click();
      return !!document.querySelector('[data-testid="right-pane-body"][data-mode="changes"] .changes-open');)"));
  // This is read once and not waited for. It means something only because the wait before it has
  // already seen the changes listed, so the pane is no longer loading.
  EXPECT_EQ(page_value("return !!document.querySelector('[data-testid=\"right-mission\"]');"), Json(false));
  // The baseline for the border's colour: other parts of the window may use the same colour, and
  // only the increase over this shot counts for the card.
  std::string before = screen();
  // Json(...).dump() turns the path into a quoted and escaped string, which is also a valid
  // JavaScript literal, so special characters in the path cannot break the script.
  ASSERT_TRUE(program->reload(fmt::format("localStorage.setItem('worktree', {});", Json(tree.string()).dump())));
  ASSERT_TRUE(page_until(R"(const pill = document.querySelector('.right-pills [data-mode="changes"]');
      if (!pill) return false; pill.click();
      const card = document.querySelector('.right-pane [data-testid="right-mission"]');
      return !!card && card.innerText.includes('#1') && card.innerText.includes('Add the tax');)"))
      << page_value("return document.querySelector('[data-testid=\"right-pane\"]')?.innerText;").dump();

  // The card is drawn: its border in the card's own colour.
  auto border = parse_rgb(page_value(
      "return getComputedStyle(document.querySelector('[data-testid=\"right-mission\"]')).borderTopColor;"));
  ASSERT_TRUE(border);
  Json box = page_value(R"(const r = document.querySelector('[data-testid="right-mission"]').getBoundingClientRect();
      return [r.width, r.height];)");
  // The length of the card's outline, which is about the number of pixels in a border one pixel
  // wide. A card of 300 x 80 gives 760, and the check below wants more than 380 additional pixels
  // of that colour.
  std::size_t perimeter = std::size_t(2 * (box[0].get<double>() + box[1].get<double>()));
  // Keeps the threshold meaningful: for a card without size, a handful of stray pixels would be
  // enough to pass.
  ASSERT_GT(perimeter, 100u);
  std::string shot = screen();
  EXPECT_GT(pixels_of(shot, *border, 3), pixels_of(before, *border, 3) + perimeter / 2) << "the mission card is not drawn";
}

TEST_F(RightPaneWindow, AMissionPageInTheCenterShowsItsCardBesideItsOwnChanges) {
  std::filesystem::path tree = mission_worktree();
  ASSERT_FALSE(HasFailure());
  {
    // Only the worktree has this file, and only the main checkout has a changed cart.js, so these
    // two names tell which of the trees the pane is listing. The temporary stream closes at the
    // end of the statement, so the text is on disk before the project opens.
    std::ofstream(tree / "tax-rate.txt") << "0.2\n";
  }
  ASSERT_TRUE(open_project());
  // Before: a file in the center, whose tab draws nothing in the card's colour.
  ASSERT_TRUE(program->reload("localStorage.setItem('page', 'file'); localStorage.setItem('target', 'notes.txt');"));
  // Without this wait the baseline could be taken of a page still loading, and whatever appeared
  // later would count towards the card.
  ASSERT_TRUE(page_until("return !!document.querySelector('[data-testid=\"file-tab\"]');"));
  std::string before = screen();
  // The target is the mission's id as text, because localStorage holds only strings.
  ASSERT_TRUE(program->reload("localStorage.setItem('page', 'missions'); localStorage.setItem('target', '1');"));
  // The center holds the card; the pane shows the mission's branch and the worktree's own
  // change, not the checkout's, and no second card.
  ASSERT_TRUE(page_until(R"(const card = document.querySelector('main.center [data-testid="mission-page"] [data-testid="right-mission"]');
      const body = document.querySelector('[data-testid="right-pane-body"][data-mode="changes"]');
      return !!card && card.innerText.includes('#1') && card.innerText.includes('Add the tax') && !!body
        && !!body.querySelector('.changes-open[title="tax-rate.txt"]')
        && body.querySelector('[data-testid="right-mission-row"]')?.innerText.includes('Changes in SHOP-1');)"))
      << page_value("return [document.querySelector('main.center')?.innerText, "
                    "document.querySelector('[data-testid=\"right-pane\"]')?.innerText];").dump();
  // The first value rules out a second card in the pane, the second a change of the main checkout.
  // Both are read once, after the wait above has seen the worktree's own change listed.
  EXPECT_EQ(page_value(R"(const body = document.querySelector('[data-testid="right-pane-body"]');
      return [!!body.querySelector('[data-testid="right-mission"]'), !!body.querySelector('.changes-open[title="cart.js"]')];)"),
            Json::array({false, false}));

  // The card is drawn in the center: its border in the card's own colour.
  auto border = parse_rgb(page_value(
      "return getComputedStyle(document.querySelector('[data-testid=\"mission-page\"] [data-testid=\"right-mission\"]')).borderTopColor;"));
  ASSERT_TRUE(border);
  // The third value tells whether the card lies between the left and right edges of the center;
  // its vertical position is not looked at.
  Json box = page_value(R"(const r = document.querySelector('[data-testid="mission-page"] [data-testid="right-mission"]').getBoundingClientRect();
      const c = document.querySelector('main.center').getBoundingClientRect();
      return [r.width, r.height, r.left >= c.left && r.right <= c.right];)");
  EXPECT_EQ(box[2], Json(true)) << "the card is not inside the center";
  std::size_t perimeter = std::size_t(2 * (box[0].get<double>() + box[1].get<double>()));
  ASSERT_GT(perimeter, 100u);
  std::string shot = screen();
  EXPECT_GT(pixels_of(shot, *border, 3), pixels_of(before, *border, 3) + perimeter / 2) << "the mission page is not drawn";
}

TEST_F(RightPaneWindow, TheWorkAreaListsWhatTheDocumentInTheCenterMentionsAndOpensAMission) {
  // Only the saved mission matters here, since the document refers to it by id; the returned path
  // is not needed.
  mission_worktree();
  ASSERT_FALSE(HasFailure());
  std::filesystem::path docs = hub::hub_dir_for_project(repo.path(), system::data_dir()) / "docs";
  std::filesystem::create_directories(docs);
  {
    // The text mentions one mission and one file, in this order. The rows expected below show the
    // mission by its title and the file by the last part of its path.
    std::ofstream(docs / "Release.md") << "# Release\n\nWaits for mission:1 and touches src/cart.js.\n";
  }
  ASSERT_TRUE(open_project());
  // The target is the document's file name without its .md ending, and rightMode asks for the
  // pane's work area.
  ASSERT_TRUE(program->reload("localStorage.setItem('page', 'docs'); localStorage.setItem('target', 'Release'); localStorage.setItem('rightMode', 'work');"));
  // The tab is matched by how its label begins, so text after the word does not matter. Joining
  // the titles checks their number, order and wording at once: a missing, extra or swapped row
  // makes the strings differ.
  ASSERT_TRUE(page_until(R"(const tab = [...document.querySelectorAll('.work-sections [role="tab"]')]
      .find((t) => t.textContent.startsWith('Documents'));
      if (!tab) return false; tab.click();
      const rows = [...document.querySelectorAll('[data-testid="work-context"] .work-title')].map((e) => e.textContent);
      return rows.join('|') === 'Add the tax|cart.js';)"))
      << page_value("return document.querySelector('[data-testid=\"right-pane\"]')?.innerText;").dump();
  // Has to be taken before the click below, while the document is still in the center and no
  // mission card is drawn.
  std::string before = screen();
  // The pane leaves the work area once the mission opens, so the row may be gone on a later pass.
  // The ?. skips the click then, and the conditions are still evaluated.
  ASSERT_TRUE(page_until(R"(// The pane turns to the mission's changes once the page opens.
      document.querySelector('[data-testid="work-context"] [data-kind="mission"]')?.click();
      const card = document.querySelector('main.center [data-testid="mission-page"] [data-testid="right-mission"]');
      return !!card && card.innerText.includes('Add the tax')
        && !!document.querySelector('[data-testid="right-pane-body"][data-mode="changes"]');)"));
  // The mission's page is drawn in the center: its card's border on screen.
  auto border = parse_rgb(page_value(
      "return getComputedStyle(document.querySelector('[data-testid=\"mission-page\"] [data-testid=\"right-mission\"]')).borderTopColor;"));
  ASSERT_TRUE(border);
  Json box = page_value(R"(const r = document.querySelector('[data-testid="mission-page"] [data-testid="right-mission"]').getBoundingClientRect();
      return [r.width, r.height];)");
  std::size_t perimeter = std::size_t(2 * (box[0].get<double>() + box[1].get<double>()));
  std::string shot = screen();
  EXPECT_GT(pixels_of(shot, *border, 3), pixels_of(before, *border, 3) + perimeter / 2) << "the mission page is not drawn";
}

TEST_F(RightPaneWindow, AChannelInTheCenterListsWhatItsMessagesMentionBesideIt) {
  mission_worktree();
  ASSERT_FALSE(HasFailure());
  auto hub = hub::hub_dir_for_project(repo.path(), system::data_dir());
  // The same sentence as in the document test, so the same two rows are expected, this time out of
  // a channel's message. It is posted before the project opens.
  auto posted = hub::post_channel_line(hub, "general", "Ada", "Waits for mission:1 and touches src/cart.js.", {});
  ASSERT_TRUE(posted) << posted.error();
  ASSERT_TRUE(open_project());
  ASSERT_TRUE(program->reload("localStorage.setItem('page', 'channels'); localStorage.setItem('target', 'general'); localStorage.setItem('rightMode', 'work');"));
  // Holds back until the message itself is in the center, and only then looks at the Messages tab,
  // so the rows are compared for a channel that has loaded.
  ASSERT_TRUE(page_until(R"(const page = document.querySelector('main.center [data-testid="channel-page"]');
      if (!page || !page.innerText.includes('touches src/cart.js')) return false;
      const tab = [...document.querySelectorAll('.work-sections [role="tab"]')]
      .find((t) => t.textContent.startsWith('Messages'));
      if (!tab) return false; tab.click();
      const rows = [...document.querySelectorAll('[data-testid="work-context"] .work-title')].map((e) => e.textContent);
      return rows.join('|') === 'Add the tax|cart.js';)"))
      << page_value("return [document.querySelector('main.center')?.innerText, "
                    "document.querySelector('[data-testid=\"right-pane\"]')?.innerText];").dump();
  // The channel's message is drawn in the center: its text in the page's own colour.
  auto ink = parse_rgb(page_value(
      "return getComputedStyle(document.querySelector('[data-testid=\"channel-page\"] .channel-message p')).color;"));
  ASSERT_TRUE(ink);
  // Serves twice: as the shot with the message visible, and further down as the baseline without a
  // mission card.
  std::string channel_shot = screen();
  // Hidden for a moment, the message takes its ink off the screen.
  ASSERT_TRUE(page_until(R"(document.querySelector('[data-testid="channel-page"] .channel-feed').style.visibility = 'hidden';
      return true;)"));
  // visibility keeps the layout in place, so nothing moves and the two shots differ by what the
  // feed draws. Other text in the same ink is in both counts and cancels out.
  std::string without = screen();
  // An empty value removes the inline style, so the feed is visible again under the page's own
  // rules before the test goes on.
  ASSERT_TRUE(page_until(R"(document.querySelector('[data-testid="channel-page"] .channel-feed').style.visibility = '';
      return true;)"));
  // The margin is 40 pixels: with 500 left while the feed is hidden, the visible shot needs more
  // than 540.
  EXPECT_GT(pixels_of(channel_shot, *ink, 3), pixels_of(without, *ink, 3) + 40) << "the channel's message is not on screen";
  ASSERT_TRUE(page_until(R"(document.querySelector('[data-testid="work-context"] [data-kind="mission"]')?.click();
      return !!document.querySelector('main.center [data-testid="mission-page"] [data-testid="right-mission"]');)"));
  std::string mission_shot = screen();
  auto box = page_value(R"(const r = document.querySelector('[data-testid="mission-page"] [data-testid="right-mission"]').getBoundingClientRect();
      return [r.width, r.height];)");
  ASSERT_GT(box[0].get<double>(), 50);
  auto border = parse_rgb(page_value(
      "return getComputedStyle(document.querySelector('[data-testid=\"mission-page\"] [data-testid=\"right-mission\"]')).borderTopColor;"));
  ASSERT_TRUE(border);
  std::size_t perimeter = std::size_t(2 * (box[0].get<double>() + box[1].get<double>()));
  // Compared with the channel's shot, since the channel was what the center showed just before the
  // mission opened.
  EXPECT_GT(pixels_of(mission_shot, *border, 3), pixels_of(channel_shot, *border, 3) + perimeter / 2)
      << "the mission opened from the channel's mentions is not drawn";
}

TEST_F(RightPaneWindow, ANewChannelIsNamedInTheCenterAndThenShown) {
  ASSERT_TRUE(open_project());
  auto hub = hub::hub_dir_for_project(repo.path(), system::data_dir());
  // The target 'new' brings up the form for naming a channel instead of a channel's page.
  ASSERT_TRUE(program->reload("localStorage.setItem('page', 'channels'); localStorage.setItem('target', 'new');"));
  ASSERT_TRUE(page_until(R"(return !!document.querySelector('main.center [data-testid="channel-new"] input');)"))
      << page_value("return document.querySelector('main.center')?.innerText;").dump();
  std::string empty_form = screen();
  // Assigning a field's value from a script fires no event, so the bubbling input event is sent by
  // hand. Calling the prototype's own setter also gets past a setter that a page's framework may
  // have put on the element to track its value.
  ASSERT_TRUE(page_until(R"(const field = document.querySelector('[data-testid="channel-new"] input');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, 'release');
      field.dispatchEvent(new Event('input', { bubbles: true }));
      return true;)"));
  // A disabled button counts as not ready, which gives the page time to take in the name.
  // Returning true right after the click keeps the form from being sent twice.
  ASSERT_TRUE(page_until(R"(const b = document.querySelector('[data-testid="channel-new"] button[type="submit"]');
      if (!b || b.disabled) return false; b.click(); return true;)"));
  ASSERT_TRUE(page_until(R"(const page = document.querySelector('main.center [data-testid="channel-page"]');
      return !!page && page.querySelector('.channel-title')?.textContent === '#release';)"))
      << page_value("return document.querySelector('main.center')?.innerText;").dump();
  // The page's title alone would not show that anything was stored; this looks for the channel's
  // file in the project's hub.
  EXPECT_TRUE(std::filesystem::exists(hub / "channels" / "release.jsonl"));
  // The made channel's title is drawn where the form was: its ink is on screen now.
  auto ink = parse_rgb(page_value(
      "return getComputedStyle(document.querySelector('[data-testid=\"channel-page\"] .channel-title')).color;"));
  ASSERT_TRUE(ink);
  Json box = page_value(R"(const r = document.querySelector('[data-testid="channel-page"] .channel-title').getBoundingClientRect();
      return [r.width, r.height];)");
  ASSERT_GT(box[0].get<double>(), 10);
  std::string shown = screen();
  // The same way of proving ink as with the channel's message: hide only this element, keep the
  // layout, and compare the two counts.
  ASSERT_TRUE(page_until(R"(document.querySelector('[data-testid="channel-page"] .channel-title').style.visibility = 'hidden';
      return true;)"));
  std::string without = screen();
  EXPECT_GT(pixels_of(shown, *ink, 3), pixels_of(without, *ink, 3) + 20) << "the new channel's title is not on screen";
  // Compares the whole shots, so any difference is enough. The ink count above is what ties the
  // change to the title.
  EXPECT_NE(shown, empty_form);
}

TEST_F(RightPaneWindow, TheScreensModeShowsASessionsQuestionAndTypesTheAnswerPicked) {
  // A real terminal host in the project, whose program asks and prints the key it reads.
  const std::string id = "window-ask-1";
  // The session's folder is laid out by hand under the data folder. The same id is used at the end
  // to read the session's screen.
  std::filesystem::path folder = system::data_dir() / "sessions" / id;
  // Creates the missing parents too. It has to come first, because an output stream does not
  // create folders and would fail without a sound.
  std::filesystem::create_directories(folder / "ipc");
  std::ofstream(folder / "size") << "80 24\n";
  // The project path is the repository's, which ties the session to the project opened below. Each
  // of these temporary streams closes at its semicolon, so the files are complete before the host
  // starts.
  std::ofstream(folder / "meta.json") << Json{{"project", repo.path().string()}, {"author", "Claude Ada"}, {"started", 1.0}}.dump();
  // The shell prints the question and puts the terminal in raw mode without echo, so dd gets a
  // single key without Enter and the key itself is not shown. After stty sane it prints the key,
  // such as got:2, and the sleep keeps the program alive while its screen is read. The size is the
  // one written to the size file, 80 by 24.
  auto spawned = agent::spawn_session_host(bm::testing::built_program("brindlemor-zor"), folder / "sock", repo.path(), 80,
                                           24,
                                           {"sh", "-c",
                                            "printf 'Pick a fruit:\\n1. Apple\\n2. Pear\\n'; stty raw -echo; "
                                            "k=$(dd bs=1 count=1 2>/dev/null); stty sane; echo \"got:$k\"; sleep 60"},
                                           {});
  ASSERT_TRUE(spawned) << spawned.error();
  std::ofstream(folder / "ipc" / "activity") << "asking";
  // Ends the host however the test is left, also when an ASSERT returns early. The pid is read
  // only in the destructor, and without a readable pid nothing is killed. As a local it goes
  // before the fixture, so the host is stopped before the repository it runs in is removed.
  struct Stop {
    std::filesystem::path pid_file;
    ~Stop() {
      std::ifstream in(pid_file);
      pid_t pid = 0;
      if (in >> pid && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } stop{folder / "host.pid"};

  ASSERT_TRUE(open_project());
  // Starts from the files mode, so that the baseline is taken with no question card on screen.
  ASSERT_TRUE(program->reload("localStorage.setItem('rightMode', 'files');"));
  ASSERT_TRUE(page_until("return !!document.querySelector('[data-testid=\"right-pane-body\"][data-mode=\"files\"]');"));
  std::string before = screen();
  ASSERT_TRUE(page_until(R"(document.querySelector('.right-pills [data-mode="screens"]').click();
      const card = document.querySelector('[data-testid="question-card"]');
      return !!card && card.innerText.includes('Pick a fruit:') && card.innerText.includes('Pear');)",
                         std::chrono::seconds(60)))
      << page_value("return document.querySelector('[data-testid=\"right-pane\"]')?.innerText;").dump();
  // The number in the title stands for the one session that is asking.
  EXPECT_EQ(page_value("return document.querySelector('.right-pills [data-mode=\"screens\"]').title;"), Json("Screens (1)"));
  // No agent has opened Chrome: the browser panel waits for one.
  ASSERT_TRUE(page_until(R"(return document.querySelector('[data-testid="chrome-panel"]')?.innerText
      .includes('When an agent opens Chrome, it shows here live.');)"));

  // The card is drawn: its border in its own colour.
  Json box = page_value(R"(const r = document.querySelector('[data-testid="question-card"]').getBoundingClientRect();
      return [r.width, r.height];)");
  std::size_t perimeter = std::size_t(2 * (box[0].get<double>() + box[1].get<double>()));
  ASSERT_GT(perimeter, 100u);
  // Written out here, (201, 138, 43), and not read from the page as the other borders are, so a
  // new border colour for the card has to be entered here as well.
  Rgb amber{0xc9, 0x8a, 0x2b};
  std::string shot = screen();
  EXPECT_GT(pixels_of(shot, amber, 3), pixels_of(before, amber, 3) + perimeter / 2) << "the question card is not drawn";

  // The button's text is the bare choice, without the "2." that the program printed before it.
  ASSERT_TRUE(page_until(R"(const b = [...document.querySelectorAll('[data-testid="question-card"] button')]
      .find((e) => e.textContent === 'Pear');
      if (!b) return false; b.click(); return true;)"));
  // This shows only that the page took the answer. Whether the key reached the program is what the
  // loop below finds out.
  ASSERT_TRUE(page_until(R"(return document.querySelector('[data-testid="question-card"]')?.innerText.includes('Answered: Pear');)"))
      << page_value("return document.querySelector('[data-testid=\"right-pane\"]')?.innerText;").dump();
  bool typed = false;
  for (auto deadline = std::chrono::steady_clock::now() + 20s; !typed && std::chrono::steady_clock::now() < deadline;) {
    std::string text;
    // A screen that cannot be read yet becomes an empty list and counts as not typed, so the loop
    // tries again until its 20 seconds are over.
    for (const auto& line : agent::session_screen_lines(system::data_dir(), id, 24).value_or(std::vector<std::string>{}))
      text += line + "\n";
    // Pear is the second choice, so the key is 2. The search is for got:2, because the question's
    // own line "2. Pear" already holds a 2.
    typed = text.find("got:2") != std::string::npos;
    if (!typed) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(typed) << "the program did not get the answer";
  agent::forget_session_screen(id);
}

}  // namespace
}  // namespace bm::app
