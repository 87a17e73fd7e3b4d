// Screen watches and answers typed into real terminal hosts (the built companion's
// `host`) running the agent stand-in, which draws questions and shows what it was typed.
#include "agent/answer_typing.h"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>

#include <atomic>
#include <thread>

#include "agent/approval_decay.h"
#include "agent/session_host.h"
#include "agent/session_screens.h"
#include "agent/state_file.h"
#include "host_test_util.h"
#include "hub/mission_save.h"
#include "support/files.h"
#include "system/text.h"

namespace bm::agent {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bm::testing::write_file;
using testing::LogWatch;

// Polls every 20 ms against the steady clock, which a change of the system time does not move. The
// check after the loop catches a condition met during the last sleep and gives a limit of zero one
// try.
bool wait_for(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

class Asking : public testing::SessionsTest {
 protected:
  // Watches are kept per session id outside the fixture, so they are dropped here; otherwise a
  // later test that reuses an id such as "auto" could meet an old one.
  ~Asking() override {
    for (const auto& id : started) forget_session_screen(id);
  }
  fs::path folder_of(const std::string& id) const { return data / "sessions" / id; }
  // A session whose host runs the stand-in with these commands, asking.
  void start(const std::string& id, std::vector<std::string> commands) {
    // The program goes first, so the test's own strings become its arguments, which it carries out
    // in order.
    commands.insert(commands.begin(), testing::fake_agent());
    fs::create_directories(folder_of(id));
    auto spawned = spawn_session_host(testing::zor_program(), folder_of(id) / "sock", project, 80, 24, commands, {});
    // In a helper, ASSERT leaves the helper and not the test: after a failed spawn the test is
    // marked failed but runs on, with no activity file and no entry in started.
    ASSERT_TRUE(spawned) << spawned.error();
    write_file(folder_of(id) / "ipc" / "activity", "asking");
    started.push_back(id);
  }
  // The session's screen as its watch shows it, joined by line feeds.
  std::string screen(const std::string& id) {
    // Asks for 40 lines where the terminal has 24 rows, so the whole screen is covered. A session
    // that cannot be read gives an empty string, which the searches treat as not shown.
    auto lines = session_screen_lines(data.path(), id, 40);
    std::string out;
    for (const auto& line : lines.value_or(std::vector<std::string>{})) out += line + "\n";
    return out;
  }
  bool screen_shows(const std::string& id, std::string_view text, std::chrono::milliseconds limit = 10s) {
    return wait_for(limit, [&] { return screen(id).find(text) != std::string::npos; });
  }
  // Ids of the sessions whose host did start, for the destructor to forget.
  std::vector<std::string> started;
};

TEST_F(Asking, OnlyAnAskingSessionHasAQuestionAndOneWatchServesEveryCaller) {
  start("pick", {"line Pick a fruit:", "line 1. Apple", "line 2. Pear", "raw", "keys 1", "wait"});
  // The menu is the same in both states; the activity file decides whether it counts as a
  // question. The line feed written after "asking" below must not matter.
  write_file(folder_of("pick") / "ipc" / "activity", "working");
  EXPECT_FALSE(current_question(data.path(), "pick"));
  write_file(folder_of("pick") / "ipc" / "activity", "asking\n");
  ASSERT_TRUE(screen_shows("pick", "2. Pear"));
  // Waiting for the screen has already opened a watch. It is dropped so that the two threads start
  // with none and race to create it.
  forget_session_screen("pick");

  LogWatch log;
  std::optional<SessionWatch> a, b;
  std::thread first([&] { a = watch_session_screen(data.path(), "pick"); });
  std::thread second([&] { b = watch_session_screen(data.path(), "pick"); });
  first.join();
  second.join();
  ASSERT_TRUE(a && b);
  // The same watch for both callers and one log line show that the slower thread joined the first
  // one's watch instead of opening its own.
  EXPECT_EQ(a->watch, b->watch);
  EXPECT_EQ(log.count("pick: reading its question"), 1u) << log.text();

  auto question = current_question(data.path(), "pick");
  ASSERT_TRUE(question);
  EXPECT_EQ(question->text, "Pick a fruit:");
  ASSERT_EQ(question->options.size(), 2u);
  EXPECT_EQ(question->options[1].label, "Pear");
  EXPECT_NE(session_connection("pick"), nullptr);

  EXPECT_FALSE(current_question(data.path(), "no-such-session"));
  // An id that steps out of the sessions folder must give no question, just like an unknown one.
  EXPECT_FALSE(current_question(data.path(), "../pick"));
}

TEST_F(Asking, AnAnswerIsTypedOnlyWhileItsQuestionIsStillShown) {
  start("race", {"line Pick a fruit:", "line 1. Apple", "line 2. Pear", "raw", "sleep 1500", "print \\e[2J\\e[H",
                 "line Pick a colour:", "line 1. Red", "line 2. Blue", "keys 1", "line done", "wait"});
  auto first = current_question(data.path(), "race");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->text, "Pick a fruit:");
  ASSERT_TRUE(screen_shows("race", "Pick a colour:"));

  LogWatch log;
  // The screen text read with the question is handed back and compared with what is shown now.
  // Choice 1 exists in both menus, so without the comparison "Apple" would be typed as "Red".
  auto stale = type_answer(data.path(), "race", first->screen_text, QuestionAnswer::choice(1), true);
  ASSERT_TRUE(stale) << stale.error();
  EXPECT_EQ(*stale, TypeOutcome::Changed);
  EXPECT_TRUE(log.has("race: nothing typed, Changed")) << log.text();
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(screen("race").find("keys:"), std::string::npos) << screen("race");

  auto second = current_question(data.path(), "race");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->text, "Pick a colour:");
  auto typed = type_answer(data.path(), "race", second->screen_text, QuestionAnswer::choice(2), false);
  ASSERT_TRUE(typed) << typed.error();
  EXPECT_EQ(*typed, TypeOutcome::Sent);
  EXPECT_TRUE(screen_shows("race", "keys: 32")) << screen("race");
  EXPECT_TRUE(log.has("race: choice 2 typed in")) << log.text();
  // The stand-in's menu is no yes/no question: nothing was counted.
  EXPECT_FALSE(fs::exists(data / "approvals.json"));
}

TEST_F(Asking, AnswersThatDoNotFitAreRefusedAndNothingIsTyped) {
  start("fit", {"line Trust this folder?", "line 1. Yes, I trust this folder", "line 2. No", "raw", "keys 1", "wait"});
  auto question = current_question(data.path(), "fit");
  ASSERT_TRUE(question);
  ASSERT_TRUE(question->trust_prompt);
  // Each answer misses for its own reason: a number beyond the two choices, ticks for a menu that
  // takes one choice, and free text where no option accepts it. The sentence returned must also be
  // the one logged.
  struct Case {
    QuestionAnswer answer;
    std::string error;
  } cases[] = {
      {QuestionAnswer::choice(7), "choice 7 does not answer this question"},
      {QuestionAnswer::ticks({1}), "choices [1] with Space, then Submit does not answer this question"},
      {QuestionAnswer::written("yes"), "a written answer of 3 characters typed after Escape does not answer this question"},
  };
  LogWatch log;
  for (const auto& c : cases) {
    auto typed = type_answer(data.path(), "fit", question->screen_text, c.answer, true);
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error(), c.error);
    EXPECT_TRUE(log.has("fit: answer not typed in: " + c.error)) << log.text();
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(screen("fit").find("keys:"), std::string::npos);

  // A session without a host is an outcome, Gone, and not an error, so callers can tell it from an
  // answer that does not fit.
  auto gone = type_answer(data.path(), "no-host", "x", QuestionAnswer::choice(1), true);
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, TypeOutcome::Gone);
  // A session that no longer asks gets nothing, unless its screen is a folder-trust menu,
  // which comes before any hook of the tool has said it asks.
  start("run", {"line Run it?", "line 1. Yes", "line 2. No", "raw", "keys 1", "wait"});
  auto run = current_question(data.path(), "run");
  ASSERT_TRUE(run);
  write_file(folder_of("run") / "ipc" / "activity", "working");
  gone = type_answer(data.path(), "run", run->screen_text, QuestionAnswer::choice(1), true);
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, TypeOutcome::Gone);
  EXPECT_TRUE(log.has("run: nothing typed, Gone"));
  write_file(folder_of("fit") / "ipc" / "activity", "working");
  auto trusted = type_answer(data.path(), "fit", question->screen_text, QuestionAnswer::choice(1), true);
  ASSERT_TRUE(trusted);
  EXPECT_EQ(*trusted, TypeOutcome::Sent);
  EXPECT_TRUE(screen_shows("fit", "keys: 31")) << screen("fit");
}

TEST_F(Asking, TwoAnswersAtOnceTypeOne) {
  start("both", {"line What next?", "line 1. Stop here", "line 2. Type something.", "echo", "wait"});
  auto question = current_question(data.path(), "both");
  ASSERT_TRUE(question);
  LogWatch log;
  // Starts as Gone so that a writer thread that never stored its result could not be taken for
  // Sent.
  std::expected<TypeOutcome, std::string> slow = TypeOutcome::Gone;
  std::thread writer([&] { slow = type_answer(data.path(), "both", question->screen_text, QuestionAnswer::written("go on"), true); });
  // The head start lets the first answer claim the session. A written answer takes several steps
  // to type, so the second call arrives in the middle of it and has to return Changed instead of
  // waiting its turn and typing into whatever comes next.
  std::this_thread::sleep_for(150ms);
  auto second = type_answer(data.path(), "both", question->screen_text, QuestionAnswer::written("stop"), true);
  writer.join();
  ASSERT_TRUE(slow && second);
  EXPECT_EQ(*slow, TypeOutcome::Sent);
  EXPECT_EQ(*second, TypeOutcome::Changed);
  EXPECT_TRUE(log.has("both: an answer is being typed already")) << log.text();
  EXPECT_TRUE(screen_shows("both", "go on")) << screen("both");
  // The search is case-sensitive, so the option "Stop here" does not match; only the refused
  // answer would put "stop" on the screen.
  EXPECT_EQ(screen("both").find("stop"), std::string::npos);
}

TEST_F(Asking, TheUsersYesFeedsTheStreakAndAnAutomaticYesDoesNot) {
  std::vector<std::string> prompt{"line Bash command", "line npm test", "line Do you want to proceed?",
                                  "line 1. Yes",       "line 2. No",   "raw",
                                  "keys 1",            "wait"};
  // The last argument of type_answer says whether the user gave the answer. Here it is true, and
  // the yes is counted under the command read from the screen, "run: npm test".
  start("user", prompt);
  auto question = current_question(data.path(), "user");
  ASSERT_TRUE(question);
  ASSERT_TRUE(question->yes_no);
  auto typed = type_answer(data.path(), "user", question->screen_text, QuestionAnswer::choice(1), true);
  ASSERT_TRUE(typed && *typed == TypeOutcome::Sent);
  EXPECT_EQ(bm::testing::read_text(data / "approvals.json"), R"({"streaks":[["run: npm test",1]],"rules":[]})");

  start("auto", prompt);
  question = current_question(data.path(), "auto");
  ASSERT_TRUE(question);
  // The same command with false: the file must keep its count of 1, where a counted yes would make
  // it 2. Otherwise automatic answers could build up a rule by themselves.
  typed = type_answer(data.path(), "auto", question->screen_text, QuestionAnswer::choice(1), false);
  ASSERT_TRUE(typed && *typed == TypeOutcome::Sent);
  EXPECT_EQ(bm::testing::read_text(data / "approvals.json"), R"({"streaks":[["run: npm test",1]],"rules":[]})");
}

TEST_F(Asking, ListedSessionsOfAutomaticMissionsAndRuleCoveredQuestionsAreAnsweredAndLeaveTheList) {
  hub::Mission m;
  m.id = 7;
  m.title = "Fix it";
  m.goal = "goal";
  m.status = "running";
  ASSERT_TRUE(hub::save_mission(hub, m));
  // The session's meta.json is what ties it to a mission, by hub path and number; the number must
  // match the mission saved above.
  auto automatic_meta = "{\"hub\":\"" + hub.string() + "\",\"mission\":7}";
  start("mission", {"line Pick a fruit:", "line 1. Apple", "line 2. Pear", "raw", "keys 1", "wait"});
  write_file(folder_of("mission") / "meta.json", automatic_meta);
  // Choice 1 would also tell the tool to stop asking, so a rule has to pick the plain "Yes", here
  // choice 2. A menu where the plain yes came first would not show the difference.
  std::vector<std::string> npm{"line Bash command", "line npm test", "line Do you want to proceed?",
                               "line 1. Yes, and don't ask again", "line 2. Yes", "line 3. No", "raw", "keys 1", "wait"};
  start("ruled", npm);
  start("user", {"line Bash command", "line npm publish", "line Do you want to proceed?", "line 1. Yes",
                 "line 2. No", "raw", "keys 1", "wait"});
  // Both commands have a rule, yet "npm publish" is still put to the user: its row stays, with an
  // empty command, and no key is typed. A rule in this file is therefore not enough for every
  // command.
  write_file(data / "approvals.json", R"({"streaks":[],"rules":["run: npm test","run: npm publish"]})");

  // Five rows go in and two are answered and removed, which leaves three: "user", the row flagged
  // true and the row without an id. The last two have no session behind them and are passed over.
  std::vector<ListedQuestion> rows{{"mission", {}, false}, {"ruled", {}, false}, {"user", {}, false},
                               {"excluded", {}, true}, {{}, {}, false}};
  LogWatch log;
  auto_answer_listed_sessions(data.path(), rows);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].session_id, "user");
  ASSERT_TRUE(rows[0].question);
  EXPECT_EQ(rows[0].question->command, "");
  EXPECT_TRUE(log.has("mission: auto-answered automatic mission prompt with choice 1, no alert shown")) << log.text();
  EXPECT_TRUE(log.has("ruled: auto-approved 'run: npm test' with choice 2, no alert shown")) << log.text();
  EXPECT_TRUE(log.has("'run: npm publish' card asked again")) << log.text();
  EXPECT_TRUE(screen_shows("mission", "keys: 31"));
  EXPECT_TRUE(screen_shows("ruled", "keys: 32"));
  EXPECT_EQ(screen("user").find("keys:"), std::string::npos);
  // Nothing the system typed by itself was counted.
  EXPECT_EQ(list_approval_rules(data.path()), (std::vector<std::string>{"run: npm publish", "run: npm test"}));
  // The two answered prompts left no streak behind, so automatic answers do not feed the rules
  // they rest on.
  EXPECT_EQ(load_approvals(data.path()).streaks.size(), 0u);
}

TEST_F(Asking, TheBackgroundPassAnswersAutomaticMissionsOnly) {
  hub::Mission m;
  m.id = 3;
  m.title = "Plan";
  m.goal = "goal";
  m.status = "planning";
  // This mission is still planning and carries the auto flag, unlike the running mission in the
  // test above, which has no flag; both count as automatic.
  m.extra.set("auto", true);
  ASSERT_TRUE(hub::save_mission(hub, m));
  std::vector<std::string> pick{"line Pick a title:", "line 1. Short", "line 2. Long", "raw", "keys 1", "wait"};
  // "auto" and "mine" draw the same menu, but "mine" gets no meta.json. The missing mission is the
  // one reason it is left for the user.
  start("auto", pick);
  write_file(folder_of("auto") / "meta.json", "{\"hub\":\"" + hub.string() + "\",\"mission\":3}");
  start("mine", pick);
  // A screen with text and nothing to pick (a working or idle tool) is no question,
  // though the activity still says asking: nothing is typed into it.
  start("busy", {"line Working on the title (12s)", "echo", "wait"});
  write_file(folder_of("busy") / "meta.json", "{\"hub\":\"" + hub.string() + "\",\"mission\":3}");
  // Both screens must be drawn before the pass runs; on a blank screen nothing would be typed
  // anyway and the checks below would prove nothing.
  ASSERT_TRUE(screen_shows("mine", "title"));
  ASSERT_TRUE(screen_shows("busy", "title"));
  LogWatch log;
  // Counts the sessions answered: one of three, as "mine" has no mission and "busy" has no menu.
  EXPECT_EQ(background_auto_answer(data.path()), 1u);
  EXPECT_TRUE(log.has("auto: background auto-answered automatic mission prompt with choice 1")) << log.text();
  EXPECT_TRUE(screen_shows("auto", "keys: 31")) << screen("auto");
  EXPECT_EQ(screen("mine").find("keys:"), std::string::npos);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(screen("busy").find("echo:"), std::string::npos) << screen("busy");
  EXPECT_FALSE(log.has("busy: background auto-answer")) << log.text();
  EXPECT_FALSE(log.has("busy: a written answer")) << log.text();
}

TEST_F(Asking, EndedWatchesAreReplacedAndEvictedTokenEntriesStay) {
  start("brief", {"line Continue?", "line 1. Yes", "line 2. No", "raw", "keys 1", "line bye"});
  auto question = current_question(data.path(), "brief");
  ASSERT_TRUE(question);
  auto typed = type_answer(data.path(), "brief", question->screen_text, QuestionAnswer::choice(1), false);
  ASSERT_TRUE(typed && *typed == TypeOutcome::Sent);
  ASSERT_TRUE(wait_for(10s, [&] { return !session_connection("brief"); }));
  EXPECT_FALSE(session_screen_lines(data.path(), "brief", 10));

  start("kept", {"line Hello", "wait"});
  auto watch = watch_session_screen(data.path(), "kept");
  ASSERT_TRUE(watch);
  // Adopting ties the watch to a view's token. The release below names another token and must have
  // no effect, or closing one view would cut off another.
  adopt_session_screen("kept", "view-1", *watch);
  release_session_screen("kept", "view-2");
  EXPECT_NE(session_connection("kept"), nullptr);
  // The host goes: the token entry stays until its view lets it go.
  write_file(folder_of("kept") / "exit", "0");
  LogWatch log;
  // The exit file marks the host as gone. The pass counts and drops the asking watch, while the
  // connection held for "view-1" remains until that same token is released.
  EXPECT_EQ(evict_screen_watches(data.path()), 1u);
  EXPECT_TRUE(log.has("evicted 1 dead or lost asking watch(es)")) << log.text();
  EXPECT_NE(session_connection("kept"), nullptr);
  release_session_screen("kept", "view-1");
  EXPECT_EQ(session_connection("kept"), nullptr);
  EXPECT_EQ(evict_screen_watches(data.path()), 0u);
}

TEST_F(Asking, CachedScreenLinesServeAQuietSessionWithoutTheHost) {
  start("quiet", {"line one", "line two", "wait"});
  ASSERT_TRUE(wait_for(10s, [&] {
    auto lines = session_screen_lines(data.path(), "quiet", 2);
    return lines && *lines == std::vector<std::string>{"one", "two"};
  }));
  // Without the watch the next read has to fetch the lines from the host, and that fetch is what
  // fills the copy tested here.
  forget_session_screen("quiet");
  // Quiet for ten seconds when fetched: the copy is good while the output time stays.
  write_file(folder_of("quiet") / "output", fmt::format("{:.6f}", unix_now() - 10));
  ASSERT_EQ(session_screen_lines(data.path(), "quiet", 2), (std::vector<std::string>{"one", "two"}));
  auto host = live_host_pid(folder_of("quiet") / "sock");
  ASSERT_TRUE(host);
  // A stopped process stays alive but cannot answer, so lines returned from here on must come from
  // the copy. The checks up to SIGCONT are EXPECTs, so a failure still reaches the line that wakes
  // the host.
  ASSERT_EQ(::kill(*host, SIGSTOP), 0);
  EXPECT_EQ(session_screen_lines(data.path(), "quiet", 2), (std::vector<std::string>{"one", "two"}));
  // A shorter request is served from the same copy and gets its last lines, not its first.
  EXPECT_EQ(session_screen_lines(data.path(), "quiet", 1), (std::vector<std::string>{"two"}));
  // New output since: the stopped host is asked and does not answer.
  write_file(folder_of("quiet") / "output", fmt::format("{:.6f}", unix_now()));
  // The output time is now newer than the copy. The old lines must not be passed off as current,
  // so the call fails while the host is silent.
  EXPECT_FALSE(session_screen_lines(data.path(), "quiet", 2));
  ::kill(*host, SIGCONT);
  // Once the host runs again the same request succeeds, so the failed attempt did not leave the
  // session unreadable.
  EXPECT_EQ(session_screen_lines(data.path(), "quiet", 2), (std::vector<std::string>{"one", "two"}));
}

}  // namespace
}  // namespace bm::agent
