// The briefing's waiting list and the answers to the questions it shows, against a real
// terminal host whose program draws a numbered question and prints the key it got.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "agent/session_host.h"
#include "agent/session_screens.h"
#include "commands/projects.h"
#include "hub/hub_folders.h"
#include "shell/dispatcher.h"
#include "shell/work_pool.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "system/paths.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds one project with its hub and, when a test asks for it, one session folder with a live
// host. Only the commands of projects_commands are registered.
class Questions : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher.add(commands::projects_commands());
    fs::create_directories(project);
    ASSERT_TRUE(hub::create_hub_folder(hub::hub_folder_name(project, system::data_dir()), project));
  }
  // The host is killed and waited for before its folder is removed, so it cannot write there
  // during the removal.
  void TearDown() override {
    agent::forget_session_screen(id);
    auto text = bm::testing::read_text(folder() / "host.pid");
    // A test that started no host has no host.pid, which reads as empty and gives 0. The check for
    // a positive number matters because kill with 0 would signal the test's own process group.
    if (pid_t pid = text.empty() ? 0 : std::stoi(text); pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(folder());
    fs::remove_all(project);
  }
  fs::path folder() const { return system::data_dir() / "sessions" / id; }
  // A real host running a program that asks, then prints the one key it reads.
  void start_asking() {
    // Creates the session folder together with ipc; the files written next need it to exist.
    fs::create_directories(folder() / "ipc");
    std::ofstream(folder() / "size") << "80 24\n";
    // The author given here comes back as the title of the waiting item.
    std::ofstream(folder() / "meta.json") << Json{{"project", project.string()}, {"author", "Claude Ada"}, {"started", 1.0}}.dump();
    // The companion's own host, as sessions have it: its command line names its socket.
    auto spawned = agent::spawn_session_host(bm::testing::built_program("brindlemor-zor"), folder() / "sock", project, 80,
                                             24,
                                             {"sh", "-c",
                                              "printf 'Pick a fruit:\\n1. Apple\\n2. Pear\\n'; stty raw -echo; "
                                              "k=$(dd bs=1 count=1 2>/dev/null); stty sane; echo \"got:$k\"; sleep 30"},
                                             {});
    // The program turns echo off and reads a single key without Enter, so "got:" appears only once
    // a key has arrived. A failed ASSERT leaves just this helper, so the test checks HasFailure
    // afterwards.
    ASSERT_TRUE(spawned) << spawned.error();
    // Marks the session as asking, which the briefing reports as its reason for waiting.
    bm::testing::write_file(folder() / "ipc" / "activity", "asking");
  }
  // Joins the screen's lines into one text; a screen that cannot be read gives an empty text,
  // which lets callers simply poll again.
  std::string screen_text() {
    std::string out;
    for (const auto& line : agent::session_screen_lines(system::data_dir(), id, 24).value_or(std::vector<std::string>{}))
      out += line + "\n";
    return out;
  }
  // The briefing with the screens read, once the program's question is drawn.
  Json asked() {
    Json waiting;
    // The host and its program start in their own time, so the briefing is asked every 100 ms for
    // up to 30 seconds.
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      auto got = dispatcher.call("briefing", {{"screens", true}});
      EXPECT_TRUE(got) << (got ? "" : got.error());
      if (!got) return Json();
      waiting = (*got)["waiting"];
      if (waiting.size() == 1 && waiting[0]["question"].is_object()) return waiting[0];
      // Clears this session's question watch, so the next round does not build on one begun before
      // the question was drawn.
      agent::forget_question_watches({id});
      std::this_thread::sleep_for(100ms);
    }
    // Records the last waiting list and the log for diagnosis. The null returned here fails the
    // caller's is_object check.
    ADD_FAILURE() << waiting.dump() << "\n" << bm::testing::app_log_text();
    return Json();
  }
  shell::CommandResult answer(Json args) { return dispatcher.call("question_answer", std::move(args)); }

  std::string id = "ask-session-1";
  fs::path project = system::data_dir() / "work" / "fruit";
  shell::WorkPool pool{2, "test"};
  shell::Dispatcher dispatcher{pool};
};

TEST_F(Questions, TheBriefingShowsTheQuestionAndOnlyAFittingAnswerWithItsKeyIsTyped) {
  start_asking();
  ASSERT_FALSE(HasFailure());
  Json item = asked();
  ASSERT_TRUE(item.is_object());
  EXPECT_EQ(item["why"], "asking");
  EXPECT_EQ(item["session"], id);
  EXPECT_EQ(item["title"], "Claude Ada");
  // The item names its project by hub folder, not by path.
  EXPECT_EQ(item["project"], hub::hub_folder_name(project, system::data_dir()).filename().string());
  const Json& q = item["question"];
  EXPECT_EQ(q["text"], "Pick a fruit:");
  EXPECT_EQ(q["choices"], Json::parse(R"([{"number":1,"label":"Apple","recommended":false},)"
                                      R"({"number":2,"label":"Pear","recommended":false}])"));
  EXPECT_EQ(q["several"], false);
  // The key ties an answer to the question that was read, so each answer below sends it back.
  std::string key = q["key"].get<std::string>();
  ASSERT_FALSE(key.empty());

  // Without the screens the item is listed, its question not read.
  auto quick = dispatcher.call("briefing", Json::object());
  ASSERT_TRUE(quick);
  EXPECT_TRUE((*quick)["waiting"][0]["question"].is_null());

  // Each refusal differs from the good answer in one respect: a key of another question gives
  // "changed", while an id with a slash or of no session gives "gone".
  EXPECT_EQ(answer({{"id", id}, {"key", "another question"}, {"choice", 1}}), Json("changed"));
  EXPECT_EQ(answer({{"id", "a/b"}, {"key", key}, {"choice", 1}}), Json("gone"));
  EXPECT_EQ(answer({{"id", "no-such-session"}, {"key", key}, {"choice", 1}}), Json("gone"));
  // The question offers only 1 and 2.
  EXPECT_EQ(answer({{"id", id}, {"key", key}, {"choice", 7}}).error(), "choice 7 does not answer this question");
  // A list of choices belongs to a question that takes several, and this one has several set to
  // false.
  EXPECT_EQ(answer({{"id", id}, {"key", key}, {"choices", {1}}}).error(),
            "choices [1] with Space, then Submit does not answer this question");
  EXPECT_FALSE(answer({{"id", id}, {"key", key}, {"choice", 300}}));  // refused by the argument reading
  // The program reads exactly one key, so a key typed by a refused answer would already show here
  // and would use up the read meant for the real answer.
  EXPECT_EQ(screen_text().find("got:"), std::string::npos) << "nothing was typed so far";

  EXPECT_EQ(answer({{"id", id}, {"key", key}, {"choice", 2}}), Json("sent"));
  // "sent" does not wait for the program's reply, so the screen is polled until the typed 2 shows
  // up.
  bool typed = false;
  for (auto deadline = std::chrono::steady_clock::now() + 20s; !typed && std::chrono::steady_clock::now() < deadline;) {
    typed = screen_text().find("got:2") != std::string::npos;
    if (!typed) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(typed) << screen_text();
  EXPECT_TRUE(bm::testing::app_log_text().find(id + ": choice 2 typed in") != std::string::npos);
}

TEST_F(Questions, AnEmptyDataFolderGivesAnEmptyBriefing) {
  // A null for screens is accepted like a missing argument.
  auto got = dispatcher.call("briefing", {{"screens", nullptr}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["waiting"], Json::array());
  EXPECT_EQ((*got)["merged"], Json::array());
  // With no missions to divide by, the percentage is null and not 0, and botAlerts is left out
  // instead of being sent empty.
  EXPECT_TRUE((*got)["numbers"]["passPercent"].is_null());
  EXPECT_FALSE(got->contains("botAlerts"));
}

}  // namespace
}  // namespace bm::app
