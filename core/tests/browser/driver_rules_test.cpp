// The Chrome driver's rules that need no display: closing answers, the background close
// queue and the previous run's list, the reaper's choice, coordinates and modifiers,
// tab lists and Chrome's last-used profile.
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <future>
#include <thread>

#include "browser/chrome_driver.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/posix.h"
#include "system/threads.h"

namespace bm::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds a record that is fresh, so not idle, and has no caller process. The pid follows from the
// id: window 5 has pid 105, which the queue_window_close calls below repeat.
AgentWindow window(std::uint32_t id, std::string agent) {
  AgentWindow record;
  record.id = id;
  record.agent = std::move(agent);
  record.url = "https://example.org/";
  record.pid = 100 + id;
  record.last_activity = std::chrono::steady_clock::now();
  return record;
}

// No X server: every close request fails, and no Chrome window is listed.
struct NoDisplay {
  testing::ScopedEnv display{"DISPLAY", nullptr};
  // Declared before home_env, which takes its path, so anything looked up through HOME lands in a
  // temporary folder.
  testing::TempDir home{"bm-driver-home"};
  testing::ScopedEnv home_env{"HOME", home.path().c_str()};
};

// A process id that is certainly gone: a child that ended and was waited for.
std::uint32_t dead_pid() {
  pid_t child = ::fork();
  // _exit skips the exit handlers and stream flushing that the child inherited from the test
  // process.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // The child has been reaped, so it is not left as a zombie, which would still answer to its pid.
  return static_cast<std::uint32_t>(child);
}

// Returns the whole file, or an empty string if it cannot be opened.
std::string read(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BrowserClose, AnswersWhatIsAlreadyGoneAsDoneAndGuardsOtherCallersWindows) {
  NoDisplay no_display;
  auto driver = new_chrome_driver(std::nullopt);
  const struct {
    const char* arguments;
    const char* caller;
    std::string answer;
  } cases[] = {
      {"{}", "agent-1", "no agent Chrome window is open; nothing to close"},
      {R"({"window":77})", "agent-1", "window 77 was already closed; nothing to do"},
      {R"({"tab":78})", nullptr, "window 78 was already closed; nothing to do"},
  };
  // A null caller has to become nullopt here, since a string_view must not be built from a null
  // pointer.
  for (const auto& c : cases) {
    auto out = browser_close(*driver, Json::parse(c.arguments), c.caller ? std::optional<std::string_view>(c.caller)
                                                                           : std::nullopt);
    ASSERT_TRUE(out) << c.arguments << ": " << out.error();
    EXPECT_EQ(out->text, c.answer) << c.arguments;
  }
  register_agent_window(*driver, window(5, "agent-2"));
  // Ownership is settled before any close is tried, so the other caller's window stays registered.
  auto other = browser_close(*driver, Json::parse(R"({"window":5})"), "agent-1");
  EXPECT_EQ(other.error(), "window 5 belongs to another caller");
  EXPECT_EQ(agent_window_ids(*driver), std::set<std::uint32_t>{5});

  // The close request cannot go out: the window stays registered and is closed in the
  // background, once.
  auto failed = browser_close(*driver, Json::parse(R"({"window":5})"), "agent-2");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().ends_with("; Brindlemor keeps closing it in the background, nothing more to do"))
      << failed.error();
  EXPECT_EQ(agent_window_ids(*driver), std::set<std::uint32_t>{5});
  // The failed close has already queued window 5; queuing the same pid and window again must not
  // add a second entry.
  queue_window_close(*driver, 105, 5, "agent-2", 30);
  ASSERT_EQ(driver->pending_closes.size(), 1u) << "one entry per window";
  EXPECT_EQ(driver->pending_closes[0].caller, "agent-2");

  // Not due yet: nothing is tried. Forced: the window is not listed any more, so the
  // entry goes and the window is forgotten, not counted as closed.
  EXPECT_EQ(retry_pending_closes(*driver, std::chrono::steady_clock::now(), false), 0u);
  EXPECT_EQ(driver->pending_closes.size(), 1u);
  EXPECT_EQ(retry_pending_closes(*driver, std::chrono::steady_clock::now(), true), 0u);
  EXPECT_TRUE(driver->pending_closes.empty());
  EXPECT_TRUE(agent_window_ids(*driver).empty());

  // Six hours later an entry is dropped without a last try.
  queue_window_close(*driver, 1, 9, "agent-3", 30);
  // 21601 seconds is one past 6 x 3600 = 21600. The 30 second delay is long over as well, so the
  // entry goes because of its age and not because it was tried.
  EXPECT_EQ(retry_pending_closes(*driver, std::chrono::steady_clock::now() + 21601s, false), 0u);
  EXPECT_TRUE(driver->pending_closes.empty());
}

TEST(AgentWindowReaper, ClosesWindowsOfEndedCallersAndIdleOnesButKeepsHandoffsAndTheUsers) {
  NoDisplay no_display;
  auto driver = new_chrome_driver(std::nullopt);
  // The idle times below are set against this limit: 301 seconds is just over it and 3000 is ten
  // times as long.
  driver->idle_limit = 300s;
  const auto now = std::chrono::steady_clock::now();
  auto orphan = window(1, "gone");
  orphan.caller_pid = dead_pid();
  auto alive = window(2, "alive");
  // This test's own pid is sure to be alive, so the window has a running caller.
  alive.caller_pid = static_cast<std::uint32_t>(::getpid());
  // Without a caller pid there is no sign that the caller has ended, so a recently used window
  // stays.
  auto unknown_pid = window(3, "no-pid");
  auto idle = window(4, "idle");
  idle.last_activity = now - 301s;
  auto handed = window(5, "handed");
  handed.last_activity = now - 3000s;
  // A window handed to the user is kept however long it has been idle, since the agent is waiting
  // for the user.
  handed.handoff = WindowHandoff{"sign in", 1, true};
  // The agent name "user" exempts the window from the idle limit.
  auto users = window(6, "user");
  users.last_activity = now - 3000s;
  for (auto* record : {&orphan, &alive, &unknown_pid, &idle, &handed, &users}) register_agent_window(*driver, *record);

  // Without an X server the closes fail, so nothing counts as closed; the windows
  // leave the registry and wait in the background queue.
  EXPECT_EQ(reap_orphan_and_idle_windows(*driver), 0u);
  EXPECT_EQ(agent_window_ids(*driver), (std::set<std::uint32_t>{2, 3, 5, 6}));
  std::set<std::uint32_t> queued;
  for (const auto& pending : driver->pending_closes) queued.insert(pending.window);
  EXPECT_EQ(queued, (std::set<std::uint32_t>{1, 4}));
}

TEST(UpkeepWorker, SleepsWithoutBackgroundWorkAndRetriesAQueuedCloseOnceWoken) {
  NoDisplay no_display;
  auto driver = new_chrome_driver(std::nullopt);
  register_agent_window(*driver, window(6, "a"));
  // The worker is detached and never joined here, so the lambda keeps its own copy of the driver
  // handle instead of a reference to this local.
  auto started = system::spawn_detached("upkeep-test", 0, [driver] { run_upkeep_worker(driver); });
  ASSERT_TRUE(started) << started.error();
  // Nothing queued: the worker leaves the window alone.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(agent_window_ids(*driver), std::set<std::uint32_t>{6});
  // A close due at once wakes it; the window is not listed by any X server, so the
  // entry goes and the window is forgotten.
  queue_window_close(*driver, 106, 6, "a", 0);
  // The wake-up time depends on the machine's load, so the result is polled for; the deadline
  // turns a worker that never wakes into a failure instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!agent_window_ids(*driver).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(agent_window_ids(*driver).empty());
  // The worker may still be running, so the queue is read under the registry lock.
  std::lock_guard lock(driver->registry);
  EXPECT_TRUE(driver->pending_closes.empty());
}

TEST(PersistedAgentWindows, APreviousRunsListKeepsOnlyOtherLiveRunsEntries) {
  NoDisplay no_display;
  testing::TempDir dir{"bm-persisted"};
  const fs::path file = dir / "agent-windows.json";
  EXPECT_EQ(reap_persisted_orphans(std::nullopt), 0u);
  EXPECT_EQ(reap_persisted_orphans(file), 0u) << "a missing list";
  std::ofstream(file) << "not json";
  EXPECT_EQ(reap_persisted_orphans(file), 0u);
  EXPECT_EQ(read(file), "not json") << "a malformed list stays untouched";

  // The parent process stands for another run that is still alive: its pid is valid and is not
  // this test's own.
  const auto live_other = static_cast<std::uint32_t>(::getppid());
  const auto gone = dead_pid();
  // The last field decides what stays. Entry 12 names a live process there and is kept; 11 and 13
  // name the ended child, and 14 has 0, so these three are dropped.
  std::vector<PersistedAgentWindow> list = {
      {11, static_cast<std::int32_t>(::getpid()), "user", gone},
      {12, 300, "a", live_other},
      {13, static_cast<std::int32_t>(::getpid()), "b", gone},
      {14, -1, "c", 0},
  };
  std::ofstream(file, std::ios::trunc) << encode_agent_windows(list);
  EXPECT_EQ(reap_persisted_orphans(file), 0u) << "no X server: no close request goes out";
  EXPECT_EQ(read(file), encode_agent_windows({list[1]}));

  // Both entries have no live run behind them; the file is then removed, not rewritten as an empty
  // list.
  std::ofstream(file, std::ios::trunc) << encode_agent_windows({list[0], list[3]});
  EXPECT_EQ(reap_persisted_orphans(file), 0u);
  EXPECT_FALSE(fs::exists(file)) << "nothing kept: the list goes";
}

TEST(ClickCoordinates, MapScreenshotPixelsToTheWindowAndGuardTheToolbar) {
  NoDisplay no_display;
  auto driver = new_chrome_driver(std::nullopt);
  auto record = window(3, "a");
  // The window is larger than its capture by 1440 / 1280 = 900 / 800 = 1.125, so the point (640,
  // 400) becomes (720, 450).
  record.width = 1440;
  record.height = 900;
  record.shot_width = 1280;
  record.shot_height = 800;
  register_agent_window(*driver, record);
  auto point = map_to_window(*driver, 3, 640, 400);
  ASSERT_TRUE(point);
  EXPECT_EQ(*point, std::make_pair(720.0, 450.0));
  // 2000 x 1.125 = 2250 lies outside the window and is clamped to its width of 1440, while y
  // becomes 11.25, which falls in the toolbar region.
  point = map_to_window(*driver, 3, 2000, 10);
  ASSERT_TRUE(point);
  EXPECT_EQ(point->first, 1440.0);
  EXPECT_EQ(check_toolbar_region(*driver, 3, point->second).error(),
            "blocked pointer action in browser toolbar/address bar region; target the web viewport instead");
  EXPECT_TRUE(check_toolbar_region(*driver, 3, 96));
  EXPECT_EQ(map_to_window(*driver, 4, 1, 1).error(), "window 4 not found");
  EXPECT_TRUE(check_toolbar_region(*driver, 4, 0)) << "an unregistered window passes";

  // No capture size is set, so there is nothing to scale by.
  auto fresh = window(8, "a");
  fresh.width = 800;
  fresh.height = 150;
  register_agent_window(*driver, fresh);
  point = map_to_window(*driver, 8, 30, 20);
  ASSERT_TRUE(point);
  EXPECT_EQ(*point, std::make_pair(30.0, 20.0)) << "before any capture, window pixels";
  EXPECT_TRUE(check_toolbar_region(*driver, 8, 20)) << "a window under 200 pixels takes any y";
}

TEST(ClickModifiers, AreReadInEveryFormAndRefusedOffMacOS) {
  // Names are trimmed and lower-cased, a string is split at "+", and blank names are skipped.
  // Aliases are mapped before duplicates are dropped, so "Control" and "ctrl" give a single ctrl.
  const struct {
    const char* arguments;
    std::string answer;
  } cases[] = {
      {"{}", ""},
      {R"({"modifiers":null})", ""},
      {R"({"modifiers":["", "  "]})", ""},
      {R"({"modifiers":"Shift + cmd"})", "shift,cmd"},
      {R"({"modifiers":["Control","ctrl","Option","WIN"]})", "ctrl,alt,cmd"},
      {R"({"modifiers":"shift+mod5"})", "unknown click modifier: mod5 (shift, ctrl, alt or cmd)"},
      {R"({"modifiers":[1]})", "click modifiers must be strings"},
      {R"({"modifiers":{"shift":true}})", "click modifiers must be a list such as [\"shift\"]"},
  };
  for (const auto& c : cases) {
    auto names = parse_click_modifiers(Json::parse(c.arguments));
    // Holds either the error or the names joined by commas, so one column of the table covers both
    // outcomes.
    std::string got;
    if (!names) {
      got = names.error();
    } else {
      for (const auto& name : *names) got += (got.empty() ? "" : ",") + name;
    }
    EXPECT_EQ(got, c.answer) << c.arguments;
  }
  NoDisplay no_display;
  auto driver = new_chrome_driver(std::nullopt);
  register_agent_window(*driver, window(3, "a"));
  // The window is registered but no X server shows it. Getting these messages instead of one about
  // a closed window means that the arguments are judged first.
  const struct {
    const char* arguments;
    std::string error;
  } refusals[] = {
      {R"({"x":1})", "Use coordinates now: call browser_screenshot, then x,y"},
      {R"({"x":1,"y":2,"count":0})", "browser_click count must be between 1 and 3"},
      {R"({"x":1,"y":2,"count":4})", "browser_click count must be between 1 and 3"},
      {R"({"x":1,"y":2,"modifiers":"shift"})",
       "click modifiers (Shift/Cmd/Ctrl/Alt-click) work only in macOS agent Chrome windows for now; select with the "
       "keyboard instead (Shift+Arrow, Space)"},
      {R"({"x":1,"y":2,"payment_final":true})",
       "Final payment confirmation must be completed by the user: use a `handoff` step instead."},
  };
  for (const auto& c : refusals) EXPECT_EQ(browser_click(*driver, Json::parse(c.arguments), "a").error(), c.error);
}

TEST(HandoffToUser, EndsWhenTheUserIsDoneTheWindowGoesOrTheTimeRunsOut) {
  NoDisplay no_display;
  auto driver = new_chrome_driver(std::nullopt);
  std::vector<std::string> told;
  // Records "id:reason" when a hand-off starts and "id:end" when it is over; an empty handoff
  // marks the end.
  set_handoff_listener(*driver, [&](std::uint32_t id, auto handoff) {
    told.push_back(fmt::format("{}:{}", id, handoff ? handoff->first : std::string("end")));
  });
  EXPECT_EQ(handoff_to_user(*driver, 3, "pay").error(), "window 3 not found");
  register_agent_window(*driver, window(3, "a"));
  // With no time to wait the call returns at once with false, which means the user did not finish.
  // The listener is still told of both the start and the end.
  driver->handoff_timeout = 0s;
  EXPECT_EQ(handoff_to_user(*driver, 3, "pay"), false);
  EXPECT_EQ(list_agent_windows(*driver)[0].action, "Timed out (waiting)");
  EXPECT_EQ(told, (std::vector<std::string>{"3:pay", "3:end"}));

  driver->handoff_timeout = 600s;
  // handoff_to_user blocks until the hand-off ends, so it runs on a second thread while this one
  // plays the user.
  auto waiting = std::async(std::launch::async, [&] { return handoff_to_user(*driver, 3, "sign in"); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The hand-off must be visible before it is marked done; otherwise there would be nothing to
  // finish yet.
  while (!list_agent_windows(*driver)[0].handoff && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(list_agent_windows(*driver)[0].action, "Waiting for user: sign in");
  ASSERT_TRUE(mark_handoff_done(*driver, 3));
  EXPECT_EQ(waiting.get(), true);
  EXPECT_EQ(list_agent_windows(*driver)[0].action, "Resumed");
  // waiting.get() has returned by now, so the other thread is finished with the window when the
  // map is read directly.
  EXPECT_FALSE(driver->windows[3].handoff);

  // Closing the window during a hand-off ends the wait as completed.
  auto closing = std::async(std::launch::async, [&] { return handoff_to_user(*driver, 3, "again"); });
  // The close must come while the second hand-off is pending, so the test waits for it to show;
  // the deadline is still the one set for the first.
  while (!list_agent_windows(*driver)[0].handoff && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  (void)close_agent_window(*driver, 3, true);
  // The close's own answer is ignored, since without an X server the request cannot succeed; what
  // counts is that the waiting call returns.
  EXPECT_EQ(closing.get(), true);
}

TEST(PanelInput, ReadsTheTaggedRecordsAndGivesTheUserPriority) {
  // A record is refused with the name of the field it lacks: the drag has x1, y1 and x2, so y2 is
  // reported.
  const struct {
    const char* record;
    std::string error;
  } bad[] = {
      {R"({"type":"click","x":1})", "panel input click requires `y`"},
      {R"({"type":"drag","x1":1,"y1":1,"x2":2})", "panel input drag requires `y2`"},
      {R"({"type":"key"})", "panel input key requires `key`"},
      {R"({"type":"wave"})", "unknown panel input: wave"},
  };
  for (const auto& c : bad) EXPECT_EQ(parse_panel_input(Json::parse(c.record)).error(), c.error) << c.record;
  auto scroll = parse_panel_input(Json::parse(R"({"type":"scroll","x":5,"y":6,"dx":-3,"dy":120})"));
  ASSERT_TRUE(scroll);
  EXPECT_EQ(scroll->kind, PanelInput::Kind::scroll);
  // Positions are doubles while scroll amounts are whole numbers that may be negative.
  EXPECT_EQ((std::tuple{scroll->x, scroll->y, scroll->dx, scroll->dy}), (std::tuple{5.0, 6.0, -3, 120}));

  NoDisplay no_display;
  auto driver = new_chrome_driver(std::nullopt);
  auto click = parse_panel_input(Json::parse(R"({"type":"click","x":5,"y":6})"));
  ASSERT_TRUE(click);
  // An id that was never registered is "not found", unlike a registered window that has gone from
  // the screen, which is reported as closed by the user.
  EXPECT_EQ(panel_input(*driver, 3, *click).error(), "window 3 not found");
  register_agent_window(*driver, window(3, "a"));
  // No X server shows the window: the input finds it gone and forgets it.
  EXPECT_EQ(panel_input(*driver, 3, *click).error(), "window closed by user");
  EXPECT_TRUE(agent_window_ids(*driver).empty());
}

TEST(TabList, NamesEachTabWithItsMarkerAndAddress) {
  // The second tab has neither title nor address: it shows a placeholder and no dash. In the
  // third, the line break becomes a blank, so a title cannot start a new line in the list.
  std::vector<TabInfo> tabs = {{"Example Domain", "https://example.com/", 1, true},
                               {"", "", 2, false},
                               {"line\nbreak", "https://x.org/", 3, false}};
  EXPECT_EQ(format_tab_list(12, tabs),
            "window: 12\ntabs: 3\n1. [active] Example Domain \u2014 https://example.com/\n2. (untitled)\n"
            "3. line break \u2014 https://x.org/");
}

TEST(BrowserTyping, ChecksItsTextBeforeAnythingIsTyped) {
  NoDisplay no_display;
  auto driver = new_chrome_driver(std::nullopt);
  register_agent_window(*driver, window(3, "a"));
  std::string korean;
  // One character over the limit of 16384. Each syllable takes 3 bytes in UTF-8, so cutting 3
  // bytes further down removes exactly one, and the remaining 49152 bytes show that characters are
  // counted.
  for (int i = 0; i < 16385; ++i) korean += "한";
  // A text of the wrong type gets the same answer as a missing one.
  EXPECT_EQ(browser_type(*driver, Json{{"text", 5}}, "a").error(), "browser_type requires `text`");
  EXPECT_EQ(browser_type(*driver, Json{{"text", korean}}, "a").error(),
            "browser_type text exceeds 16384 character limit");
  // Within the limit the next step is the window itself, which no X server shows.
  korean.resize(korean.size() - 3);
  EXPECT_EQ(browser_type(*driver, Json{{"text", korean}}, "a").error(), "window closed by user");
  EXPECT_TRUE(agent_window_ids(*driver).empty()) << "a window that is gone is forgotten";
}

TEST(ChromeLastUsedRestore, RewritesOnlyTheLastUsedProfileInPlace) {
  testing::TempDir dir{"bm-local-state"};
  const fs::path file = dir / "Local State";
  // Truncates and rewrites the file; the temporary stream closes with the statement, so the next
  // call sees the full text.
  auto write = [&](std::string_view text) { std::ofstream(file, std::ios::trunc) << text; };
  EXPECT_EQ(restore_chrome_last_used(dir.path(), "Default"), false) << "no Local State";

  // The keys are deliberately not in alphabetical order: the rewrite must keep their order and the
  // other values, though the blank inside the array goes as the JSON is written out again.
  write(R"({"b":1,"profile":{"info_cache":{},"last_used":"Profile 2","z":[1, 2]},"a":true})");
  // A malformed profile name gives false, meaning nothing was changed, and not an error.
  for (const char* bad : {"../x", "Profile x", "Profile 1\n"}) {
    EXPECT_EQ(restore_chrome_last_used(dir.path(), bad), false) << bad;
  }
  EXPECT_EQ(restore_chrome_last_used(dir.path(), "Profile 1"), true);
  EXPECT_EQ(read(file), R"({"b":1,"profile":{"info_cache":{},"last_used":"Profile 1","z":[1,2]},"a":true})");
  struct stat before{};
  ::stat(file.c_str(), &before);
  // The pause makes sure that a needless rewrite would show up as a different modification time.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(restore_chrome_last_used(dir.path(), "Profile 1"), false) << "already the value";
  struct stat after{};
  ::stat(file.c_str(), &after);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  write(R"({"x":1})");
  // A missing profile object is not an error: it is created and added after the existing keys.
  EXPECT_EQ(restore_chrome_last_used(dir.path(), "Default"), true);
  EXPECT_EQ(read(file), R"({"x":1,"profile":{"last_used":"Default"}})");

  // Valid JSON of the wrong shape is an error, unlike a missing key, because replacing the value
  // would destroy what is there.
  const struct {
    const char* text;
    std::string error;
  } failures[] = {
      {R"({"profile":"Default2"})", "Chrome Local State 'profile' is not a JSON object"},
      {R"([1,2])", "Chrome Local State root is not a JSON object"},
  };
  for (const auto& c : failures) {
    write(c.text);
    EXPECT_EQ(restore_chrome_last_used(dir.path(), "Default").error(), c.error);
    EXPECT_EQ(read(file), c.text) << "left as it was";
  }
  write("{oops");
  auto broken = restore_chrome_last_used(dir.path(), "Default");
  ASSERT_FALSE(broken);
  // The rest of the message comes from the JSON parser, so just the fixed prefix is compared.
  EXPECT_TRUE(broken.error().starts_with("failed to parse Chrome Local State JSON: ")) << broken.error();
  // Root can read a file whatever its permission bits say, so this case works just for an ordinary
  // user.
  if (::geteuid() != 0) {
    fs::permissions(file, fs::perms::none);
    auto unreadable = restore_chrome_last_used(dir.path(), "Default");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), "failed to read Chrome Local State: Permission denied");
  }
  std::size_t left = 0;
  // Adds one for each entry other than Local State itself, so leftovers from the failed calls
  // above are caught as well as those from the successful ones.
  for (const auto& entry : fs::directory_iterator(dir.path())) left += entry.path().filename() != "Local State";
  EXPECT_EQ(left, 0u) << "no temporary file stays";
}

}  // namespace
}  // namespace bm::browser
