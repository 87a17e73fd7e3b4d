// Chromium's address field read in-process over the real accessibility bus (at-spi2-core
// on a private session bus and Xvfb): each window's own address, a page that moved on,
// a second window of the same process, the field found again cheaply, and no bus.
#include "browser/address_bar.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "browser/window_control.h"
#include "browser/window_snapshot.h"
#include "support/a11y_session.h"
#include "support/env.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"
#include "x_test_window.h"

namespace bm::browser {
namespace {

// Page one asks the server every 100 ms whether to go on, and then goes to /moved.
constexpr const char* kPageOne =
    "<html><head><title>page one</title></head><body>one<script>"
    "setInterval(function(){fetch('/go').then(function(r){return r.text()}).then(function(t){"
    "if(t==='go')location.href='/moved'})},100)</script></body></html>";

// The titles seen last, for a failure's message.
std::string g_titles;

std::optional<std::uint32_t> window_titled(std::uint32_t pid, std::string_view title) {
  g_titles.clear();
  for (const auto& entry : list_chrome_windows(pid)) {
    auto snap = window_snapshot(entry.id);
    if (snap) g_titles += snap->title + "\n";
    if (snap && snap->title.starts_with(title)) return entry.id;
  }
  return std::nullopt;
}

TEST(AddressBarOnTheBus, EachWindowGivesItsOwnAddressAndFollowsItsPage) {
  testing::AccessibilitySession session;
  std::atomic<bool> go{false};
  testing::LocalHttpServer server([&](const testing::HttpSeen& seen) {
    if (seen.target == "/one") return testing::http_answer(200, kPageOne, "text/html");
    if (seen.target == "/go") return testing::http_answer(200, go ? "go" : "wait", "text/plain");
    if (seen.target == "/moved")
      return testing::http_answer(200, "<html><head><title>moved on</title></head><body>moved</body></html>",
                                  "text/html");
    if (seen.target == "/two")
      return testing::http_answer(200, "<html><head><title>page two</title></head><body>two</body></html>",
                                  "text/html");
    return testing::http_answer(404, "", "text/plain");
  });
  testing::TempDir work{"bm-address-bar"};
  const auto chromium = work / "chromium";
  {
    std::ofstream script(chromium);
    // As root Chromium needs --no-sandbox; it joins the accessibility bus and builds its
    // tree only when asked to, as a desktop with accessibility switched on asks it.
    script << "#!/bin/sh\nexport ACCESSIBILITY_ENABLED=1\nexec /usr/lib/chromium/chromium --no-sandbox --no-first-run "
              "--disable-gpu "
              "--password-store=basic --force-renderer-accessibility --user-data-dir="
           << (work / "profile").string() << " \"$@\"\n";
  }
  std::filesystem::permissions(chromium, std::filesystem::perms::owner_all);
  const std::string base = server.base_url();
  const auto pid =
      static_cast<std::uint32_t>(session.start_program({chromium.string(), "--new-window", base + "/one"}));
  std::optional<std::uint32_t> one;
  ASSERT_TRUE(
      xtest::eventually([&] { return (one = window_titled(pid, "page one")).has_value(); }, std::chrono::seconds(90)))
      << g_titles;

  // Chromium shows an http address without its scheme; the bare host and path read as https.
  const std::string host = base.substr(std::string_view("http://").size());
  std::string seen;
  auto address_becomes = [&](std::uint32_t window, const std::string& want) {
    return xtest::eventually(
        [&] {
          auto snap = window_snapshot(window);
          seen = snap ? snap->url : "(no window)";
          return seen == want;
        },
        std::chrono::seconds(60));
  };
  EXPECT_TRUE(address_becomes(*one, "https://" + host + "/one")) << seen;

  // Found again: the window and the field are checked, not searched for.
  const auto before = address_bar_calls();
  auto again = window_snapshot(*one);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->url, "https://" + host + "/one");
  EXPECT_LE(address_bar_calls() - before, 4u);

  // A second window of the same process answers with its own address, the first keeps its.
  const pid_t opener = session.start_program({chromium.string(), "--new-window", base + "/two"});
  std::optional<std::uint32_t> two;
  ASSERT_TRUE(
      xtest::eventually([&] { return (two = window_titled(pid, "page two")).has_value(); }, std::chrono::seconds(60)))
      << g_titles;
  session.end_program(opener);
  EXPECT_TRUE(address_becomes(*two, "https://" + host + "/two")) << seen;
  EXPECT_TRUE(address_becomes(*one, "https://" + host + "/one")) << seen;

  // The page moves on: the field found before now shows the new address.
  go = true;
  ASSERT_TRUE(xtest::eventually([&] { return window_titled(pid, "moved on").has_value(); }, std::chrono::seconds(60)))
      << g_titles;
  EXPECT_TRUE(address_becomes(*one, "https://" + host + "/moved")) << seen;
  EXPECT_TRUE(address_becomes(*two, "https://" + host + "/two")) << seen;

  // A title that no accessible window carries finds nothing; another pid neither.
  EXPECT_EQ(read_address_bar(pid, "no such window title", *one), "");
  EXPECT_EQ(read_address_bar(pid + 100000, "moved on", 1), "");

  // Without an accessibility bus the snapshot still comes, with an empty address.
  {
    testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bm-bus");
    auto snap = window_snapshot(*one);
    ASSERT_TRUE(snap);
    EXPECT_TRUE(snap->title.starts_with("moved on")) << snap->title;
    EXPECT_EQ(snap->url, "");
  }
  EXPECT_TRUE(address_becomes(*one, "https://" + host + "/moved")) << seen;
}

}  // namespace
}  // namespace bm::browser
