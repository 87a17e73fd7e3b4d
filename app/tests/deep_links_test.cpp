/*
 * Checks how links that reach the app are sorted, logged, held and passed on, both inside one
 * process and between two launches. The routing tests hand a FakeApp's callbacks to the code and
 * read what it recorded, while LogTail gives the log lines written since it was made, as some
 * outcomes show only there. The spool tests pass links as files in a folder below a temporary data
 * folder, where one launch leaves them and the open app takes them. Whether the window listens,
 * and which app navigation uses, is state of the whole process, so the tests touching it depend on
 * order and cleanup.
 */
#include "deep_links.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/files.h"
#include "support/temp_dir.h"
#include "system/log.h"
#include "system/paths.h"

namespace bm::app {
namespace {

// Reads the whole log each time. A log that does not exist yet gives an empty string, so a LogTail
// made before the first line starts at 0.
std::string log_text() {
  std::ifstream in(system::log_dir() / "brindlemor.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The log written since the fixture started.
class LogTail {
 public:
  // Remembers how long the log is now, so that text() can skip that part: made at 120 bytes, it
  // returns what follows byte 120. Make it before the action under test. The log may only grow
  // meanwhile, since substr() throws when the start lies past the end.
  LogTail() : m_start(log_text().size()) {}
  std::string text() const { return log_text().substr(m_start); }

 private:
  std::size_t m_start;
};

// An application that records what routing asked of it.
struct FakeApp {
  // Needed because a bot link reports from another thread than the one that routed it.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, Json>> events;  // guarded by mutex
  int forwards = 0;                                  // guarded by mutex
  std::vector<std::string> opened;                   // guarded by mutex

  // Bundles the data folder with callbacks that send an event, bring the window forward and open a
  // link. They hold a pointer to this object, so it has to outlive each call made through the
  // handle, also those from other threads.
  LinkApp handle(const std::filesystem::path& data) {
    return {data,
            [this](std::string_view name, const Json& payload) {
              std::lock_guard lock(mutex);
              events.emplace_back(name, payload);
              changed.notify_all();
              return true;
            },
            [this] {
              std::lock_guard lock(mutex);
              ++forwards;
            },
            [this](std::string_view link) {
              std::lock_guard lock(mutex);
              opened.emplace_back(link);
            }};
  }
  // Waits up to ten seconds for at least count events and returns false when they do not come.
  // Events recorded before the call count too. The lock is released on return, so a caller whose
  // link still runs elsewhere takes it again to read.
  bool wait_for_events(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= count; });
  }
};

TEST(DeepLinks, KindsFollowSchemeAndHost) {
  struct {
    const char* link;
    LinkKind kind;
  } cases[] = {
      {"brindlemor://bot/ask?project=p", LinkKind::Bot},
      {"brindlemor://BOT/ask", LinkKind::Bot},
      {"BRINDLEMOR://bot", LinkKind::Bot},
      {"brindlemor://Template/abc", LinkKind::Template},
      {"brindlemor:bot", LinkKind::Ignored},
      {"brindlemor:///bot", LinkKind::Ignored},
      {"brindlemor://other/x", LinkKind::Ignored},
      {"https://example.com/a", LinkKind::Web},
      {"HTTP://example.com", LinkKind::Web},
      {"mailto:me@example.org", LinkKind::Mailto},
      {"ftp://example.com/f", LinkKind::Ignored},
      {"file:///etc/passwd", LinkKind::Ignored},
      {"not a link", LinkKind::Ignored},
      {"", LinkKind::Ignored},
  };
  // Compared by name, so a failure prints the kind in words.
  for (const auto& c : cases) EXPECT_EQ(link_kind_name(link_kind(c.link)), link_kind_name(c.kind)) << c.link;
}

// User, password, port, query and fragment are dropped and the host is put in lower case. A mailto
// link keeps nothing but its scheme, as the rest is the address, and unreadable text is not
// repeated. "brindlemor:bot" is logged with slashes although its kind is Ignored, so the logged
// form does not tell how a link was routed.
TEST(DeepLinks, TheLogFormKeepsOnlySchemeHostAndPath) {
  struct {
    const char* link;
    const char* logged;
  } cases[] = {
      {"https://user:pw@Example.COM:8443/a/b?token=1#f", "https://example.com/a/b"},
      {"brindlemor://bot/ask?project=p&token=secret", "brindlemor://bot/ask"},
      {"mailto:me@example.org?subject=hello", "mailto:"},
      {"brindlemor:bot", "brindlemor://bot"},
      {"not a link", "an unreadable link"},
  };
  for (const auto& c : cases) EXPECT_EQ(link_for_log(c.link), c.logged) << c.link;
}

// The order of the arguments is kept. Web and mail links are left out, and so is "brindlemor:bot",
// which has no host.
TEST(DeepLinks, OnlyBotAndTemplateArgumentsAreLaunchLinks) {
  std::vector<std::string> args{
      "--measure",     "brindlemor://bot/a", "https://example.com", "mailto:a@example.org", "brindlemor://template/t",
      "brindlemor:bot"};
  EXPECT_EQ(launch_links(args), (std::vector<std::string>{"brindlemor://bot/a", "brindlemor://template/t"}));
}

// A template link brings the window forward and sends its full address, query included; a web link
// goes to the browser and leaves the window alone. A mailto link is sent in its encoded form,
// where the space in "a b" becomes %20. A brindlemor link without a handler still brings the
// window forward, while foreign schemes do nothing but log.
TEST(DeepLinks, EachKindGoesWhereItBelongs) {
  testing::TempDir data;
  struct {
    const char* link;
    int forwards;
    const char* event;  // nullptr: no window event
    // Compared only when an event is expected.
    Json payload;
    bool opened;
    const char* logged;
  } cases[] = {
      {"brindlemor://template/t1?x=1", 1, "template-link-open", Json{{"url", "brindlemor://template/t1?x=1"}}, false,
       "routing brindlemor://template/t1 as Template"},
      {"https://example.com/p", 0, nullptr, Json(), true, "routing https://example.com/p as Web"},
      {"mailto:Me@example.org?subject=a b", 1, "mail-compose", Json("mailto:Me@example.org?subject=a%20b"), false,
       "a mailto link was handed to the mail composer"},
      {"brindlemor:bot", 1, nullptr, Json(), false, "no handler for this brindlemor link; bringing the window forward"},
      {"ftp://example.com/f", 0, nullptr, Json(), false, "not a link the app handles; ignored"},
      {"javascript:alert(1)", 0, nullptr, Json(), false, "not a link the app handles; ignored"},
  };
  for (const auto& c : cases) {
    // A new app for each case, so the exact counts below belong to this link alone.
    FakeApp app;
    LogTail tail;
    // These kinds have done their work when route_link() returns, so the records can be read at
    // once. A Bot link has not, and is tested on its own below.
    route_link(app.handle(data.path()), c.link);
    EXPECT_EQ(app.forwards, c.forwards) << c.link;
    EXPECT_EQ(app.opened.size(), c.opened ? 1u : 0u) << c.link;
    if (c.event) {
      ASSERT_EQ(app.events.size(), 1u) << c.link;
      EXPECT_EQ(app.events[0].first, c.event);
      EXPECT_EQ(app.events[0].second, c.payload);
    } else {
      EXPECT_TRUE(app.events.empty()) << c.link;
    }
    EXPECT_NE(tail.text().find(c.logged), std::string::npos) << c.link << "\n" << tail.text();
    EXPECT_EQ(tail.text().find("Me@example.org"), std::string::npos) << "an address reached the log";
  }
}

TEST(DeepLinks, ABotLinkRunsOffTheCallerAndReportsItsOutcome) {
  testing::TempDir data;
  FakeApp app;
  // "p" is no valid project token, so the run ends in a refusal. That is enough to show that the
  // outcome comes back as an event, with ok false and the error text.
  route_link(app.handle(data.path()), "brindlemor://bot/ask?project=p&bot=b&request=r");
  ASSERT_TRUE(app.wait_for_events(1));
  std::lock_guard lock(app.mutex);
  // Nothing waits for this count, so the window must have been brought forward before the result
  // was sent.
  EXPECT_EQ(app.forwards, 1);
  EXPECT_EQ(app.events[0].first, "bot-link-result");
  EXPECT_EQ(app.events[0].second,
            (Json{{"ok", false}, {"error", "External brindlemor://bot/ links require a valid project token."}}));
}

// Walks the process from not listening to listening, so the steps cannot change places. No other
// test may make the window listen earlier in the same process, or the first assertion fails.
TEST(DeepLinks, HeldLinksAreRoutedOnceWhenTheWindowFirstListens) {
  testing::TempDir data;
  FakeApp app;
  ASSERT_FALSE(window_listens());
  EXPECT_FALSE(start_held_links_timer()) << "no link is held, so no fallback timer";
  EXPECT_TRUE(hold_launch_link("brindlemor://template/first"));
  EXPECT_TRUE(hold_launch_link("brindlemor://template/second"));
  EXPECT_TRUE(start_held_links_timer());
  EXPECT_FALSE(start_held_links_timer()) << "once per process";
  EXPECT_TRUE(app.events.empty()) << "nothing routes before the window listens";
  LogTail tail;
  // The first call routes the held links in the order they came and empties the store; the second
  // call below finds none and must not send them again.
  window_listens_for_links(app.handle(data.path()));
  ASSERT_EQ(app.events.size(), 2u);
  EXPECT_EQ(app.events[0].second["url"], "brindlemor://template/first");
  EXPECT_EQ(app.events[1].second["url"], "brindlemor://template/second");
  EXPECT_NE(tail.text().find("window listens for links: routing 2 held and 0 dropped"), std::string::npos);
  window_listens_for_links(app.handle(data.path()));
  EXPECT_EQ(app.events.size(), 2u);
  EXPECT_NE(tail.text().find("window listens for links; none waiting"), std::string::npos);
  // Once the window listens, a late launch link has nobody to hold it.
  EXPECT_FALSE(hold_launch_link("brindlemor://template/late"));
  EXPECT_NE(tail.text().find("brindlemor://template/late came with no app to route it; dropped"), std::string::npos);
}

// Writes the file and, when asked, sets its times back, so a test can have an old link without
// waiting. Zero leaves the times alone. The assertion returns from this helper, not from the test.
void write_file(const std::filesystem::path& file, std::string_view text, int seconds_ago = 0) {
  bm::testing::write_file(file, text);
  if (seconds_ago) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds_ago;
    // utimensat() takes the access time first and the modification time second; both get the same
    // value.
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
}

// The order comes from the names, not from the time of writing: padded to twenty digits, numbers
// sort as text in their own order. The second link is written first to show it. A link 290 s old
// is still taken and one 301 s old is dropped, so the limit lies between. The extension may be in
// capitals.
TEST(DeepLinks, TheSpoolGivesFreshLinksInSendingOrderAndDropsStaleOnes) {
  testing::TempDir data;
  auto spool = spool_dir(data.path());
  write_file(spool / "00000000000000000002-9-0.link", "brindlemor://template/second");
  write_file(spool / "00000000000000000001-9-0.LINK", "brindlemor://template/first");
  write_file(spool / "00000000000000000003-9-0.link", "brindlemor://template/old", 301);
  write_file(spool / "00000000000000000004-9-0.link", "brindlemor://template/aging", 290);
  write_file(spool / "00000000000000000005-9-0.link", "");
  // The bytes FF and FE cannot occur in UTF-8, so this is not read as a link.
  write_file(spool / "00000000000000000006-9-0.link", "\xff\xfe not text");
  // The name ends in .tmp, not .link, so a link still being written is not picked up.
  write_file(spool / "00000000000000000007-9-0.link.tmp", "brindlemor://template/half");
  write_file(spool / ".link", "brindlemor://template/nameless");
  LogTail tail;
  auto links = take_spooled_links(data.path());
  EXPECT_EQ(links, (std::vector<std::string>{"brindlemor://template/first", "brindlemor://template/second",
                                             "brindlemor://template/aging"}));
  EXPECT_NE(tail.text().find("dropped brindlemor://template/old left 301 s ago; not run"), std::string::npos)
      << tail.text();
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(spool)) left.push_back(entry.path().filename());
  // A directory listing has no fixed order, so it is sorted before the comparison.
  std::sort(left.begin(), left.end());
  // Taken, stale and empty files are gone. The file that is not text, the unfinished one and the
  // one without a name before its extension stay where they are.
  EXPECT_EQ(left,
            (std::vector<std::string>{".link", "00000000000000000006-9-0.link", "00000000000000000007-9-0.link.tmp"}));
}

// Nothing has made the spool folder here, and that must give an empty list, not an exception.
TEST(DeepLinks, ASpoolThatCannotBeListedGivesNothing) {
  testing::TempDir data;
  EXPECT_TRUE(take_spooled_links(data.path()).empty());
}

TEST(DeepLinks, AHandOverTheOpenAppTakesLeavesNothingToRunHere) {
  testing::TempDir data;
  std::atomic<bool> stop{false};
  std::vector<std::string> taken;
  // Plays the open app: empties the spool every 20 ms until it has both links or is told to stop.
  std::jthread open_app([&] {
    while (!stop && taken.size() < 2) {
      for (auto& link : take_spooled_links(data.path())) taken.push_back(link);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  LogTail tail;
  std::vector<std::string> links{"brindlemor://bot/ask?project=p", "brindlemor://template/t"};
  // The result lists the links that nobody took, for the caller to run itself; empty means all
  // were taken.
  EXPECT_TRUE(hand_links_to_open_app(data.path(), links).empty());
  // Ends the loop even if fewer than two links arrived; without it the join could wait forever.
  // The join has to come before taken is read, as the thread fills it without a lock.
  stop = true;
  open_app.join();
  EXPECT_EQ(taken, links);
  EXPECT_NE(tail.text().find("second launch: handed brindlemor://bot/ask to the open app through the deeplinks folder"),
            std::string::npos);
  EXPECT_NE(tail.text().find("second launch: 2 of 2 link(s) taken by the open app"), std::string::npos);
}

TEST(DeepLinks, LinksNobodyTakesComeBackAndTheirFilesAreGone) {
  testing::TempDir data;
  std::filesystem::create_directories(data.path());
  std::ofstream(data / "blocked") << "x";
  LogTail tail;
  // The first data folder has a file where the spool folder belongs: that link fails
  // at once; the second waits the whole 10 s.
  std::vector<std::string> first{"brindlemor://template/a"};
  auto failed = hand_links_to_open_app(data / "blocked", first);
  EXPECT_EQ(failed, first);
  EXPECT_NE(tail.text().find("second launch: could not hand brindlemor://template/a to the open app ("),
            std::string::npos);
  std::vector<std::string> second{"brindlemor://template/b", "brindlemor://bot/x"};
  EXPECT_EQ(hand_links_to_open_app(data.path(), second), second);
  // Links given back must leave no file behind, or an app opened soon after would take them from
  // the spool and run them a second time.
  EXPECT_TRUE(std::filesystem::is_empty(spool_dir(data.path())));
  EXPECT_NE(tail.text().find("second launch: the open app did not take brindlemor://template/b within 10000 ms; "
                             "running it here"),
            std::string::npos);
  EXPECT_NE(tail.text().find("second launch: 0 of 2 link(s) taken by the open app"), std::string::npos);
}

// The bot links run before run_links_here() returns, so the log can be read straight away. The
// last link names a bot but no project and is refused for that; the template link needs a window
// and is not run.
TEST(DeepLinks, WithoutAWindowOnlyBotLinksRun) {
  testing::TempDir data;
  LogTail tail;
  std::vector<std::string> links{"brindlemor://template/t", "brindlemor://bot?project=p", "brindlemor://bot/ask?bot=b"};
  run_links_here(data.path(), links);
  auto text = tail.text();
  EXPECT_NE(text.find("second launch: brindlemor://template/t (Template) needs the open window; not run"),
            std::string::npos);
  EXPECT_NE(text.find("deeplink arg refused: Missing required 'project' parameter."), std::string::npos);
  EXPECT_EQ(text.find("brindlemor://bot?"), std::string::npos);
  // The bot link with nothing after its host is skipped without a line.
  std::size_t refusals = 0;
  // Counts the matches, each search starting one past the last hit. One refusal is expected from
  // three links.
  for (std::size_t at = text.find("deeplink arg"); at != std::string::npos; at = text.find("deeplink arg", at + 1))
    ++refusals;
  EXPECT_EQ(refusals, 1u);
}

}  // namespace
}  // namespace bm::app

namespace bm::app {
namespace {

TEST(MainWindowNavigation, OnlyOwnPagesAndLoopbackLoadInTheWindow) {
  testing::TempDir data;
  FakeApp app;
  // check_navigation() is given no app, so it reaches the one set here.
  set_link_app(app.handle(data.path()));
  struct {
    const char* url;
    bool allowed;
    const char* opened;  // handed to the browser
    const char* logged;
  } cases[] = {
      {"brindlemor-app://localhost/index.html", true, nullptr, nullptr},
      {"about:blank", true, nullptr, nullptr},
      {"blob:brindlemor-app://localhost/1234", true, nullptr, nullptr},
      {"data:text/html,hi", true, nullptr, nullptr},
      {"http://localhost:1420/", true, nullptr, nullptr},
      {"http://127.0.0.1:8080/x", true, nullptr, nullptr},
      {"http://[::1]/", true, nullptr, nullptr},
      {"https://example.com/page?q=1", false, "https://example.com/page?q=1", nullptr},
      {"http://localhost.example.com/", false, "http://localhost.example.com/", nullptr},
      // Only literal loopback addresses and localhost itself: these are names anyone can own.
      {"http://127.example.com/", false, "http://127.example.com/", nullptr},
      {"https://127.0.0.1.example.com/x", false, "https://127.0.0.1.example.com/x", nullptr},
      {"http://127.evil/", false, "http://127.evil/", nullptr},
      {"http://evil.localhost/", false, "http://evil.localhost/", nullptr},
      {"http://128.0.0.1/", false, "http://128.0.0.1/", nullptr},
      {"http://[::2]/", false, "http://[::2]/", nullptr},
      {"http://127.255.255.254:9/", true, nullptr, nullptr},
      {"http://127.1/", true, nullptr, nullptr},  // the parser's form is 127.0.0.1
      {"mailto:someone@example.org", false, nullptr, "a mailto link was handed to the mail composer"},
      {"file:///etc/passwd", false, nullptr, "main window: navigation to a file address refused"},
      {"ftp://example.com/x", false, nullptr, "main window: navigation to a ftp address refused"},
  };
  for (const auto& c : cases) {
    LogTail tail;
    // The app is shared by all cases, so each one compares with the count before it.
    std::size_t opened_before = app.opened.size();
    EXPECT_EQ(check_navigation(c.url), c.allowed) << c.url;
    if (c.opened) {
      ASSERT_EQ(app.opened.size(), opened_before + 1) << c.url;
      EXPECT_EQ(app.opened.back(), c.opened);
    } else {
      EXPECT_EQ(app.opened.size(), opened_before) << c.url;
    }
    if (c.logged) {
      EXPECT_NE(tail.text().find(c.logged), std::string::npos) << c.url << "\n" << tail.text();
    }
  }
  ASSERT_FALSE(app.events.empty());
  // The mailto event is still the last one although two refused addresses follow it, since those
  // send none.
  EXPECT_EQ(app.events.back(), (std::pair<std::string, Json>{"mail-compose", "mailto:someone@example.org"}));
  // The callbacks point into the local app, so they have to be unset before it is destroyed.
  set_link_app({});
}

// A web address goes to the browser and a mailto link to the composer. The app's own page, which
// the main window may load, is not opened from here and leaves a log line instead.
TEST(MainWindowNavigation, ANewWindowIsNeverMade) {
  testing::TempDir data;
  FakeApp app;
  set_link_app(app.handle(data.path()));
  LogTail tail;
  handle_new_window("https://example.com/doc");
  handle_new_window("mailto:a@example.org");
  handle_new_window("brindlemor-app://localhost/index.html");
  EXPECT_EQ(app.opened, std::vector<std::string>{"https://example.com/doc"});
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].first, "mail-compose");
  EXPECT_NE(tail.text().find("main window: a new window on a brindlemor-app address not opened"), std::string::npos)
      << tail.text();
  set_link_app({});
}

}  // namespace
}  // namespace bm::app
