// The GitHub check of the watch probes against a GitHub API stand-in on 127.0.0.1 (the
// endpoint BRINDLEMOR_GITHUB_API names), the token lookup through the gh stand-in, and
// the bot-watch thread forgetting the memories of deleted projects.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bot/bot_folders.h"
#include "bot/github_listing.h"
#include "bot/wake_pass.h"
#include "bot/wake_runner.h"
#include "bot/watch_poll.h"
#include "bot/web_watch.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/github_stand_in.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;

// Three usable items followed by four entries the listing must drop: a negative number, a
// fraction, a number given as a string, and a bare string. Items 11 and 10 are both closed pull
// requests, and only the one with a non-null merged_at counts as merged.
constexpr std::string_view kListing = R"([
  {"number": 12, "title": "Checkout breaks", "state": "open", "comments": 3, "user": {"login": "dependabot[bot]"},
   "author_association": "contributor"},
  {"number": 11, "title": "Faster cart", "state": "closed", "pull_request": {"merged_at": "2026-01-02T00:00:00Z"},
   "user": {"login": "ada.l@x"}, "author_association": "member"},
  {"number": 10, "title": "Draft", "state": "closed", "pull_request": {"merged_at": null}},
  {"number": -1}, {"number": 2.5}, {"number": "9"}, "stray"
])";

struct GithubStandIn : testing::GithubStandIn {
  GithubStandIn() : testing::GithubStandIn(std::string(kListing)) {}
};

class GithubProbe : public ::testing::Test {
 protected:
  // Remembered listings live in the process and outlast a test. Pruning with an empty list of live
  // projects drops them, so that the first probe of each test sends no tag left by another.
  void SetUp() override {
    fs::create_directories(hub);
    (void)prune_github_listing_cache({});
  }
  // Claims the probe and runs it right here on the test's thread, so the result is ready on
  // return. The etag stands for the one in a saved watch state, and matters when the process
  // remembers no listing for the project.
  ProbeResult probe(const std::optional<std::string>& etag = std::nullopt) {
    // The hex escape ends at "g" because that is no hex digit. A label continuing with a letter
    // from a to f would be swallowed into the escape.
    auto job = claim_probe(hub, "\x01github acme/shop", std::nullopt, etag, std::nullopt);
    EXPECT_TRUE(job.has_value());
    return run_watch_probe(std::move(*job));
  }
  GithubStandIn github;
  testing::TempDir root{"bm-github"};
  fs::path hub = root.path() / "data" / "hub" / "shop-1a2b3c4d";
  testing::ScopedEnv api{"BRINDLEMOR_GITHUB_API", ("  " + github.base_url() + "///  ").c_str()};
  testing::ScopedEnv token{"BRINDLEMOR_GITHUB_TOKEN", " tok-123 "};
};

TEST_F(GithubProbe, ListsTheRepositoryAndRemembersItForAnUnchangedAnswer) {
  testing::LogSince log;
  ProbeResult first = probe();
  EXPECT_EQ(first.exit_code, 0);
  // Compared as text, so key order and left-out fields matter too. A missing comment count becomes
  // 0, the association is put in capitals, "ada.l@x" is reduced to "adalx" while "dependabot[bot]"
  // keeps its brackets, and item 10 has no author or association because its entry names none.
  EXPECT_EQ(first.output,
            R"({"ok":true,"not_modified":false,"etag":"\"v1\"","items":[)"
            R"({"number":12,"title":"Checkout breaks","state":"open","comments":3,"pull":false,"author":"dependabot[bot]","association":"CONTRIBUTOR"},)"
            R"({"number":11,"title":"Faster cart","state":"merged","comments":0,"pull":true,"author":"adalx","association":"MEMBER"},)"
            R"({"number":10,"title":"Draft","state":"closed","comments":0,"pull":true}]})");
  auto seen = github.requests();
  ASSERT_EQ(seen.size(), 1u);
  // state=all is needed because GitHub lists only open issues by default, and the watch also has
  // to notice closed and merged ones.
  EXPECT_EQ(seen[0].target, "/repos/acme/shop/issues?state=all&sort=updated&direction=desc&per_page=50");
  EXPECT_EQ(seen[0].header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(seen[0].header("X-GitHub-Api-Version"), "2022-11-28");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-123");
  // Nothing is remembered yet, so the request is unconditional; a header that was not sent reads
  // as an empty string here.
  EXPECT_EQ(seen[0].header("If-None-Match"), "");
  EXPECT_TRUE(log.has("bot: github acme/shop listed 3 issues and pull requests (")) << log.text();
  EXPECT_TRUE(log.has(fmt::format("probe in shop-1a2b3c4d exited 0 after "))) << log.text();
  // Running the probe also files its result under the hub and label, where a later look can pick
  // it up without running it again.
  auto recorded = background_result(hub.string(), "\x01github acme/shop");
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->output, first.output) << "the watch finds the result at its next look";

  // The remembered tag is sent; the 304 hands back the remembered items.
  ProbeResult again = probe();
  EXPECT_EQ(github.requests().back().header("If-None-Match"), "\"v1\"");
  EXPECT_EQ(again.exit_code, 0);
  // A 304 carries no body, so the three items in this output can only come from memory.
  Json same = Json::parse(again.output);
  EXPECT_EQ(same["not_modified"], true);
  EXPECT_EQ(same["items"].size(), 3u);
  EXPECT_TRUE(log.has("bot: github acme/shop not modified (304) after ")) << log.text();

  // A body that is no list fails and keeps what was remembered.
  github.then(testing::http_answer(200, R"({"message":"odd"})"));
  ProbeResult odd = probe();
  EXPECT_EQ(odd.exit_code, -1);
  EXPECT_EQ(odd.output, R"({"ok":false,"error":"the answer is not a list","not_modified":false})");
  // The queued odd answer served one request. This probe is back on the normal listing and still
  // ends with three items.
  EXPECT_EQ(Json::parse(probe().output)["items"].size(), 3u);
}

TEST_F(GithubProbe, FailuresAreResultsWithExitMinusOne) {
  struct {
    // The raw HTTP answer to queue, the exact probe output, and the start of the log line.
    // retry_after appears only in the row whose answer has a Retry-After header.
    std::string answer, output, log;
  } cases[] = {
      {"HTTP/1.1 403 Forbidden\r\nRetry-After: 90\r\nContent-Length: 0\r\n\r\n",
       R"({"ok":false,"error":"HTTP 403","not_modified":false,"retry_after":90})", "bot: github acme/shop HTTP 403 after "},
      {"HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n", R"({"ok":false,"error":"HTTP 500","not_modified":false})",
       "bot: github acme/shop HTTP 500 after "},
  };
  for (const auto& c : cases) {
    github.then(c.answer);
    // A new capture for each row, so the "exited -1" line of the first cannot satisfy the check of
    // the second.
    testing::LogSince log;
    ProbeResult result = probe();
    EXPECT_EQ(result.exit_code, -1) << c.answer;
    EXPECT_EQ(result.output, c.output);
    EXPECT_TRUE(log.has(c.log)) << log.text();
    EXPECT_TRUE(log.has("probe in shop-1a2b3c4d exited -1 after ")) << log.text();
  }
  // A hint from the saved watch state is sent when nothing is remembered; its 304 has no items.
  ProbeResult hinted = probe(std::string("\"v1\""));
  // The failures above left nothing to hand back, so the output has no "items" key at all. A
  // reader must not take not_modified to mean that items are present.
  EXPECT_EQ(hinted.output, R"({"ok":true,"not_modified":true,"etag":"\"v1\""})");
}

// The conditional request keeps polling free while nothing changed, and the token that
// goes to GitHub shows up in no answer, log line or error text.
TEST_F(GithubProbe, AnUnchangedListingSpendsNoRateLimitAndTheTokenStaysHidden) {
  testing::LogSince log;
  std::vector<std::string> texts;
  ProbeResult first = probe();
  ASSERT_EQ(first.exit_code, 0);
  EXPECT_EQ(github.spent(), 1u);
  ProbeResult second = probe();
  EXPECT_EQ(github.spent(), 1u) << "the 304 costs nothing";
  EXPECT_EQ(Json::parse(second.output)["not_modified"], true);
  EXPECT_EQ(Json::parse(second.output)["items"], Json::parse(first.output)["items"]);
  EXPECT_TRUE(log.has("bot: github acme/shop not modified (304) after ")) << log.text();

  // New content also means a new tag, so the next conditional request gets a full answer, and the
  // count goes from 1 to 2.
  github.set_listing(R"([{"number": 13, "title": "Refunds fail", "state": "open"}])");
  ProbeResult changed = probe();
  EXPECT_EQ(github.spent(), 2u);
  Json listed = Json::parse(changed.output);
  EXPECT_EQ(listed["not_modified"], false);
  EXPECT_EQ(listed["etag"], github.etag());
  ASSERT_EQ(listed["items"].size(), 1u);
  EXPECT_EQ(listed["items"][0]["number"], 13);
  for (const auto& seen : github.requests()) EXPECT_EQ(seen.header("Authorization"), "Bearer tok-123");

  github.then("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
  ProbeResult refused = probe();
  EXPECT_EQ(refused.output, R"({"ok":false,"error":"HTTP 401","not_modified":false})");
  GithubListing unreachable;
  {
    // Overrides the endpoint for this one call, which is meant to fail at connecting and so yield
    // an error text that comes from the transport and not from an HTTP status.
    testing::ScopedEnv closed{"BRINDLEMOR_GITHUB_API", "http://127.0.0.1:1"};
    unreachable = list_github_issues(hub.string(), "acme/shop", std::nullopt);
  }
  ASSERT_TRUE(unreachable.error.has_value());
  // Covers success, 304, refusal, connection error and the whole log, as the token was in use
  // during each of them.
  for (const std::string& text : {first.output, second.output, changed.output, refused.output, *unreachable.error,
                                  log.text()})
    EXPECT_EQ(text.find("tok-123"), std::string::npos) << text;
}

// Watch threads list at once: each gets the items, and once every project holds the
// answer, a whole round of polls is free.
TEST_F(GithubProbe, ConcurrentListingsKeepTheirAnswers) {
  // Sized up front and never resized, so each thread can write its own slot without a lock.
  std::vector<GithubListing> got(6);
  // Six threads share three projects: i % 3 puts threads 0 and 3 on /hub/p0, 1 and 4 on /hub/p1, 2
  // and 5 on /hub/p2. The index is captured by value because the loop changes it while threads are
  // running, and the joins come before the slots are read.
  auto round = [&] {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i)
      threads.emplace_back(
          [&, i] { got[i] = list_github_issues(fmt::format("/hub/p{}", i % 3), "acme/shop", std::nullopt); });
    for (auto& thread : threads) thread.join();
  };
  round();
  for (const auto& listing : got) {
    EXPECT_TRUE(listing.ok) << listing.error.value_or("");
    ASSERT_TRUE(listing.items.has_value());
    EXPECT_EQ(listing.items->size(), 3u);
  }
  const std::uint64_t spent = github.spent();
  // Each of the three projects needs at least one full answer. At most all six threads get one,
  // when both threads of a project ask before either has stored its answer.
  EXPECT_GE(spent, 3u);
  EXPECT_LE(spent, 6u);
  round();
  for (const auto& listing : got) {
    EXPECT_TRUE(listing.not_modified);
    ASSERT_TRUE(listing.items.has_value());
    EXPECT_EQ(listing.items->size(), 3u);
  }
  EXPECT_EQ(github.spent(), spent);
}

TEST(GithubAccess, EndpointAndTheTokenOfTheGhStandIn) {
  testing::TempDir bin{"bm-gh-bin"};
  // The fake program is linked under the name gh, so that the normal search of PATH finds it.
  fs::create_symlink(testing::built_program("bm-fake-gh"), bin.path() / "gh");
  testing::write_file(bin.path() / "script.json", R"({"auth token": {"stdout": "gho_abc\n"}})");
  std::string path = bin.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  testing::ScopedEnv on_path{"PATH", path.c_str()};
  testing::ScopedEnv script{"BM_FAKE_GH_SCRIPT", (bin.path() / "script.json").c_str()};
  testing::ScopedEnv runs{"BM_FAKE_GH_LOG", (bin.path() / "runs.jsonl").c_str()};
  auto lines = [&] {
    std::vector<Json> out;
    std::string text = testing::read_text(bin.path() / "runs.jsonl");
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      out.push_back(Json::parse(text.substr(at, end - at)));
      at = end + 1;
    }
    return out;
  };
  {
    // A variable holding only whitespace counts as not set. The second half of the returned pair
    // tells whether the endpoint is a custom one.
    testing::ScopedEnv api{"BRINDLEMOR_GITHUB_API", " \t "};
    EXPECT_EQ(github_endpoint(), std::make_pair(std::string(kGithubPublicApi), false));
  }
  {
    testing::ScopedEnv api{"BRINDLEMOR_GITHUB_API", " http://127.0.0.1:9/api/// "};
    testing::ScopedEnv token{"BRINDLEMOR_GITHUB_TOKEN", nullptr};
    EXPECT_EQ(github_endpoint(), std::make_pair(std::string("http://127.0.0.1:9/api"), true));
    // The CLI's token belongs to GitHub itself, so a custom endpoint gets none unless the
    // environment names one.
    EXPECT_EQ(github_authorization(true), std::nullopt);
    EXPECT_TRUE(lines().empty()) << "a custom endpoint never asks the CLI";
  }
  // The token is kept for the whole process. Dropping whatever an earlier test left makes the
  // count of runs below exact.
  forget_github_token();
  testing::LogSince log;
  EXPECT_EQ(github_authorization(false), "Bearer gho_abc");
  EXPECT_EQ(github_authorization(false), "Bearer gho_abc");
  auto ran = lines();
  ASSERT_EQ(ran.size(), 1u) << "looked up once, then kept in memory";
  EXPECT_EQ(ran[0]["args"], Json::parse(R"(["auth","token"])"));
  // With stdin closed and prompts disabled, gh cannot sit waiting for an answer that nobody will
  // type.
  EXPECT_EQ(ran[0]["stdin"], "closed");
  EXPECT_EQ(ran[0]["GH_PROMPT_DISABLED"], "1");
  EXPECT_EQ(ran[0]["AGY_CLI_DISABLE_AUTO_UPDATE"], "true");
  EXPECT_EQ(ran[0]["PYTHONIOENCODING"], "utf-8");
  EXPECT_TRUE(log.has("bot: github token from gh: found (kept in memory, not logged)"));
  EXPECT_FALSE(log.has("gho_abc")) << "the token is never logged";
  // GitHub refusing the token of a custom endpoint is no reason to ask the CLI again.
  {
    testing::GithubStandIn custom;
    custom.then("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
    testing::ScopedEnv api{"BRINDLEMOR_GITHUB_API", custom.base_url().c_str()};
    EXPECT_EQ(list_github_issues("/hub/a", "acme/shop", std::nullopt).error, "HTTP 401");
  }
  EXPECT_EQ(github_authorization(false), "Bearer gho_abc");
  EXPECT_EQ(lines().size(), 1u) << "the kept token stays";
  std::string cmdline = ran[0]["cmdline"];
  EXPECT_TRUE(cmdline.ends_with("gh auth token ")) << cmdline;
  EXPECT_EQ(cmdline.find("gho_abc"), std::string::npos);

  // A forgotten token is looked up again; anything but one word on success is no token.
  struct {
    const char* script;
  } none[] = {
      {R"({"auth token": {"stdout": "two words\n"}})"},
      {R"({"auth token": {"stdout": "gho_a\ngho_b\n"}})"},
      {R"({"auth token": {"stdout": "gho_abc\n", "exit": 1}})"},
      {R"({"auth token": {"stdout": " \n"}})"},
  };
  // Starts at 1 for the successful lookup above; each row adds exactly one run, so the log ends at
  // five.
  std::size_t looked_up = 1;
  for (const auto& c : none) {
    testing::write_file(bin.path() / "script.json", c.script);
    // Without this the first row would be answered with the kept "gho_abc" and the new script
    // would never run.
    forget_github_token();
    EXPECT_EQ(github_authorization(false), std::nullopt) << c.script;
    EXPECT_EQ(lines().size(), ++looked_up) << c.script;
  }
  EXPECT_TRUE(log.has("bot: github token from gh: none; public repositories only"));
  // Searching for the bare prefix also catches the rejected outputs, such as "gho_a" from the
  // two-line row.
  EXPECT_FALSE(log.has("gho_")) << log.text();
  // Leaves no lookup result behind for later tests in the same process.
  forget_github_token();
}

// The argument names the projects to keep and the result is the number of entries dropped. Two
// projects watching the same repository have an entry each: keeping /hub/a drops one, repeating it
// drops none, and an empty list drops the last.
TEST(GithubAccess, PruningKeepsOnlyLiveProjects) {
  GithubStandIn github;
  testing::ScopedEnv api{"BRINDLEMOR_GITHUB_API", github.base_url().c_str()};
  (void)prune_github_listing_cache({});
  for (const char* project : {"/hub/a", "/hub/b"}) EXPECT_TRUE(list_github_issues(project, "acme/shop", std::nullopt).ok);
  EXPECT_EQ(prune_github_listing_cache({"/hub/a"}), 1u);
  EXPECT_EQ(prune_github_listing_cache({"/hub/a"}), 0u);
  EXPECT_EQ(prune_github_listing_cache({}), 1u);
}

// The bot-watch thread reads the project list on each sweep; the remembered web answers
// and GitHub listings of a project whose hub is gone go with it.
TEST(BotWakePrune, TheWatchThreadForgetsDeletedProjects) {
  testing::LocalHttpServer page([](const testing::HttpSeen&) {
    return testing::http_answer(200, "<html><body>Prices</body></html>", "text/html");
  });
  GithubStandIn github;
  testing::ScopedEnv api{"BRINDLEMOR_GITHUB_API", github.base_url().c_str()};
  testing::TempDir root{"bm-prune"};
  fs::path data = root.path() / "data";
  fs::path kept = data / "hub" / "shop-1a2b3c4d", gone = data / "hub" / "cart-5e6f7a8b";
  for (const auto& hub : {kept, gone}) fs::create_directories(hub);
  (void)prune_web_memory({});
  (void)prune_github_listing_cache({});
  // Gives both projects one web answer and one GitHub listing, so the sweep has one of each to
  // drop and one of each to keep.
  for (const auto& hub : {kept, gone}) {
    EXPECT_TRUE(fetch_web_outcome(hub.string(), page.base_url() + "/prices", std::nullopt).ok);
    EXPECT_TRUE(fetch_github_watch(hub.string(), "acme/shop", std::nullopt).ok);
  }
  fs::remove_all(gone);
  testing::LogSince log;
  {
    // The runner works on its own thread, so it is stopped before the memories are examined;
    // otherwise another sweep could change them between the checks.
    BotWatchRunner runner(data);
    ASSERT_TRUE(runner.start());
    // The wait ends at the first finished sweep. The deadline turns a sweep that never comes into
    // a failure at the assertion below instead of a hang.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (runner.sweeps() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    runner.stop();
    ASSERT_GT(runner.sweeps(), 0u);
  }
  EXPECT_TRUE(log.has("bot wake: pruned 0 file-clock, 0 watcher-cache, 0 capacity-hold, 0 collector, 1 web, 1 github, "
                      "and 0 trigger entry(s) for deleted projects"))
      << log.text();
  // Pruning again with the same live project is how the test looks into the memory: 0 means the
  // entry of the removed hub had already gone.
  EXPECT_EQ(prune_web_memory({kept.string()}), 0u) << "the deleted project's answer went on the watch thread";
  EXPECT_EQ(prune_github_listing_cache({kept.string()}), 0u);
  EXPECT_EQ(prune_web_memory({}), 1u) << "the live project's answer stays";
  EXPECT_EQ(prune_github_listing_cache({}), 1u);
}

}  // namespace
}  // namespace bm::bot

namespace bm::bot {
namespace {

// Builds a listing item. The default MEMBER keeps the "(outside author)" mark out of lines where a
// test does not ask for it.
GithubItem gh(std::uint64_t number, std::string state, std::uint64_t comments, std::string association = "MEMBER",
              std::string title = "Title") {
  GithubItem item;
  item.number = number;
  item.state = std::move(state);
  item.comments = comments;
  item.association = std::move(association);
  item.title = std::move(title);
  return item;
}
GithubListing listed(std::vector<GithubItem> items) {
  GithubListing listing;
  listing.ok = true;
  listing.items = std::move(items);
  return listing;
}
// Lets every event through, so the news lines depend on the listing and the state alone.
const GithubEventFilter kAll = [](std::string_view, std::string_view) { return true; };

TEST(GithubNews, TheFirstLookLearnsAndLaterPollsTellWhatChanged) {
  testing::LogSince log;
  // With no earlier state there is nothing to compare with, so the items are only recorded. Each
  // is stored as state and comment count, such as "open 3", and the next look is due at 100 + 300
  // = 400.
  auto first = evaluate_github_outcome("Scout", "acme/shop", listed({gh(12, "open", 3), gh(11, "open", 0), gh(5, "closed", 1)}),
                                       100, 100, std::nullopt, 300, kAll);
  EXPECT_TRUE(first.lines.empty());
  EXPECT_EQ(first.state.newest, 12u);
  EXPECT_EQ(first.state.items.size(), 3u);
  EXPECT_EQ(first.state.items.at(12), "open 3");
  EXPECT_EQ(first.state.next, 400);
  EXPECT_TRUE(log.has("bot: Scout started watching github acme/shop (3 items): nothing fires on the first look"));

  std::string long_title(300, 't');
  // Called at 200 although the next look was due at 400: the evaluation does not check the
  // schedule, which is left to its caller.
  auto second = evaluate_github_outcome(
      "Scout", "acme/shop",
      listed({gh(14, "closed", 0, "NONE", "Opened\nand   closed"), gh(13, "open", 0, "contributor", long_title),
              gh(12, "open", 4), gh(11, "merged", 0), gh(5, "open", 1), gh(3, "open", 2)}),
      200, 200, first.state, 300, kAll);
  // Lines come in rising number order. 12 went from 3 comments to 4, 11 from open to merged, and 5
  // from closed to open. 13 and 14 lie above the newest number seen (12), so they are new; NONE
  // and contributor both count as outside authors. 3 is neither remembered nor above 12, so it is
  // old and its turning up is told as a comment. Line breaks and runs of spaces in a title become
  // one space, and 300 characters are cut to 200 plus an ellipsis.
  EXPECT_EQ(second.lines, (std::vector<std::string>{
                              "[gh:#3] commented: Title",
                              "[gh:#5] opened: Title",
                              "[gh:#11] merged: Title",
                              "[gh:#12] commented: Title",
                              "[gh:#13] opened (outside author): " + std::string(200, 't') + "\u2026",
                              "[gh:#14] closed (outside author): Opened and closed",
                          }));
  EXPECT_EQ(second.state.newest, 14u);
  EXPECT_TRUE(log.has("bot: Scout github acme/shop: 6 news line(s)"));

  // The same listing again brings nothing; three quiet polls double the wait.
  MindGithub state = second.state;
  auto listing = listed({gh(14, "closed", 0), gh(12, "open", 4)});
  // Each round passes on the state of the last, which is how the quiet count reaches 3. The wait
  // is then 2 x 300 = 600, so the next look after 500 is due at 1100.
  for (double at : {300.0, 400.0, 500.0}) {
    auto quiet = evaluate_github_outcome("Scout", "acme/shop", listing, at, at, state, 300, kAll);
    EXPECT_TRUE(quiet.lines.empty());
    state = quiet.state;
  }
  EXPECT_EQ(state.quiet, 3u);
  EXPECT_EQ(state.next, 500 + 600);

  // The filter decides which events count; another repository starts over.
  auto filtered = evaluate_github_outcome("Scout", "acme/shop", listed({gh(15, "open", 0), gh(16, "merged", 0)}), 600,
                                          600, state, 300,
                                          [](std::string_view kind, std::string_view) { return kind == "merged"; });
  // 15 is new as well, but its "opened" event is refused by the filter, which leaves the merge of
  // 16.
  EXPECT_EQ(filtered.lines, std::vector<std::string>{"[gh:#16] merged: Title"});
  // The state still belongs to acme/shop, where number 1 would pass for an old item and be told as
  // commented. The differing repository name discards it instead.
  auto moved = evaluate_github_outcome("Scout", "acme/other", listed({gh(1, "open", 0)}), 700, 700, state, 300, kAll);
  EXPECT_TRUE(moved.lines.empty()) << "a first look for the new repository";
  EXPECT_EQ(moved.state.repo, "acme/other");
}

TEST(GithubNews, FailuresBackOffAndKeepWhatWasSeen) {
  GithubListing failed;
  failed.error = "HTTP 502";
  MindGithub state;
  state.repo = "acme/shop";
  state.newest = 9;
  state.items = {{9, "open 1"}};
  std::vector<double> waits;
  // The wait doubles from the interval with each failure in a row: 300 x 2 = 600, then 1200, up to
  // 76800 at the eighth. The ninth would be 153600 and is held at 86400 seconds, one day, as are
  // the two after it.
  for (int i = 0; i < 11; ++i) {
    auto step = evaluate_github_outcome("Scout", "acme/shop", failed, 0, 1000, state, 300, kAll);
    waits.push_back(*step.state.next - 1000);
    state = step.state;
  }
  EXPECT_EQ(waits, (std::vector<double>{600, 1200, 2400, 4800, 9600, 19200, 38400, 76800, 86400, 86400, 86400}));
  EXPECT_EQ(state.newest, 9u);
  EXPECT_EQ(state.items.size(), 1u);
  failed.retry_after = 90000;
  // The server's own delay may exceed the one-day cap: 1000 + 90000 = 91000, not 1000 + 86400.
  EXPECT_EQ(*evaluate_github_outcome("Scout", "acme/shop", failed, 0, 1000, state, 300, kAll).state.next, 91000);
  // One good answer ends the run of failures, even though the item is unchanged and brings no
  // news.
  auto back = evaluate_github_outcome("Scout", "acme/shop", listed({gh(9, "open", 1)}), 5, 5, state, 300, kAll);
  EXPECT_EQ(back.state.fails, 0u);
  EXPECT_EQ(back.state.at, 5);
}

// A bot whose watch names github, on a checkout whose origin is on GitHub: the wake
// pass asks for the listing off the watch thread, the probe fetches it from the API
// stand-in, and the next looks learn and then tell the news.
TEST(GithubNews, TheWatchPassReadsTheRepositoryThroughTheProbe) {
  GithubStandIn github;
  testing::ScopedEnv api{"BRINDLEMOR_GITHUB_API", github.base_url().c_str()};
  testing::TempDir root{"bm-github-watch"};
  fs::path data = root.path() / "data", hub = data / "hub" / "shop-1a2b3c4d", repo = root.path() / "shop";
  fs::create_directories(hub);
  fs::create_directories(repo);
  // The repository to watch is read from the checkout's origin, so a real git directory is needed;
  // the ssh form of the address has to yield acme/shop.
  ASSERT_EQ(std::system(fmt::format("git -C '{}' init -q && git -C '{}' remote add origin git@github.com:acme/shop.git",
                                    repo.string(), repo.string())
                            .c_str()),
            0);
  auto location = hub_bots_location(hub);
  ASSERT_TRUE(write_bot(location, "Scout", "Watches the repository.", "claude", false));
  ASSERT_TRUE(set_bot_watch(location, "Scout", Json{{"sources", {"github"}}}));
  (void)prune_github_listing_cache({});
  BotWakeState state;
  // Plays the part of the probe threads. The queued jobs are swapped out first, which leaves
  // state.probes empty for the next pass. The returned size still counts the jobs after they were
  // moved from.
  auto run_probes = [&] {
    std::vector<ProbeJob> jobs;
    jobs.swap(state.probes);
    for (auto& job : jobs) {
      EXPECT_EQ(job.label, "\x01github acme/shop");
      (void)run_watch_probe(std::move(job));
    }
    return jobs.size();
  };
  double t = watch_now();
  (void)wake_project_bots(state, data, hub, repo, t, false, "start");
  // The first pass has no listing to look at and only queues the probe. Its result is read by the
  // pass after it.
  ASSERT_EQ(run_probes(), 1u);
  testing::LogSince log;
  auto learned = wake_project_bots(state, data, hub, repo, t + 1, false, "probe done");
  EXPECT_TRUE(learned.judgments.empty());
  EXPECT_TRUE(log.has("bot: Scout started watching github acme/shop (3 items): nothing fires on the first look"))
      << log.text();

  // Queued for the next probe: 13 is new and 12 is still open with 3 comments, so there is exactly
  // one thing to tell.
  github.then(testing::http_answer(
      200, R"([{"number": 13, "title": "Refunds fail", "state": "open", "author_association": "OWNER"},)"
           R"({"number": 12, "title": "Checkout breaks", "state": "open", "comments": 3}])",
      "application/json", {{"ETag", "\"v2\""}}));
  Bot stored = list_bots(location).front();
  (void)wake_one_bot(state, data, hub, stored, t + 2, repo);
  ASSERT_EQ(run_probes(), 1u);
  // The tag from the first probe is sent, yet the queued answer is a full 200 with a new tag, so
  // the listing is compared afresh.
  EXPECT_EQ(github.requests().back().header("If-None-Match"), "\"v1\"");
  auto told = wake_one_bot(state, data, hub, stored, t + 3, repo);
  ASSERT_EQ(told.judgments.size(), 1u);
  // 12 matches its remembered "open 3" and stays silent, and the OWNER association gives 13 no
  // outside-author mark.
  EXPECT_EQ(told.judgments[0].lines, std::vector<std::string>{"[gh:#13] opened: Refunds fail"});
}

}  // namespace
}  // namespace bm::bot
