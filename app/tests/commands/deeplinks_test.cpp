/*
 * Runs browser_open_external through the dispatcher and checks where each kind of address ends up.
 * Accepted web addresses reach a recording opener, mail links become an event for the app, and the
 * rest are refused with one fixed message and one log line each. The fixture registers a link app
 * whose callback collects events under a mutex, and must clear it before its members go. Log
 * checks compare counts taken before and after the calls, so lines already in the log do not
 * disturb them.
 */
#include "commands/deeplinks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "deep_links.h"
#include "shell/dispatcher.h"
#include "shell/work_pool.h"
#include "support/env.h"
#include "support/files.h"
#include "support/recording_opener.h"
#include "system/log.h"
#include "system/paths.h"

namespace bm::app::commands {
namespace {

std::string log_text() { return bm::testing::read_text(system::log_dir() / "brindlemor.log"); }

// Counts matches that do not overlap, since the search resumes behind each hit: "aa" is found
// twice in "aaaa". The part must not be empty, or the search would never move on.
std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The desktop's opener is played by a stand-in that records each call's arguments.
class OpenLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher.add(deeplink_commands());
    set_link_app({system::data_dir(),
                  [this](std::string_view name, const Json& payload) {
                    // The callback may run on another thread than the test, so writer and readers
                    // take the same mutex.
                    std::lock_guard lock(mutex);
                    events.emplace_back(name, payload);
                    return true;
                  },
                  nullptr, nullptr});
  }
  // The registered callback captures this fixture, so it is removed before the members it writes
  // to are destroyed.
  void TearDown() override { set_link_app({}); }

  shell::CommandResult open(Json args) { return dispatcher.call("browser_open_external", args); }
  bm::testing::RecordingOpener opener;
  shell::WorkPool pool{1};
  shell::Dispatcher dispatcher{pool};
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;  // guarded by mutex
};

TEST_F(OpenLinks, OnlyWebAddressesReachTheBrowserAsOneArgument) {
  // Covers other schemes, an option-like text, blanks, a missing host and a space inside the host.
  // The scheme in capitals is refused here, although mail links are taken in any case.
  const std::string refused_texts[] = {"javascript:alert(1)", "file:///etc/passwd", "-x", "", "   ",
                                       "ftp://example.org/", "HTTPS://example.org/", "http://",
                                       "https://exa mple.org/", "about:blank"};
  std::size_t before = count_of(log_text(), "external link refused: not an http(s) address");
  for (const auto& text : refused_texts) {
    auto answer = open({{"url", text}});
    ASSERT_FALSE(answer) << text;
    EXPECT_EQ(answer.error(), "Only web addresses open in the browser.") << text;
  }
  EXPECT_EQ(count_of(log_text(), "external link refused: not an http(s) address") - before, std::size(refused_texts));

  // Refused ones never start the opener: only the two accepted calls come in.
  for (const char* text : {"  https://example.org/a?b=1 \n", "http://example.org"}) {
    auto answer = open({{"url", text}});
    ASSERT_TRUE(answer) << text << ": " << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
  }
  // The command can answer before the opener has run, so the test waits for both calls.
  auto calls = opener.wait_for(2);
  std::sort(calls.begin(), calls.end());  // they run off the caller, in any order
  // The spaces and the newline around the address are gone, and a bare host has gained its final
  // slash. After sorting, http comes first because ':' orders before 's'.
  EXPECT_EQ(calls, (bm::testing::RecordingOpener::Calls{{"http://example.org/"}, {"https://example.org/a?b=1"}}));
  std::lock_guard lock(mutex);
  EXPECT_TRUE(events.empty());
}

TEST_F(OpenLinks, MailLinksGoToTheComposerInAnyLetterCase) {
  auto answer = open({{"url", " MAILTO:Someone@example.org?subject=a b"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json(nullptr));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "mail-compose");
    // The scheme is put in lowercase and the space becomes %20, but the capital S of the mailbox
    // name is kept.
    EXPECT_EQ(events[0].second, Json("mailto:Someone@example.org?subject=a%20b"));
  }
  // An opener call would come in off the caller's thread, so checking at once could miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(opener.calls().empty());
}

TEST_F(OpenLinks, AMissingAddressIsAnArgumentErrorAndLogsNothing) {
  std::size_t before = count_of(log_text(), "external link refused");
  // A missing url and one of the wrong type must both fail as argument errors, before the address
  // check that writes the refusal line.
  for (Json args : {Json::object(), Json{{"url", 7}}}) {
    auto answer = open(args);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("invalid args `url` for command `browser_open_external`"), std::string::npos)
        << answer.error();
  }
  EXPECT_EQ(count_of(log_text(), "external link refused"), before);
}

}  // namespace
}  // namespace bm::app::commands
