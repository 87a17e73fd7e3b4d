/*
 * Runs the desktop's request broker on a thread over a temporary data folder and checks how it
 * answers request files. Fixture tests prepare a session folder, send an op through the companion
 * client and compare the exact answer, then look at what is left on disk and in the app log; the
 * workflow test writes its request files by hand. Much of an outcome hangs on the session's owner
 * record: its author appears in the log, its directory must be a hub of this home for the hub ops,
 * and its project selects the saved info. The Info tab unlock is state shared by the whole
 * process, so the fixture clears it around its tests. The plain tests at the end call the building
 * blocks directly, with no broker thread.
 */
#include "broker/session_requests.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <tuple>

#include "agent/session_ipc.h"
#include "hub/hub_issue.h"
#include "hub/issue_moves.h"
#include "hub/mission_files.h"
#include "hub/issue_store.h"
#include "server/ipc.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "vault/vault_item.h"
#include "vault/vault_items.h"
#include "vault/vault_lock.h"

namespace bm::app::broker {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using bm::testing::write_file;

// A log that cannot be read comes back as empty text, in which a search for something forbidden
// finds nothing. A check that text is absent therefore needs one beside it that finds a line.
std::string app_log() {
  auto bytes = system::posix::read_file(system::log_dir() / "brindlemor.log");
  return bytes ? *bytes : std::string();
}

// A data folder with a broker thread serving it for the test's length.
class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The unlock outlives a test, so it is cleared before the broker thread starts and can read
    // it.
    record_info_tab_unlock(std::nullopt);
    fs::create_directories(data() / "hub" / "alpha");
    // The thread gets its own copy of the path and runs until the jthread asks it to stop.
    broker_ = std::jthread([data = data()](std::stop_token stop) { run_broker(data, stop); });
  }
  // The broker is still running here, since the fixture's members are destroyed only after
  // TearDown.
  void TearDown() override { record_info_tab_unlock(std::nullopt); }

  const fs::path& data() const { return home_.path(); }

  // A session IPC folder with its owner record, as the desktop program prepares it.
  fs::path owned_session(const std::string& name, const std::string& directory = "") {
    fs::path ipc = data() / "sessions" / name / "ipc";
    fs::create_directories(ipc / "requests");
    fs::create_directories(ipc / "responses");
    // The record has no project, which the hub_drop, hub_assign and vault workers ask for. Tests
    // that need those workers to go further write their own record with a project.
    Json owner = {{"directory", directory.empty() ? (data() / "hub" / "alpha").string() : directory},
                  {"author", "agent-7"}};
    // The function returns a value, so a fatal ASSERT, which returns nothing, cannot be used here.
    EXPECT_TRUE(agent::write_ipc_registration(data(), ipc, owner).has_value());
    return ipc;
  }

  // Sends one op and blocks until it has an outcome: the answer's text when it was ok, otherwise
  // the refusal's text as the error. The args are taken by value because limit_seconds is written
  // over whatever the caller gave.
  std::expected<std::string, std::string> ask(const fs::path& ipc, std::string_view op, mcp::RequestArgs args = {}) {
    args["limit_seconds"] = "5";
    return mcp::app_request(mcp::make_ipc_client(ipc, std::nullopt, std::nullopt), op, std::move(args));
  }

  // Declared before the thread so that it is destroyed after it: the jthread is stopped and joined
  // first, and the folder goes only when nothing serves it any more.
  testing::TempDir home_;
  std::jthread broker_;
};

TEST_F(BrokerTest, AnswersTheOpTableThroughTheCompanionClient) {
  fs::path ipc = owned_session("s-table");
  // The ok flag says which side of the answer must hold the text: the value or the error.
  struct Case {
    std::string op;
    mcp::RequestArgs args;
    bool ok;
    std::string text;
  };
  // The rows also fix the order of the checks. A vault_get is refused for the lock before anyone
  // notices that the session has no project, while vault_env gets as far as the project check
  // although the tab is locked. The helper marker stops vault_list, but browser_open passes it and
  // is refused only as an op not served here. Op names are matched by case, so HUB_BACKGROUND is
  // unknown.
  const Case cases[] = {
      {"hub_show", {{"kind", "issue"}, {"name", "12"}}, true, "shown to the user in the Brindlemor window"},
      {"hub_background", {}, true, ""},
      {"HUB_BACKGROUND", {}, false, "Unknown request."},
      {"vault_get", {{"name", "token"}}, false, "Saved info is locked. Unlock it in the Brindlemor app first."},
      {"vault_list", {{"BRINDLEMOR_HELPER", "1"}}, false, "Helper agent sessions may only use browser_* tools."},
      {"browser_open", {{"BRINDLEMOR_HELPER", "1"}}, false, "Unknown request."},
      // An empty marker is no marker.
      {"hub_background", {{"BRINDLEMOR_HELPER", ""}}, true, ""},
      // The mail worker answers from the data folder, where no account is connected.
      {"mail_read",
       {{"arguments", R"({"id":1})"}},
       false,
       "No mail account is connected to Brindlemor yet. Ask the user to connect one on Brindlemor's Mail page (the "
       "Mail button in the app; Gmail, iCloud, Outlook, Naver, Daum and any IMAP/SMTP mail work), then call this "
       "again."},
      {"agent_spawn", {{"name", "scout"}, {"task", "t"}}, false,
       "Helper agents need brindlemor-zor beside the Brindlemor app."},
      {"agent_wait", {{"timeout_seconds", "0"}}, true, "No helper agents have been started."},
      {"agent_stop", {{"agent", "x"}}, false, "agent_stop needs agent, the helper's number."},
      {"agent_stop", {{"agent", "3"}}, false, "No helper agent 3."},
      // The workers refuse sessions started outside a project.
      {"hub_drop", {{"id", "7"}}, false, "The session names no project."},
      {"hub_assign", {{"id", "7"}}, false, "The session names no project."},
      {"vault_env", {}, false, "Saved info is only for agents the Brindlemor app started in a project."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    auto answer = ask(ipc, c.op, c.args);
    if (c.ok) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(*answer, c.text);
    } else {
      ASSERT_FALSE(answer.has_value()) << *answer;
      EXPECT_EQ(answer.error(), c.text);
    }
  }
  // Refused requests are taken from the folder just like answered ones.
  EXPECT_TRUE(fs::is_empty(ipc / "requests"));
  // The client removes each answer it read.
  EXPECT_TRUE(fs::is_empty(ipc / "responses"));
}

// A helper spawned, waited for and stopped through request files, each on a worker of
// its own: a long wait does not hold up the stop sent after it.
TEST_F(BrokerTest, HelperRequestsRunOnWorkersOfTheirOwn) {
  fs::path ipc = owned_session("s-helpers");
  testing::TempDir bin{"bm-broker-bin"};
  // The script prints one assistant message and then sleeps for 30 seconds, so the helper is still
  // at work when the wait and the stop arrive.
  bm::testing::write_executable(bin / "claude",
                                "#!/bin/sh\necho '{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":"
                                "\"text\",\"text\":\"Looking\"}]}}'\nexec sleep 30\n");
  // The script's folder comes first so that it is found before any installed claude; the system
  // folders stay because the script itself calls sleep.
  bm::testing::ScopedEnv path("PATH", (bin.path().string() + ":/usr/bin:/bin").c_str());
  // Without a companion program the spawn would be refused, as the op table shows. Here it only
  // has to be a program that exists.
  bm::testing::ScopedEnv zor("BRINDLEMOR_ZOR", "/bin/true");
  auto started = ask(ipc, "agent_spawn", {{"name", "scout"}, {"task", "Find the price"}});
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(*started, "started agent 1 \"scout\" (claude). It is working in its own tabs; call agent_wait for its "
                      "report.");
  // The call blocks, so it runs on a second thread. The future is declared after the folder path
  // it refers to, and its destructor waits for the thread, so an early return from a failed ASSERT
  // does not leave the thread with a dangling path.
  auto waiting = std::async(std::launch::async, [&] {
    return ask(ipc, "agent_wait", {{"agents", "1"}, {"timeout_seconds", "4"}, {"wait_seconds", "8"}});
  });
  // Leaves the broker time to take the wait first; its idle poll is 150 ms, so 300 ms covers two
  // of them.
  std::this_thread::sleep_for(300ms);
  auto begun = std::chrono::steady_clock::now();
  auto stopped = ask(ipc, "agent_stop", {{"agent", "1"}});
  // Behind the wait, the stop would come only when the 4 second timeout ran out, about 3.7 seconds
  // from here. A limit of 2 seconds tells the two apart and leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s) << "the stop did not wait behind the wait";
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  EXPECT_EQ(*stopped, "stopped agent 1 \"scout\".");
  // The wait reports the helper as stopped, so it learned of the stop made by the other request.
  auto waited = waiting.get();
  ASSERT_TRUE(waited.has_value()) << waited.error();
  EXPECT_TRUE(waited->starts_with("agent 1 \"scout\" (claude): stopped, ")) << *waited;
  EXPECT_TRUE(waited->ends_with("\nStopped by the main agent.")) << *waited;
  std::string log = app_log();
  // The name in the log is the author of the session's owner record, not something the request
  // carried.
  EXPECT_NE(log.find("agent_stop by agent-7 answered"), std::string::npos);
}

TEST_F(BrokerTest, RefusesFoldersWithoutAValidOwnerRecord) {
  // A workflow tools folder nobody registered.
  fs::path bare = data() / "workflow-tools" / "run-1";
  fs::create_directories(bare / "requests");
  // A session folder whose `hub.json` claims an owner, with no record in ipc-owners.
  fs::path forged = data() / "sessions" / "s-forged" / "ipc";
  // The owner is claimed inside the folder the session itself can write to, and that must count
  // for nothing; only the record kept under the data folder does.
  write_file(forged / "hub.json", R"({"directory":"x","author":"mallory"})");
  fs::create_directories(forged / "requests");
  // A record in ipc-owners without the required author.
  fs::path broken = data() / "sessions" / "s-broken" / "ipc";
  fs::create_directories(broken / "requests");
  write_file(agent::ipc_owner_path(data(), broken), R"({"directory":"x"})");

  // All three get the same refusal, so a session is not told whether its record is missing or
  // incomplete.
  for (const auto& folder : {bare, forged, broken}) {
    SCOPED_TRACE(folder.string());
    auto answer = ask(folder, "hub_background");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "IPC session is not registered by the Brindlemor app.");
    // The request file is removed with the refusal, so the next pass does not find it again.
    EXPECT_TRUE(fs::is_empty(folder / "requests"));
  }
}

// hub_drop goes to its worker whatever the owner's folder; the worker drops a closed
// issue's planning mission only in a hub of this home, and says why it did not.
TEST_F(BrokerTest, HubDropReachesItsWorkerAndDropsOnlyWhatItMay) {
  // This folder exists, so the refusal is about where it lies and not about a missing path.
  fs::path outside = data() / "not-a-hub";
  fs::create_directories(outside);
  bm::testing::TempDir project{"bm-drop-project"};
  fs::path alpha = data() / "hub" / "alpha";
  // Ties the hub to the project folder; the owner records below name the same path as their
  // project.
  write_file(alpha / "folder.json", Json{{"path", project.path().string()}}.dump());
  // Unlike owned_session, this record names a project, which takes the request past the refusal
  // "The session names no project."
  auto with_project = [&](const std::string& name, const fs::path& directory) {
    fs::path ipc = data() / "sessions" / name / "ipc";
    fs::create_directories(ipc / "requests");
    Json owner = {{"directory", directory.string()}, {"author", "agent-7"}, {"project", project.path().string()}};
    EXPECT_TRUE(agent::write_ipc_registration(data(), ipc, owner).has_value());
    return ipc;
  };
  fs::path stray = with_project("s-drop-out", outside);
  fs::path inside = with_project("s-drop-in", alpha);
  auto open = hub::create_issue(alpha, "Still open", "", "ada");
  ASSERT_TRUE(open) << open.error();
  auto closed = hub::create_issue(alpha, "Closed early", "", "ada");
  ASSERT_TRUE(closed) << closed.error();
  // Moved straight to done by hand, so the issue is closed without ever having had a mission.
  ASSERT_TRUE(hub::change_issue_status(alpha, closed->id, "done", "", hub::MoveReason::ByHand));

  struct Case {
    fs::path ipc;
    std::string id;
    bool ok;
    std::string text;
    std::string logged;
  };
  // The id is read as a number with an optional plus sign and blanks around it: "+" before the
  // open issue's number and " " on both sides of the closed one's are both understood, while "7a"
  // and the empty text are no number and are logged as None. The stray session is refused for its
  // folder although its id is well formed.
  const std::vector<Case> cases = {
      {stray, "1", false, "This project has no hub in this home.", "drop asked by agent-7 for issue Some(1) refused"},
      {inside, "7a", false, "hub_drop needs the closed issue's id.", "drop asked by agent-7 for issue None refused"},
      {inside, "", false, "hub_drop needs the closed issue's id.", "for issue None refused"},
      {inside, fmt::format("+{}", open->id), false,
       fmt::format("Issue #{} is todo, not done; its mission goes on.", open->id),
       fmt::format("for issue Some({}) refused: Issue #{} is todo", open->id, open->id)},
      {inside, fmt::format(" {} ", closed->id), true, fmt::format("Issue #{} has no mission to cancel.", closed->id),
       fmt::format("drop asked by agent-7 for issue Some({}): Issue #{} has no mission", closed->id, closed->id)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto answer = ask(c.ipc, "hub_drop", {{"id", c.id}});
    ASSERT_EQ(answer.has_value(), c.ok) << (answer ? *answer : answer.error());
    EXPECT_EQ(c.ok ? *answer : answer.error(), c.text);
    // The log is read as soon as the answer is there, so the worker has to write its line before
    // it answers.
    EXPECT_NE(app_log().find(c.logged), std::string::npos) << c.logged;
  }
  std::string log = app_log();
  // The session is told only that the project has no hub; the folder's path goes to the log.
  EXPECT_NE(log.find(fmt::format("drop asked by agent-7 refused: {} is not a hub of this home", outside.string())),
            std::string::npos);
  // The refusals for the inside session came from the id or the issue's status, so its hub must
  // not be reported as a foreign folder.
  EXPECT_EQ(log.find(alpha.string() + " is not a hub"), std::string::npos);
}

// hub_assign hands only an issue still to do, in a hub of this home, to a new mission;
// every refusal leaves the board as it was and makes no mission.
TEST_F(BrokerTest, HubAssignRefusesWhatItMayNotHandOn) {
  fs::path outside = data() / "not-a-hub";
  fs::create_directories(outside);
  bm::testing::TempDir project{"bm-assign-project"};
  fs::path alpha = data() / "hub" / "alpha";
  write_file(alpha / "folder.json", Json{{"path", project.path().string()}}.dump());
  auto with_project = [&](const std::string& name, const fs::path& directory) {
    fs::path ipc = data() / "sessions" / name / "ipc";
    fs::create_directories(ipc / "requests");
    Json owner = {{"directory", directory.string()}, {"author", "agent-7"}, {"project", project.path().string()}};
    EXPECT_TRUE(agent::write_ipc_registration(data(), ipc, owner).has_value());
    return ipc;
  };
  fs::path stray = with_project("s-assign-out", outside);
  fs::path inside = with_project("s-assign-in", alpha);
  auto open = hub::create_issue(alpha, "Still open", "", "ada");
  ASSERT_TRUE(open) << open.error();
  auto under_way = hub::create_issue(alpha, "Under way", "", "ada");
  ASSERT_TRUE(under_way) << under_way.error();
  ASSERT_TRUE(hub::change_issue_status(alpha, under_way->id, "review", "", hub::MoveReason::ByHand));
  auto closed = hub::create_issue(alpha, "Closed", "", "ada");
  ASSERT_TRUE(closed) << closed.error();
  ASSERT_TRUE(hub::change_issue_status(alpha, closed->id, "done", "", hub::MoveReason::ByHand));
  // Joins the three issue files as raw text, so a rewrite that changes any byte shows, not just a
  // changed status.
  auto issue_bytes = [&] {
    std::string all;
    for (auto id : {open->id, under_way->id, closed->id})
      all += bm::testing::read_text(alpha / "issues" / fmt::format("{}.json", id));
    return all;
  };
  // Taken after the status changes above and before the first request; any earlier and those moves
  // would count as a difference.
  const std::string before = issue_bytes();

  struct Case {
    fs::path ipc;
    mcp::RequestArgs args;
    std::string text;
  };
  // Each row fails for one reason. "0" is a number but not an issue's number, so it gets the same
  // answer as "7a", while "99" is a proper number with no issue behind it. The last row names the
  // issue that could be assigned, so that only the engine's name can be the cause of its refusal.
  const std::vector<Case> cases = {
      {stray, {{"id", std::to_string(open->id)}}, "This project has no hub in this home."},
      {inside, {{"id", "7a"}}, "hub_assign needs the issue's number."},
      {inside, {{"id", "0"}}, "hub_assign needs the issue's number."},
      {inside, {{"id", ""}}, "hub_assign needs the issue's number."},
      {inside, {{"id", "99"}}, "There is no issue #99."},
      {inside, {{"id", std::to_string(under_way->id)}}, fmt::format("Issue #{} is Review, not to do.", under_way->id)},
      {inside, {{"id", std::to_string(closed->id)}}, fmt::format("Issue #{} is Done, not to do.", closed->id)},
      {inside, {{"id", std::to_string(open->id)}, {"engine", "robot; rm -rf"}}, "Unknown agent \"robot; rm -rf\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.at("id"));
    auto answer = ask(c.ipc, "hub_assign", c.args);
    ASSERT_FALSE(answer.has_value()) << *answer;
    EXPECT_EQ(answer.error(), c.text);
  }
  // Checked before the successful request below, which does change the board.
  EXPECT_EQ(issue_bytes(), before);
  std::error_code error;
  // The missions folder may not exist yet, which is as good as empty. The error code keeps the
  // first look from throwing.
  EXPECT_TRUE(!fs::exists(alpha / "missions", error) || fs::is_empty(alpha / "missions"));
  std::string log = app_log();
  EXPECT_NE(log.find(fmt::format("assign asked by agent-7 refused: {} is not a hub of this home", outside.string())),
            std::string::npos);
  EXPECT_NE(log.find("assign asked by agent-7 for issue #99 refused: There is no issue #99."), std::string::npos);
  // An id that is no number is logged in quotes as it was sent, one that was understood as #99.
  EXPECT_NE(log.find("assign asked by agent-7 for issue '7a' refused"), std::string::npos);

  // The engine and effort asked for go with the queued mission.
  auto handed = ask(inside, "hub_assign", {{"id", std::to_string(open->id)}, {"engine", "claude"}, {"effort", "high"}});
  ASSERT_TRUE(handed.has_value()) << handed.error();
  auto linked = hub::read_hub_issue(alpha, open->id);
  // Both the issue and its link must be there before the next line follows them; the link is an
  // optional field.
  ASSERT_TRUE(linked && linked->mission);
  auto mission = hub::read_mission_file(alpha, *linked->mission);
  ASSERT_TRUE(mission.has_value());
  // The ticket key is looked up from the mission's number, since the answer names the mission by
  // both.
  auto ticket = hub::issue_ticket_key(alpha, mission->id);
  ASSERT_TRUE(ticket.has_value());
  EXPECT_EQ(*handed,
            fmt::format("mission {} ({}) \"{}\" is queued to start with claude", mission->id, *ticket, mission->title));
  // Engine and effort are kept among the mission file's extra keys, where find gives a null
  // pointer for a missing one, hence a check before each use.
  ASSERT_NE(mission->extra.find("engine"), nullptr);
  EXPECT_EQ(*mission->extra.find("engine"), "claude");
  ASSERT_NE(mission->extra.find("effort"), nullptr);
  EXPECT_EQ(*mission->extra.find("effort"), "high");
  // The mission is only put in the queue; the answer does not wait for it to start.
  EXPECT_EQ(mission->queued, true);
}

// A session's vault-env asks for its project's variables and the revision its shells
// compare; another project's variables never reach it.
TEST_F(BrokerTest, VaultEnvGivesTheSessionsProjectVariablesAndTheRevision) {
  // The vault calls in this test take no folder, so the variable has to lead them to the same data
  // folder the broker serves.
  bm::testing::ScopedEnv home("BRINDLEMOR_HOME", data().c_str());
  fs::path ipc = data() / "sessions" / "s-env" / "ipc";
  fs::create_directories(ipc / "requests");
  Json owner = {{"directory", (data() / "hub" / "alpha").string()}, {"author", "agent-7"}, {"project", "/work/alpha"}};
  ASSERT_TRUE(agent::write_ipc_registration(data(), ipc, owner).has_value());

  // No unlock was recorded, so this also shows that vault_env is served while the Info tab is
  // locked, unlike vault_get and vault_put.
  auto reply = ask(ipc, "vault_env");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  // With nothing saved yet the revision is "0", not an empty text or an error.
  EXPECT_EQ(*reply, R"({"vars":{},"rev":"0"})");

  // One variable for the session's own project and one for another, so the answer has something to
  // leave out.
  for (auto [name, value, project] : {std::tuple{"API_TOKEN", "s3cret", "/work/alpha"},
                                      std::tuple{"OTHER_KEY", "theirs", "/work/beta"}}) {
    vault::VaultItem item = vault::new_vault_item("env", name);
    item.password = value;
    item.projects = std::vector<std::string>{project};
    ASSERT_TRUE(vault::save_vault_item(item));
  }
  {
    // A reserved name the vault holds from before its check: never handed to a shell.
    auto lock = vault::VaultLock::take();
    // The lock must be held from the read to the write, or a save in between would be lost. The
    // block ends its hold before the next save.
    ASSERT_TRUE(lock);
    auto items = vault::read_vault_items();
    ASSERT_TRUE(items);
    vault::VaultItem reserved = vault::new_vault_item("env", "PATH");
    reserved.password = "/evil";
    // The whole list is written back with the reserved item added, so the items saved above stay.
    items->push_back(reserved);
    ASSERT_TRUE(vault::write_vault_items(*items));
  }
  vault::VaultItem note = vault::new_vault_item("note", "memo");
  note.note = "not a variable";
  ASSERT_TRUE(vault::save_vault_item(note));

  reply = ask(ipc, "vault_env");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  auto parsed = parse_json(*reply);
  ASSERT_TRUE(parsed) << *reply;
  // Compares the whole object, so the other project's variable, the reserved name and the note are
  // all shown to be absent.
  EXPECT_EQ((*parsed)["vars"], (Json{{"API_TOKEN", "s3cret"}}));
  auto rev = system::posix::read_file(data() / "vault-env.rev");
  ASSERT_TRUE(rev);
  // The file's text is trimmed before comparing, because the answer carries the revision without
  // surrounding blanks.
  EXPECT_EQ((*parsed)["rev"], std::string(system::trim(*rev)));
  EXPECT_NE((*parsed)["rev"], "0");
  std::string log = app_log();
  EXPECT_NE(log.find("left out 1 saved variable(s) with a reserved name"), std::string::npos);
  // The left-out line found just above proves that the log was read, which gives this absence its
  // meaning.
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

TEST_F(BrokerTest, VaultOpsFollowTheInfoTabLock) {
  fs::path ipc = owned_session("s-vault");
  auto now = std::chrono::steady_clock::now();
  // The unlock lasts 300 seconds, so at 299 there is one second left in which the broker must
  // judge the request.
  record_info_tab_unlock(now - 299s);
  // Unlocked: it goes on to the vault worker, which serves agents of a project only.
  auto unlocked = ask(ipc, "vault_get");
  ASSERT_FALSE(unlocked.has_value());
  EXPECT_EQ(unlocked.error(), "Saved info is only for agents the Brindlemor app started in a project.");

  // At exactly 300 seconds the tab counts as locked. The refusal now comes from the lock, before
  // the session's missing project is looked at.
  record_info_tab_unlock(now - 300s);
  auto locked = ask(ipc, "vault_put");
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error(), "Saved info is locked. Unlock it in the Brindlemor app first.");
}

// The vault ops of agents in a project, served by the vault worker against the real
// sealed vault of the data folder.
TEST_F(BrokerTest, VaultRequestsShowNoSecretWithoutTheOwnerAndSaveOnlyForTheProject) {
  bm::testing::ScopedEnv home("BRINDLEMOR_HOME", data().c_str());
  fs::path alpha = data() / "hub" / "alpha";
  fs::path ipc = data() / "sessions" / "s-vault-project" / "ipc";
  fs::create_directories(ipc / "requests");
  Json owner = {{"directory", alpha.string()}, {"author", "agent-7"}, {"project", "/work/alpha"}};
  ASSERT_TRUE(agent::write_ipc_registration(data(), ipc, owner).has_value());
  fs::path other = data() / "sessions" / "s-vault-other" / "ipc";
  fs::create_directories(other / "requests");
  // Both sessions name the same hub directory and differ in their project, so the project alone
  // decides what each may see.
  Json other_owner = {{"directory", alpha.string()}, {"author", "agent-8"}, {"project", "/work/beta"}};
  ASSERT_TRUE(agent::write_ipc_registration(data(), other, other_owner).has_value());
  // Unlocked for the whole table, so each refusal in it has a cause other than the lock.
  record_info_tab_unlock(std::chrono::steady_clock::now());

  struct Case {
    fs::path ipc;
    std::string op;
    mcp::RequestArgs args;
    bool ok;
    std::string text;
  };
  // The rows run in order and build on each other: the first list is empty, three puts succeed,
  // and the later list shows exactly those three. A put without a kind saves a note, and " ada "
  // is stored as "ada". Names match whatever their case, so "Deploy Notes" meets the saved "deploy
  // notes" and cannot become a login. For reveal, "true" and "1" count as yes, but "yes" does not.
  // The other project is refused "site" by name, yet its list of saved names stays empty.
  const std::vector<Case> cases = {
      {ipc, "vault_list", {}, true, "Nothing is saved in the 'Info' tab (정보) for this project."},
      {ipc, "vault_put", {{"name", "deploy notes"}, {"value", "step one"}}, true,
       "Saved \"deploy notes\" (note) in the 'Info' tab, for this project only. Read it with vault_get."},
      {ipc, "vault_put", {{"name", "site"}, {"kind", "login"}, {"username", " ada "}}, true,
       "Saved \"site\" (login) in the 'Info' tab, for this project only. Read it with vault_get."},
      {ipc, "vault_put", {{"name", "API_TOKEN"}, {"kind", "env"}, {"value", "s3cret"}}, true,
       "Saved \"API_TOKEN\" (env) in the 'Info' tab, for this project only. Read it with vault_get."},
      {ipc, "vault_put", {{"name", "visa"}, {"kind", "card"}, {"value", "4111"}}, false,
       "Agents save only notes, variables (env) and logins. A card is saved by the user in the 'Info' tab."},
      {ipc, "vault_put", {{"name", "Deploy Notes"}, {"kind", "login"}, {"username", "x"}}, false,
       "\"deploy notes\" is saved as a note, not a login. Pick another name, or ask the user to change it in the "
       "'Info' tab."},
      {ipc, "vault_list", {}, true,
       "3 saved item(s); read one with vault_get and its name:\n- deploy notes [note]\n- site [login] ada\n- "
       "API_TOKEN [env] $API_TOKEN"},
      {ipc, "vault_get", {{"name", "  "}}, false, "vault_get needs name: one vault_list shows."},
      {ipc, "vault_get", {{"name", "deploy notes"}, {"reveal", "yes"}}, true,
       "deploy notes [note]\nnote: saved; call again with reveal true to read it."},
      // A note never needs the owner.
      {ipc, "vault_get", {{"name", "deploy notes"}, {"reveal", "true"}}, true, "deploy notes [note]\nnote:\nstep one"},
      {ipc, "vault_get", {{"name", "site"}, {"reveal", "1"}}, true, "site [login]\nusername: ada"},
      // polkit cannot be asked here, so the owner never agrees.
      {ipc, "vault_get", {{"name", "API_TOKEN"}, {"reveal", "true"}}, false,
       "The user did not allow showing the secret of \"API_TOKEN\". Type it into a page with \"{{vault:API_TOKEN}}\" "
       "instead, or ask the user."},
      {other, "vault_list", {}, true, "Nothing is saved in the 'Info' tab (정보) for this project."},
      {other, "vault_get", {{"name", "site"}}, false,
       "\"site\" is saved for other projects only, so this project's agents cannot use it. Ask the user to add this "
       "project to it in the 'Info' tab, or to save one for this project."},
      {other, "vault_put", {{"name", "SITE"}, {"kind", "login"}, {"username", "eve"}}, false,
       "\"site\" is saved for other projects only, so this project's agents cannot use it. Ask the user to add this "
       "project to it in the 'Info' tab, or to save one for this project."},
      {other, "vault_get", {{"name", "nothing"}}, false, "No saved info is called \"nothing\". Saved: ."},
  };
  bm::testing::ScopedEnv path("PATH", "/usr/bin:/bin");
  for (const auto& c : cases) {
    // The vault_list rows carry no name, and at would throw for a missing key.
    SCOPED_TRACE(c.op + " " + (c.args.contains("name") ? c.args.at("name") : ""));
    auto answer = ask(c.ipc, c.op, c.args);
    if (c.ok) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(*answer, c.text);
    } else {
      ASSERT_FALSE(answer.has_value()) << *answer;
      EXPECT_EQ(answer.error(), c.text);
    }
  }
  // The variable's value never reached the log.
  EXPECT_EQ(app_log().find("s3cret"), std::string::npos);
  // Reading a login is logged with the author and the item's kind, which also shows that the
  // search above ran on a log with content.
  EXPECT_NE(app_log().find("agent-7 got login item"), std::string::npos);
}

// Requests in the data folder's vault-broker folder: a workflow run's saved variables go
// only to a run whose process is alive and whose token matches, whatever form the file has.
TEST_F(BrokerTest, VaultBrokerGivesSavedVariablesOnlyToARunningWorkflow) {
  bm::testing::ScopedEnv home("BRINDLEMOR_HOME", data().c_str());
  const std::string project = "/work/alpha-proj";
  // The hub's record of the project path; the run folders below use that path's last part,
  // alpha-proj.
  write_file(data() / "hub" / "alpha" / "folder.json", Json{{"path", project}}.dump());
  vault::VaultItem item = vault::new_vault_item("env", "API_TOKEN");
  item.password = "s3cret";
  item.projects = std::vector<std::string>{project};
  ASSERT_TRUE(vault::save_vault_item(item));
  const std::string token(64, 'k');
  fs::path runs = data() / "workflows" / "alpha-proj" / "runs";
  // The lock holds this test's own process number, which is alive for as long as the test runs.
  write_file(runs / "5" / "lock", std::to_string(::getpid()) + "\n");
  write_file(runs / "5" / "token", token);
  // A run whose process has ended.
  write_file(runs / "6" / "lock", "999999999\n");
  // The token is the right one, so only the ended process can be the reason for refusing run 6.
  write_file(runs / "6" / "token", token);

  fs::path requests = data() / "vault-broker" / "requests";
  fs::path responses = data() / "vault-broker" / "responses";
  write_file(requests / "note.txt", "left alone");
  // The broker is polling already, so the body is written under a name it passes over and then
  // renamed, which makes the finished file appear in one step.
  auto send = [&](const std::string& name, const std::string& body) {
    write_file(requests / (name + ".tmp"), body);
    fs::rename(requests / (name + ".tmp"), requests / (name + ".json"));
  };
  auto env_args = [&](std::string workflow, std::string given_token, std::string folder) {
    return Json{{"project", folder}, {"workflow", workflow}, {"token", given_token}};
  };
  // This one must succeed although "+5" has a sign and the object has an extra key "x": the number
  // is read as 5 and the unknown key is ignored.
  send("a", Json{{"id", "r1"}, {"op", "vault_env"}, {"args", env_args("+5", token, project)}, {"x", 1}}.dump());
  // From here to r5 one condition is broken at a time: a token one character short, a workflow
  // that is no number, an ended process and a project the run does not belong to.
  send("b", Json{{"id", "r2"}, {"op", "vault_env"}, {"args", env_args("5", token.substr(1), project)}}.dump());
  send("c", Json{{"id", "r3"}, {"op", "vault_env"}, {"args", env_args("5x", token, project)}}.dump());
  send("d", Json{{"id", "r4"}, {"op", "vault_env"}, {"args", env_args("6", token, project)}}.dump());
  send("e", Json{{"id", "r5"}, {"op", "vault_env"}, {"args", env_args("5", token, "/work/other")}}.dump());
  // The same request as an array, with id, op and args found by their position. The slash at the
  // end of the project path makes no difference.
  send("f", Json::array({"r6", "vault_env", env_args("5", token, project + "/")}).dump());
  send("g", "not json");
  // A dot is not allowed in an id, since the id becomes the answer's file name.
  send("h", Json{{"id", "a.b"}, {"op", "vault_env"}}.dump());
  send("i", Json{{"id", "r7"}, {"op", "mail_sync"}}.dump());

  // Waits up to 4 seconds, 200 looks 20 ms apart. If no answer comes it returns a null value, so
  // the comparison fails instead of the test hanging.
  auto answer = [&](const std::string& id) -> Json {
    fs::path file = responses / (id + ".json");
    for (int i = 0; i < 200 && !fs::exists(file); ++i) std::this_thread::sleep_for(20ms);
    auto text = system::posix::read_file(file);
    return text ? *parse_json(*text) : Json();
  };
  // The text is itself JSON kept as a string, so the variables are compared as written and not as
  // a nested object.
  EXPECT_EQ(answer("r1"), (Json{{"ok", true}, {"text", R"({"API_TOKEN":"s3cret"})"}}));
  // All four share one text, so the asker cannot tell which of the conditions failed.
  for (const char* id : {"r2", "r3", "r4", "r5"})
    EXPECT_EQ(answer(id), (Json{{"ok", false}, {"text", "No such workflow is running."}})) << id;
  EXPECT_EQ(answer("r6")["ok"], true);
  EXPECT_EQ(answer("r7"), (Json{{"ok", false}, {"text", "Unknown request."}}));
  EXPECT_TRUE(fs::exists(requests / "note.txt"));
  // Files that cannot be answered are removed here, unlike in a session's folder, where an
  // unreadable request is left for a later pass.
  EXPECT_FALSE(fs::exists(requests / "g.json"));
  EXPECT_FALSE(fs::exists(requests / "h.json"));
  // The answers hold secrets, so only the owner may enter the folder. The mask leaves out special
  // bits such as set-group-id, which a parent folder can pass on.
  EXPECT_EQ(fs::status(responses).permissions() & fs::perms::all, fs::perms::owner_all);
  std::string log = app_log();
  // The log gives the length of a bad id, 3 bytes for "a.b", and not the id itself.
  EXPECT_NE(log.find("refused a broker request with an invalid id (3 bytes)"), std::string::npos);
  EXPECT_NE(log.find("gave 1 saved variable(s) to workflow 5 of alpha-proj"), std::string::npos);
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  // Only the two answered requests and the refusals have files; g and h have none.
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(responses)) ++count;
  // Two successes, r1 and r6, and five refusals, r2 to r5 and r7, make seven.
  EXPECT_EQ(count, 7u);
}

// Asking is not a pure read: a question at or after the 300 second limit also clears the unlock,
// so the order of these checks matters.
TEST(InfoTabLock, UnlocksForFiveMinutesThenClearsItself) {
  auto base = std::chrono::steady_clock::now();
  record_info_tab_unlock(std::nullopt);
  EXPECT_FALSE(info_tab_unlocked_at(base));

  record_info_tab_unlock(base);
  EXPECT_TRUE(info_tab_unlocked_at(base + 299s + 999ms));
  EXPECT_TRUE(info_tab_unlocked_at(base - 10s));  // a clock that reads earlier
  EXPECT_FALSE(info_tab_unlocked_at(base + 300s));
  // The expired unlock is gone, so even an earlier clock finds the tab locked.
  EXPECT_FALSE(info_tab_unlocked_at(base - 10s));
}

TEST(SessionRequestFiles, TakesOldestFirstAndSweepsWhatCannotBeAnswered) {
  testing::TempDir dir;
  fs::path ipc = dir.path() / "ipc";
  fs::path requests = ipc / "requests";
  write_file(requests / "b.json", R"({"id":"b","op":"second","args":{"k":"v"}})");
  write_file(requests / "a.json", R"({"id":"a","op":"first"})");
  // The file written second is made 10 seconds older, so coming first proves that the order
  // follows the files' times and not the order of writing. The names alone would give the same
  // order.
  fs::last_write_time(requests / "a.json", fs::last_write_time(requests / "b.json") - 10s);
  write_file(requests / "evil.json", R"({"id":"../../x","op":"hub_show"})");
  // Cut off in the middle, as a file still being written could look; it has to survive this pass.
  write_file(requests / "half.json", R"({"id":"half","op":)");
  // Argument values must be strings, so the number 1 makes the whole request unreadable.
  write_file(requests / "typed.json", R"({"id":"typed","op":"x","args":{"n":1}})");
  write_file(requests / ".tmp.json", R"({"id":"tmp","op":"x"})");
  write_file(requests / "note.txt", R"({"id":"txt","op":"x"})");

  auto listed = list_ipc_dirs(dir.path());
  EXPECT_TRUE(listed.empty());  // not under sessions, workflow-tools or an owner record

  auto taken = take_ipc_requests(ipc);
  // Of the seven files only a and b are requests that can be taken.
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].id, "a");
  // A request without args is valid and gets an empty map.
  EXPECT_TRUE(taken[0].args.empty());
  EXPECT_EQ(taken[1].op, "second");
  EXPECT_EQ(taken[1].args.at("k"), "v");

  // Taken and bad-id files are gone; unreadable ones wait for a later pass.
  EXPECT_FALSE(fs::exists(requests / "a.json"));
  EXPECT_FALSE(fs::exists(requests / "b.json"));
  EXPECT_FALSE(fs::exists(requests / "evil.json"));
  EXPECT_TRUE(fs::exists(requests / "half.json"));
  EXPECT_TRUE(fs::exists(requests / "typed.json"));
  EXPECT_TRUE(fs::exists(requests / ".tmp.json"));
  EXPECT_FALSE(fs::exists(ipc / "responses" / "x.json"));
  // Joined to the responses folder, the id "../../x" would climb out of responses and then out of
  // ipc and end at this path.
  EXPECT_FALSE(fs::exists(dir.path() / "x.json"));
}

TEST(SessionRequestFiles, AnswersAreCompactAndNeverLeaveTheirFolder) {
  testing::TempDir dir;
  // No responses folder was made beforehand, so the call has to create it.
  write_ipc_response(dir.path(), "r-1", true, "done \"now\"");
  auto bytes = system::posix::read_file(dir.path() / "responses" / "r-1.json");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, R"({"ok":true,"text":"done \"now\""})");

  // An id that does not fit is dropped without an answer; "../escape" would otherwise land beside
  // the responses folder.
  write_ipc_response(dir.path(), "../escape", false, "no");
  EXPECT_FALSE(fs::exists(dir.path() / "escape.json"));
  // The same place as above, spelled the way a plain join of folder and id would spell it.
  EXPECT_FALSE(fs::exists(dir.path() / "responses" / "../escape.json"));
}

TEST(SessionRequestFiles, FindsFoldersOfEveryKindOnce) {
  testing::TempDir dir;
  const fs::path& data = dir.path();
  fs::path session = data / "sessions" / "s1" / "ipc";
  fs::path tools = data / "workflow-tools" / "w1";
  fs::path named = data / "elsewhere" / "ipc";
  fs::path idle = data / "sessions" / "s2" / "ipc";
  for (const auto& folder : {session, tools, named}) write_file(folder / "requests" / "r.json", "{}");
  // A session folder with no request waiting must be left out of the list.
  fs::create_directories(idle / "requests");
  ASSERT_TRUE(agent::write_ipc_registration(data, named, Json{{"directory", "d"}, {"author", "a"}}).has_value());
  // This folder can now be found in two ways, under sessions and through its owner record, yet may
  // be listed only once.
  ASSERT_TRUE(agent::write_ipc_registration(data, session, Json{{"directory", "d"}, {"author", "a"}}).has_value());

  auto listed = list_ipc_dirs(data);
  // The order is part of the check: sessions first, then workflow tools, then folders known only
  // from an owner record.
  EXPECT_EQ(listed, (std::vector<fs::path>{session, tools, named}));
}

TEST(HubFolders, OnlyFoldersDirectlyInsideTheHub) {
  testing::TempDir dir;
  const fs::path& data = dir.path();
  fs::create_directories(data / "hub" / "alpha" / "deep");
  fs::create_directories(data / "other");
  fs::create_symlink(data / "hub" / "alpha", data / "link");
  // The expected path is made canonical too, since the temporary folder may itself lie behind a
  // link.
  EXPECT_EQ(canonical_hub_dir(data, data / "hub" / "alpha"), fs::canonical(data / "hub" / "alpha"));
  // The link lies outside the hub, but what counts is where it leads.
  EXPECT_EQ(canonical_hub_dir(data, data / "link"), fs::canonical(data / "hub" / "alpha"));
  EXPECT_EQ(canonical_hub_dir(data, data / "hub" / "alpha" / "deep"), std::nullopt);
  // This path begins with the hub folder but resolves to "other" beside it, so comparing the text
  // alone would let it through.
  EXPECT_EQ(canonical_hub_dir(data, data / "hub" / ".." / "other"), std::nullopt);
  EXPECT_EQ(canonical_hub_dir(data, data / "hub" / "missing"), std::nullopt);
}

// Each step's delay is fed into the next. Idle at 150 stays at 150, work drops the sleep to 15,
// and each idle pass then doubles it to 30, 60 and 120; the next doubling, 240, is cut to 150.
TEST(BrokerPolling, BacksOffToTheIdleDelayAfterWork) {
  std::chrono::milliseconds delay = 150ms;
  std::vector<long> sleeps;
  for (bool worked : {false, true, false, false, false, false, false}) {
    auto step = next_poll(worked, delay);
    delay = step.delay;
    sleeps.push_back(step.sleep.count());
  }
  EXPECT_EQ(sleeps, (std::vector<long>{150, 15, 30, 60, 120, 150, 150}));
}

}  // namespace
}  // namespace bm::app::broker
