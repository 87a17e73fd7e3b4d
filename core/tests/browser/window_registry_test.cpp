#include "browser/window_registry.h"

#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "browser/browser_dispatch.h"
#include "browser/display_gate.h"
#include "browser/target_window.h"
#include "browser/window_slots.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/posix.h"

namespace bm::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

AgentWindow window(std::uint32_t id, std::string agent, std::string url = "https://example.org/") {
  AgentWindow record;
  record.id = id;
  record.agent = std::move(agent);
  record.url = std::move(url);
  record.pid = 100 + id;
  record.slot = 0;
  return record;
}

Json args(const char* text) { return Json::parse(text); }

std::string id_or_error(ChromeDriver& driver, const char* arguments, std::optional<std::string_view> caller) {
  auto id = resolve_target_window(driver, args(arguments), caller);
  return id ? std::to_string(*id) : id.error();
}

TEST(AgentWindowTarget, PicksTheWindowByTheOneRuleWithTheOwnerGuard) {
  auto driver = new_chrome_driver(std::nullopt);
  EXPECT_EQ(id_or_error(*driver, "{}", std::nullopt), kNoWindowOpen);
  register_agent_window(*driver, window(7, "A"));
  register_agent_window(*driver, window(9, "B"));
  register_agent_window(*driver, window(11, "A"));
  const struct {
    const char* arguments;
    std::optional<std::string_view> caller;
    std::string answer;
  } cases[] = {
      {"{}", std::nullopt, "11"},
      {"{}", " user ", "11"},
      {"{}", "", "11"},
      {"{}", "A", "11"},
      {"{}", "B", "9"},
      {"{}", "C", std::string(kNoWindowOpen)},
      {R"({"window":9})", "A", "window 9 belongs to another caller"},
      {R"({"window":9})", std::nullopt, "9"},
      {R"({"window":9})", "B", "9"},
      {R"({"window":12})", std::nullopt, "window 12 is not open"},
      {R"({"tab":7})", "A", "7"},
      {R"({"window":"abc","tab":7})", std::nullopt, "11"},
      {R"({"window":9.5})", std::nullopt, "11"},
      {R"({"window":-1})", "B", "9"},
      {R"({"window":4294967305})", std::nullopt, "9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(id_or_error(*driver, c.arguments, c.caller), c.answer) << c.arguments << " by " << c.caller.value_or("-");

  // Closing the last used window moves "last used" to the newest remaining one.
  forget_window(*driver, 11);
  EXPECT_EQ(id_or_error(*driver, "{}", std::nullopt), "9");
  EXPECT_EQ(id_or_error(*driver, "{}", "A"), "7");

  // A resolved window counts as used now.
  {
    std::lock_guard lock(driver->registry);
    driver->windows[7].last_activity = {};
  }
  ASSERT_EQ(id_or_error(*driver, R"({"window":7})", "A"), "7");
  std::lock_guard lock(driver->registry);
  EXPECT_GT(driver->windows[7].last_activity, std::chrono::steady_clock::now() - 60s);
}

TEST(AgentWindowTarget, RefusesRestrictedPagesTextTargetsAndFinalPayments) {
  auto driver = new_chrome_driver(std::nullopt);
  register_agent_window(*driver, window(3, "A", "  Chrome://settings"));
  register_agent_window(*driver, window(4, "A", "https://example.org/"));
  EXPECT_EQ(check_window_url_allowed(*driver, 3).error(), "blocked access to restricted browser URL scheme");
  EXPECT_TRUE(check_window_url_allowed(*driver, 4));
  EXPECT_TRUE(check_window_url_allowed(*driver, 99));

  const struct {
    const char* step;
    std::string text;  // empty: passes
    std::string payment;
  } cases[] = {
      {R"({"text":"Sign in","x":10,"y":20})", "", ""},
      {R"({"text":"Sign in"})", std::string(kUseCoordinates), ""},
      {R"({"text":"Sign in","x1":1,"y1":2})", "", ""},
      {R"({"selector":"#buy"})", std::string(kUseCoordinates), ""},
      {R"({"target":null})", "", ""},
      {R"({"target":"the blue button","x":1,"y":2})", "", ""},
      {R"({"label":"PAY NOW","x":1,"y":2})", "", "refused"},
      {R"({"label":"지금 결제하기","x":1,"y":2})", "", "refused"},
      {R"({"payment_final":true,"x":1,"y":2})", "", "refused"},
      {R"({"payment_final":false,"label":"Add to cart"})", "", ""},
      {R"({"payment_final":"true"})", "", ""},
      {R"("just text")", "", ""},
  };
  for (const auto& c : cases) {
    auto text = refuse_text_target(args(c.step));
    EXPECT_EQ(text ? std::string() : text.error(), c.text) << c.step;
    auto payment = check_payment_step(args(c.step));
    EXPECT_EQ(payment.has_value(), c.payment.empty()) << c.step;
    if (!payment) {
      EXPECT_EQ(payment.error(),
                "Final payment confirmation must be completed by the user: use a `handoff` step instead.");
    }
  }
}

TEST(AgentWindowRegistry, PersistsItsAgentsWindowsBesideOtherLiveRuns) {
  testing::TempDir data;
  const fs::path file = data / "agent-windows.json";
  const auto own = static_cast<std::uint32_t>(::getpid());
  // A live process that is another run, and one that has ended.
  pid_t other = ::fork();
  if (other == 0) {
    ::pause();
    ::_exit(0);
  }
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  std::ofstream(file) << encode_agent_windows({{5, 55, "old", static_cast<std::uint32_t>(other)},
                                                       {6, 66, "dead", static_cast<std::uint32_t>(gone)},
                                                       {8, 88, "mine-before", own},
                                                       {9, 99, "zero", 0}});
  auto driver = new_chrome_driver(file);
  register_agent_window(*driver, window(7, "codex"));
  register_agent_window(*driver, window(10, "user"));
  auto read = [&] { return parse_agent_windows(system::posix::read_file(file).value_or("")); };
  std::vector<PersistedAgentWindow> want{{5, 55, "old", static_cast<std::uint32_t>(other)}, {7, 107, "codex", own}};
  EXPECT_EQ(read(), want);
  EXPECT_EQ(system::posix::read_file(file).value(),
            R"([{"id":5,"pid":55,"agent":"old","app_pid":)" + std::to_string(other) +
                R"(},{"id":7,"pid":107,"agent":"codex","app_pid":)" + std::to_string(own) + "}]");
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);

  // The other run is gone and only the user's window is left: the file goes.
  forget_window(*driver, 7);
  EXPECT_FALSE(fs::exists(file));
  // Forgetting an unknown id changes no file but still leaves the late-window watches aside.
  std::ofstream(file) << "[]";
  {
    std::lock_guard lock(driver->registry);
    driver->late_window_watches.push_back({});
  }
  forget_window(*driver, 42);
  EXPECT_EQ(system::posix::read_file(file).value(), "[]");
  std::lock_guard lock(driver->registry);
  EXPECT_TRUE(driver->late_window_watches[0].ignore.contains(42));
}

TEST(AgentWindowRegistry, ListsWindowsInOrderWithRoundedSizesAndActiveHandoffs) {
  auto driver = new_chrome_driver(std::nullopt);
  auto first = window(1, "A");
  first.width = 1439.5;
  first.height = -3;
  first.action = "Opened";
  first.handoff = WindowHandoff{"passkey", 1700000000000, false};
  first.user_priority_until = std::chrono::steady_clock::now() + 60s;
  auto second = window(2, "B");
  second.handoff = WindowHandoff{"done", 1, true};
  register_agent_window(*driver, second);
  register_agent_window(*driver, first);
  set_window_action(*driver, 2, "Reading screen");
  set_window_action(*driver, 99, "nobody");
  auto views = list_agent_windows(*driver);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].id, 2u);
  EXPECT_EQ(views[0].action, "Reading screen");
  EXPECT_FALSE(views[0].handoff);
  EXPECT_FALSE(views[0].user_priority_active);
  EXPECT_EQ(views[1].width, 1440u);
  EXPECT_EQ(views[1].height, 0u);
  EXPECT_EQ(views[1].handoff, std::make_optional(std::pair<std::string, std::uint64_t>{"passkey", 1700000000000}));
  EXPECT_TRUE(views[1].user_priority_active);
  EXPECT_EQ(agent_window_ids(*driver), (std::set<std::uint32_t>{1, 2}));
}

TEST(AgentWindowRegistry, ReadsItsTimeLimitsFromTheEnvironment) {
  const struct {
    const char* handoff;
    const char* idle;
    long long handoff_secs, idle_secs;
  } cases[] = {
      {nullptr, nullptr, 1800, 300},
      {"+60", "0", 60, 0},
      {" 60", "-1", 1800, 300},
      {"", "12x", 1800, 300},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv handoff("BRINDLEMOR_HANDOFF_TIMEOUT_SECS", c.handoff);
    testing::ScopedEnv idle("BRINDLEMOR_AGENT_WINDOW_IDLE_SECS", c.idle);
    auto driver = new_chrome_driver(std::nullopt);
    EXPECT_EQ(driver->handoff_timeout.count(), c.handoff_secs) << (c.handoff ? c.handoff : "unset");
    EXPECT_EQ(driver->idle_limit.count(), c.idle_secs) << (c.idle ? c.idle : "unset");
  }
}

TEST(AgentWindowSlots, TileTheVirtualMonitor) {
  const SlotRect area{3840, 0, 1440, 900};
  EXPECT_EQ(agent_window_rect(area, 0, 1), (SlotRect{3860, 20, 1400, 860}));
  EXPECT_EQ(agent_window_rect(area, 0, 0), (SlotRect{3860, 20, 1400, 860}));
  EXPECT_EQ(agent_window_rect(area, 1, 2), (SlotRect{4565, 10, 705, 880}));
  EXPECT_EQ(agent_window_rect(area, 3, 4), (SlotRect{4565, 455, 705, 435}));
  EXPECT_EQ(agent_window_rect(area, 2, 3), (SlotRect{3850, 455, 705, 435}));
  EXPECT_EQ(agent_window_rect({0, 0, 600, 400}, 0, 1), (SlotRect{20, 20, 800, 600}));
}

TEST(AgentWindowSlots, ReserveTheLowestFreeSlotAndWaitForOneToBeFreed) {
  auto driver = new_chrome_driver(std::nullopt);
  {
    auto a = reserve_window_slot(*driver);
    auto b = reserve_window_slot(*driver);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->slot(), 0u);
    EXPECT_EQ(b->slot(), 1u);
  }
  EXPECT_TRUE(driver->reserved_slots.empty());
  for (std::uint32_t id = 1; id <= 3; ++id) {
    auto record = window(id, "A");
    record.slot = id;  // slots 1, 2, 3 held
    register_agent_window(*driver, record);
  }
  auto fourth = reserve_window_slot(*driver);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->slot(), 0u);
  // All four in use: a fifth waits until a window goes, then takes its slot.
  auto fifth = std::async(std::launch::async, [&] { return reserve_window_slot(*driver); });
  EXPECT_EQ(fifth.wait_for(300ms), std::future_status::timeout);
  forget_window(*driver, 2);
  auto taken = fifth.get();
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->slot(), 2u);
}

TEST(BrowserDispatch, RefusesWhatTheDesktopCannotIsolateBeforeAnythingElse) {
  const std::string wayland =
      "Dezuraz Eve is not supported on Wayland sessions yet (no second pointer/seat isolation in Wayland portals). "
      "Sign in with an X11 session to use Dezuraz Eve.";
  bool cleaned = false;
  DisplayHooks hooks;
  hooks.refusal = [&]() -> std::optional<std::string> { return wayland; };
  hooks.clean_leftovers = [&] { cleaned = true; };
  auto refused = new_chrome_driver(std::nullopt, hooks);
  clear_display_leftovers(*refused);
  EXPECT_FALSE(cleaned) << "no X11 clean-up where agent windows are refused";
  auto out = run_browser_tool(*refused, "browser_open", args(R"({"url":"javascript:x"})"), std::nullopt, std::nullopt);
  EXPECT_EQ(out.error(), wayland);

  hooks.refusal = [] { return std::optional<std::string>(); };
  testing::TempDir home{"bm-dispatch-home"};
  testing::ScopedEnv home_env("HOME", home.path().c_str());
  auto driver = new_chrome_driver(std::nullopt, hooks);
  EXPECT_FALSE(cleaned) << "making the driver touches no display";
  clear_display_leftovers(*driver);
  EXPECT_TRUE(cleaned);
  const struct {
    const char* tool;
    const char* arguments;
    std::string error;
  } cases[] = {
      {"browser_open", R"J({"href":"javascript:alert(1)"})J", "refusing non-http(s) URL scheme: javascript"},
      {"browser_open", R"({"url":"file:///etc/passwd"})", "refusing non-http(s) URL scheme: file"},
      {"browser_open", R"({"url":"   "})", "URL must not be empty"},
      {"browser_open", R"({"url":"weather in Seoul","profile":"../x"})",
       "invalid Chrome profile folder name: ../x"},
      {"browser_type", R"({"selector":"#q","text":"hi"})", std::string(kUseCoordinates)},
      {"browser_type", R"({"selector":"#q","x":1,"y":2,"text":"hi"})", std::string(kNoWindowOpen)},
      {"browser_click", R"({"text":"Sign in"})", std::string(kUseCoordinates)},
      {"browser_click", R"({"target":"#login"})", std::string(kUseCoordinates)},
      {"browser_click", R"({"target":"12, 30"})", std::string(kNoWindowOpen)},
      {"browser_do", R"({"steps":[{"op":"Right-Click","at":"1,1"}]})", "no window open"},
      {"browser_do", R"J({"steps":[{"action":"go","url":"javascript:alert(1)"}]})J", "refusing non-http(s) URL scheme: javascript"},
      {"browser_screenshot", "{}", std::string(kNoWindowOpen)},
      {"browser_screenshot", R"({"window":5})", "window 5 is not open"},
      {"Browser_click", "{}", "unknown browser tool: Browser_click"},
  };
  for (const auto& c : cases) {
    auto output = run_browser_tool(*driver, c.tool, args(c.arguments), "agent-1", 42);
    ASSERT_FALSE(output) << c.tool << " " << c.arguments;
    EXPECT_EQ(output.error(), c.error) << c.tool << " " << c.arguments;
  }
  register_agent_window(*driver, window(5, "agent-1", "view-source:https://example.org/"));
  EXPECT_EQ(run_browser_tool(*driver, "browser_screenshot", args("{}"), " agent-1 ", 42).error(),
            "blocked access to restricted browser URL scheme");
  EXPECT_EQ(run_browser_tool(*driver, "browser_screenshot", args("{}"), "agent-2", 42).error(), kNoWindowOpen);
}

}  // namespace
}  // namespace bm::browser

namespace bm::browser {
namespace {


// The clean-up runs once per driver, late or early: the first agent monitor waits for a
// clean-up under way and never starts one of its own after it.
TEST(BrowserDispatch, LeftoversAreClearedOnceAndBeforeTheAgentMonitorIsMade) {
  testing::ScopedEnv store("BRINDLEMOR_APP_STORE_BUILD", "1");  // the monitor is refused without touching X
  std::promise<void> entered, go_on;
  std::shared_future<void> released = go_on.get_future().share();
  std::atomic<int> cleanups{0};
  DisplayHooks hooks;
  hooks.refusal = [] { return std::optional<std::string>(); };
  hooks.clean_leftovers = [&] {
    if (cleanups++ == 0) entered.set_value();
    released.wait();
  };
  auto driver = new_chrome_driver(std::nullopt, hooks);
  EXPECT_EQ(cleanups, 0);
  auto late = std::async(std::launch::async, [&] { clear_display_leftovers(*driver); });
  entered.get_future().wait();
  auto monitor = std::async(std::launch::async, [&] { return acquire_virtual_output(driver->display_keeper); });
  EXPECT_EQ(monitor.wait_for(200ms), std::future_status::timeout) << "the monitor waits for the clean-up";
  go_on.set_value();
  late.get();
  auto made = monitor.get();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), kAppStoreDisabled);
  EXPECT_EQ(cleanups, 1);

  // A driver whose clean-up nobody started clears the display before its first monitor.
  auto fresh = new_chrome_driver(std::nullopt, hooks);
  EXPECT_FALSE(acquire_virtual_output(fresh->display_keeper));
  EXPECT_EQ(cleanups, 2);
  clear_display_leftovers(*fresh);
  EXPECT_EQ(cleanups, 2);
}
TEST(AgentWindowRegistry, MarksAHandoffDoneAndWakesItsWaiter) {
  auto driver = new_chrome_driver(std::nullopt);
  auto record = window(4, "A");
  record.handoff = WindowHandoff{"2FA code", 1, false};
  register_agent_window(*driver, record);
  EXPECT_EQ(mark_handoff_done(*driver, 5).error(), "window 5 not found");
  auto waiter = std::async(std::launch::async, [&] {
    std::unique_lock lock(driver->registry);
    return driver->window_changed.wait_for(lock, 30s, [&] { return driver->windows[4].handoff->done; });
  });
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(mark_handoff_done(*driver, 4));
  EXPECT_TRUE(waiter.get());
  EXPECT_FALSE(list_agent_windows(*driver)[0].handoff) << "a done hand-off is no longer shown";

  std::vector<std::uint32_t> told;
  set_handoff_listener(*driver, [&](std::uint32_t id, auto) { told.push_back(id); });
  set_handoff_listener(*driver, [&](std::uint32_t id, auto) { told.push_back(id + 100); });
  std::shared_ptr<const HandoffListener> listener;
  {
    std::lock_guard lock(driver->handoff_listener_lock);
    listener = driver->handoff_listener;
  }
  (*listener)(4, std::nullopt);
  EXPECT_EQ(told, std::vector<std::uint32_t>{104});
}

TEST(AgentWindowsFile, ReadsObjectsOrFourValueArraysAndRefusesTheRestWhole) {
  const std::vector<PersistedAgentWindow> one{{7, -1, "codex", 4294967295u}};
  for (const char* text : {R"([{"id":7,"pid":-1,"agent":"codex","app_pid":4294967295}])",
                           R"([{"app_pid":4294967295,"x":[1],"agent":"codex","pid":-1,"id":7}])",
                           R"([[7,-1,"codex",4294967295]] )"}) {
    auto read = parse_agent_windows(text);
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(*read, one) << text;
  }
  EXPECT_EQ(encode_agent_windows(one), R"([{"id":7,"pid":-1,"agent":"codex","app_pid":4294967295}])");
  for (const char* text : {"{}", "7", R"([{"id":7,"pid":1,"agent":"a","app_pid":4294967296}])",
                           R"([{"id":7,"pid":1.0,"agent":"a","app_pid":1}])",
                           R"([{"id":7,"pid":2147483648,"agent":"a","app_pid":1}])",
                           R"([{"id":7,"id":7,"pid":1,"agent":"a","app_pid":1}])",
                           R"([{"id":7,"pid":1,"agent":"a"}])", R"([[7,1,"a"]])", R"([[7,1,"a",1,2]])",
                           R"([{"id":7,"pid":1,"agent":"a","app_pid":1}] x)"})
    EXPECT_FALSE(parse_agent_windows(text)) << text;
}

}  // namespace
}  // namespace bm::browser
