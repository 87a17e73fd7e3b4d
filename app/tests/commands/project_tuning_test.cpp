/*
 * Runs the commands that tune a project (boost, merge settings, target branch, name, removal), the
 * menu state that reports them, and the merges and worktrees built on the work branch. The tests
 * use a real git repository and a real hub folder, and judge a command by its answer or refusal
 * sentence, the files it leaves, the log and the announced hub changes. Settings live in small
 * text files in the hub, which the commands write and project_menu_state reads back.
 * WorkBranchTest adds a work branch and commit helpers to the first fixture, and MergeLockHolder
 * brings in a second process to compete for the merge lock.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "commands/desk_fixture.h"
#include "git/output.h"
#include "hub/mission_files.h"
#include "mission/merging/merge_lock.h"
#include "support/env.h"
#include "system/text.h"
#include "support/temp_dir.h"

namespace bm::app::commands {
namespace {

using git::testing::git_ok;
using git::testing::log_text;

class TuningCommandsTest : public DeskRepoTest {
 protected:
  // An unreadable mission and one without a base branch both give "?", which matches no branch
  // used here, so the comparison fails visibly instead of dereferencing nothing.
  std::string base_of(int id) {
    auto mission = hub::read_mission_file(hub, id);
    return mission && mission->base_branch ? *mission->base_branch : std::string("?");
  }
  // Counts announcements for this project whose areas are exactly ["worktrees"]; one that names a
  // further area is not counted. The numbers are running totals within a test, so a later check
  // expects the earlier announcements too.
  std::size_t worktree_changes() {
    std::size_t n = 0;
    for (const auto& change : hub_changes())
      if (change["project"] == key && change["areas"] == Json::array({"worktrees"})) ++n;
    return n;
  }
  // As a member this is set while the fixture is constructed, before SetUp runs, so "work" is
  // already the work branch when the first command is called.
  bm::testing::ScopedEnv work_branch{"BRINDLEMOR_WORK_BRANCH", "work"};
  // Gives the raw text, so expectations include the closing newline the commands write.
  std::string file(std::string_view name) { return bm::testing::read_text(hub / name); }
  bool has(std::string_view name) { return fs::exists(hub / name); }
  void mission(const fs::path& in_hub, int id, std::string_view status, std::string_view base = "main") {
    bm::testing::write_file(
        in_hub / "missions" / fmt::format("{}.json", id),
        fmt::format(R"({{"id":{},"title":"M{}","goal":"g","status":"{}","baseBranch":"{}"}})", id, id, status, base));
  }
};

TEST_F(TuningCommandsTest, BoostIsReadSetAndRefusedForABadKey) {
  mission(hub, 1, "running");
  EXPECT_EQ(ok("project_boost", where()), (Json{{"target", 4}, {"paused", 0}, {"open", 1}}));
  // An enabled boost cannot have target 0: the value is raised to 1, and 1 is also what gets
  // stored.
  EXPECT_EQ(ok("set_project_boost", where({{"enabled", true}, {"target", 0}})),
            (Json{{"target", 1}, {"paused", 0}, {"open", 1}}));
  EXPECT_EQ(file("boost"), "1\n");
  EXPECT_EQ(ok("set_project_boost", where({{"enabled", true}})), (Json{{"target", 4}, {"paused", 0}, {"open", 1}}));
  // When boost is switched off the given target is dropped: 7 appears neither as target nor as
  // paused, and the file holds a bare "off".
  EXPECT_EQ(ok("set_project_boost", where({{"enabled", false}, {"target", 7}})),
            (Json{{"target", 0}, {"paused", 0}, {"open", 1}}));
  EXPECT_EQ(file("boost"), "off\n");

  // Unlike 0, a negative target is refused instead of raised, and the stored "off" survives the
  // refusal.
  std::string negative = refused("set_project_boost", where({{"enabled", true}, {"target", -2}}));
  EXPECT_NE(negative.find("target"), std::string::npos) << negative;
  EXPECT_EQ(file("boost"), "off\n");
  for (const char* bad : {"", "a/b", ".hidden"}) {
    EXPECT_EQ(refused("project_boost", {{"project", bad}}), "There is no such project.") << bad;
    EXPECT_EQ(refused("set_project_boost", {{"project", bad}, {"enabled", true}}), "There is no such project.");
  }
  EXPECT_TRUE(hub_changes().empty()) << "boost commands announce nothing themselves";
}

TEST_F(TuningCommandsTest, AllBoostsArePausedAndResumedAcrossProjects) {
  git::testing::Repo other{"bm-other"};
  fs::path other_hub = hub::hub_folder_name(other.path(), system::data_dir(), "");
  ASSERT_TRUE(hub::create_hub_folder(other_hub, other.path()));
  std::string other_key = other_hub.filename().string();
  // This project was already off before the pause, with no number to come back to; the other one
  // runs at 6. The pair shows that pausing and resuming tell the two apart.
  bm::testing::write_file(other_hub / "boost", "off\n");
  bm::testing::write_file(hub / "boost", "6\n");

  // Pausing moves the target into the paused number, so 6 is stored as "off 6". A bare "off" is
  // left as it is, with nothing remembered.
  Json paused = ok("pause_all_projects_boost", {{"pause", true}});
  EXPECT_EQ(paused[key], (Json{{"target", 0}, {"paused", 6}, {"open", 0}})) << paused.dump();
  EXPECT_EQ(paused[other_key], (Json{{"target", 0}, {"paused", 0}, {"open", 0}})) << paused.dump();
  EXPECT_EQ(file("boost"), "off 6\n");
  EXPECT_EQ(bm::testing::read_text(other_hub / "boost"), "off\n");

  // Resuming brings back only a remembered number: "off 6" becomes 6 again, while the bare "off"
  // stays off.
  Json resumed = ok("pause_all_projects_boost", {{"pause", false}});
  EXPECT_EQ(resumed[key], (Json{{"target", 6}, {"paused", 0}, {"open", 0}}));
  EXPECT_EQ(file("boost"), "6\n");
  EXPECT_EQ(bm::testing::read_text(other_hub / "boost"), "off\n");
  std::error_code ec;
  // The test made this second hub itself and so removes it. The error_code overload keeps a failed
  // removal from throwing.
  fs::remove_all(other_hub, ec);
}

TEST_F(TuningCommandsTest, MergeSettingsAreStoredTrimmedAndTheDefaultRemovesTheFile) {
  // 8 is the default depth, and a default is kept by having no file rather than by writing the
  // value down.
  EXPECT_EQ(ok("set_project_stack_depth", where({{"depth", 8}})), 8);
  EXPECT_FALSE(has("stack-depth"));
  for (int bad : {0, 3, 16})
    EXPECT_EQ(refused("set_project_stack_depth", where({{"depth", bad}})), fmt::format("Unknown stack depth {}.", bad));
  EXPECT_EQ(ok("set_project_stack_depth", where({{"depth", 2}})), 2);
  EXPECT_EQ(file("stack-depth"), "2\n");
  EXPECT_EQ(refused("set_project_stack_depth", where({{"depth", 5}})), "Unknown stack depth 5.");
  EXPECT_EQ(file("stack-depth"), "2\n") << "a refused value leaves the old one";

  EXPECT_EQ(ok("set_project_pass_wait", where({{"wait", "  5m "}})), "5m");
  EXPECT_EQ(file("pass-wait"), "5m\n");
  // Spaces are trimmed before the check, so the sentence quotes '5M' without its blank, but letter
  // case counts: 5m is accepted and 5M is not.
  EXPECT_EQ(refused("set_project_pass_wait", where({{"wait", " 5M"}})), "Unknown merge line wait '5M'.");
  EXPECT_EQ(ok("set_project_pass_wait", where({{"wait", "10m"}})), "10m");
  EXPECT_FALSE(has("pass-wait"));

  EXPECT_EQ(ok("set_project_finish", where({{"finish", "pr"}})), "pr");
  EXPECT_EQ(file("finish"), "pr\n");
  EXPECT_EQ(refused("set_project_finish", where({{"finish", "rebase"}})), "Unknown finish mode 'rebase'.");
  EXPECT_EQ(ok("set_project_finish", where({{"finish", "merge"}})), "merge");
  EXPECT_FALSE(has("finish"));

  // Files changed by hand bypass the checks of the set commands, so the reader has to cope with
  // them: an unknown finish reads as merge, "+4" still reads as 4, and a wait that is not offered
  // reads as 10m.
  bm::testing::write_file(hub / "finish", "garbled\n");
  bm::testing::write_file(hub / "stack-depth", "+4\n");
  bm::testing::write_file(hub / "pass-wait", "1h\n");
  Json state = ok("project_menu_state", where());
  EXPECT_EQ(state["finish"], "merge");
  EXPECT_EQ(state["stackDepth"], 4);
  EXPECT_EQ(state["passWait"], "10m");
  // Each of these falls back to 8 for its own reason: a sign without digits, a negative number,
  // trailing letters, a number too large for an integer, and 16, which parses but is not an
  // accepted depth.
  for (const char* text : {"+", "-1", "4x", "99999999999999999999999", "16"}) {
    bm::testing::write_file(hub / "stack-depth", text);
    EXPECT_EQ(ok("project_menu_state", where())["stackDepth"], 8) << text;
  }
  // One argument object carries the fields of all the set commands, so the project name is the
  // only thing left to refuse.
  for (const char* name : {"set_project_stack_depth", "set_project_pass_wait", "set_project_finish", "project_menu_state"})
    EXPECT_EQ(refused(name, {{"project", "../x"}, {"depth", 1}, {"wait", "off"}, {"finish", "pr"}}),
              "There is no such project.")
        << name;
  EXPECT_EQ(worktree_changes(), 0u) << "only the target announces a change";
}

TEST_F(TuningCommandsTest, ANewTargetIsStoredAndTheOpenMissionsFollowIt) {
  repo.git({"branch", "work"});
  repo.git({"branch", "release"});
  // With no target file the effective target is "work". Missions 1 and 4 are unmerged and based on
  // it, so they follow a new target; 2 is merged and 3 is based elsewhere, so both keep their
  // base.
  mission(hub, 1, "running", "work");
  mission(hub, 2, "merged", "work");
  mission(hub, 3, "planning", "other");
  mission(hub, 4, "waiting", "work");

  EXPECT_EQ(ok("set_project_target", where({{"branch", " release "}})), "release");
  EXPECT_EQ(file("target"), "release\n");
  EXPECT_EQ(base_of(1), "release");
  EXPECT_EQ(base_of(2), "work") << "merged missions stay";
  EXPECT_EQ(base_of(3), "other");
  EXPECT_EQ(base_of(4), "release");
  EXPECT_NE(log_text().find("retargeted 2 open mission(s)"), std::string::npos);
  EXPECT_NE(log_text().find(fmt::format("target branch of {} is now release", key)), std::string::npos);
  EXPECT_EQ(worktree_changes(), 1u);

  // Follow the checked-out branch: main is protected, so the work branch is meant.
  EXPECT_EQ(ok("set_project_target", where({{"branch", nullptr}})), Json(nullptr));
  EXPECT_EQ(file("target"), "-\n");
  EXPECT_EQ(base_of(1), "work");
  EXPECT_EQ(ok("project_menu_state", where())["target"], Json(nullptr));
  EXPECT_NE(log_text().find(fmt::format("target branch of {} is now the checked-out branch", key)), std::string::npos);

  EXPECT_EQ(ok("set_project_target", where({{"branch", "release"}})), "release");
  // A blank branch, and below a missing one, are read just like null.
  EXPECT_EQ(ok("set_project_target", where({{"branch", "  "}})), Json(nullptr));
  EXPECT_EQ(file("target"), "-\n");
  EXPECT_EQ(ok("set_project_target", where()), Json(nullptr));

  // A main branch name stands for the work branch: the file goes.
  EXPECT_EQ(ok("set_project_target", where({{"branch", "master"}})), "work");
  EXPECT_FALSE(has("target"));
  EXPECT_EQ(ok("project_menu_state", where())["target"], "work");
  EXPECT_EQ(base_of(1), "work");
  // Six accepted calls gave six announcements, including the ones that stored "-" over an existing
  // "-".
  EXPECT_EQ(worktree_changes(), 6u);

  // A project checked out on a branch of its own follows that branch.
  repo.git({"checkout", "-q", "release"});
  EXPECT_EQ(ok("set_project_target", where({{"branch", ""}})), Json(nullptr));
  // Mission 1 was on "work", the target until now, so it moves along to the branch that is checked
  // out.
  EXPECT_EQ(base_of(1), "release");
  repo.git({"checkout", "-q", "main"});
}

TEST_F(TuningCommandsTest, ARenameNamesTheProjectAndABadNameChangesNothing) {
  std::string default_name = repo.path().filename().string();
  Json renamed = ok("rename_project", where({{"to", "  Storefront  "}}));
  auto folder = hub::read_folder_json(hub);
  ASSERT_TRUE(folder);
  // The answer has the trimmed name together with the path recorded in folder.json; a rename does
  // not move the folder.
  EXPECT_EQ(renamed, (Json{{"name", "Storefront"}, {"path", folder->path}})) << renamed.dump();
  EXPECT_EQ(file("name"), "Storefront\n");
  auto changes = hub_changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["project"], "");
  EXPECT_EQ(changes[0]["areas"], Json::array({"settings"}));

  struct Bad {
    Json to;
    std::string sentence;
  };
  // The blank name is judged after trimming, and 101 characters is the shortest length over the
  // limit of 100. After each refusal the earlier name must still be stored.
  for (const Bad& bad : {Bad{"   ", "Enter a project name."},
                         Bad{"two\nlines", "A project name cannot contain line breaks or control characters."},
                         Bad{std::string(101, 'x'), "A project name must be 100 characters or fewer."}}) {
    EXPECT_EQ(refused("rename_project", where({{"to", bad.to}})), bad.sentence);
    EXPECT_EQ(file("name"), "Storefront\n");
  }
  EXPECT_EQ(refused("rename_project", {{"project", "../elsewhere"}, {"to", "x"}}), "There is no such project.");
  EXPECT_EQ(hub_changes().size(), 1u) << "a refused rename announces nothing";

  // The folder's own name again drops the name file.
  EXPECT_EQ(ok("rename_project", where({{"to", default_name}}))["name"], default_name);
  EXPECT_FALSE(has("name"));
}

TEST_F(TuningCommandsTest, RemovingFromTheListKeepsTheFolderAndDeletingTrashesIt) {
  bm::testing::TempDir xdg;
  // The desktop trash lies under XDG_DATA_HOME, so pointing that at a temporary folder keeps the
  // deleted project out of the user's real trash and lets the test look inside.
  bm::testing::ScopedEnv trash_home{"XDG_DATA_HOME", xdg.path().c_str()};
  for (const char* command : {"remove_project_from_list", "delete_project_completely"})
    EXPECT_EQ(refused(command, {{"project", "../elsewhere"}}), "There is no such project.") << command;
  EXPECT_TRUE(hub_changes().empty());

  // Taking a project off the list only leaves a marker file in its hub. The repository stays on
  // disk, and the projects command skips the key.
  EXPECT_EQ(ok("remove_project_from_list", where()), Json(nullptr));
  EXPECT_EQ(file("unlisted"), "1\n");
  EXPECT_TRUE(fs::exists(repo / "README"));
  for (const auto& listed : ok("projects", Json::object())) EXPECT_NE(listed.value("key", ""), key);
  auto changes = hub_changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["project"], key);
  EXPECT_EQ(changes[0]["areas"], Json::array({"settings"}));

  // The delete acts on an unlisted project as well.
  std::string name = repo.path().filename().string();
  // The hub folder is gone afterwards, while the repository is moved to the trash under its own
  // folder name, which is why that name is read before the call.
  EXPECT_EQ(ok("delete_project_completely", where()), Json(nullptr));
  EXPECT_FALSE(fs::exists(hub));
  EXPECT_FALSE(fs::exists(repo.path()));
  EXPECT_TRUE(fs::exists(xdg.path() / "Trash" / "files" / name / "README"));
  changes = hub_changes();
  // Two in total: the removal from the list above and this delete.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1]["project"], key);
  EXPECT_EQ(changes[1]["areas"], Json::array({"settings", "vault"}));
  EXPECT_NE(log_text().find(fmt::format("deleted project {} completely; invalidated sidebar cache", key)),
            std::string::npos);
}

TEST_F(TuningCommandsTest, TheMenuStateListsEveryKeyInOrder) {
  repo.git({"branch", "work"});
  repo.git({"branch", "dev"});
  repo.git({"branch", "feature/x"});
  // One worktree lies outside the project folder and one inside it. Both branches are listed, but
  // only the outer folder belongs in outsideWorktrees.
  fs::path outside = mission_worktrees / "outside";
  repo.git({"worktree", "add", "-q", "-b", "side", outside.string()});
  fs::path inside = repo.path() / "inner";
  repo.git({"worktree", "add", "-q", "-b", "nested", inside.string()});
  // Writing one of the instruction files leaves CLAUDE.md and MEMORY.md to be reported as missing.
  repo.write("AGENTS.md", "rules\n");
  bm::testing::write_file(hub / "boost", "off 3\n");
  bm::testing::write_file(hub / "agent-defaults.json", R"({"agent":"codex","agents":{"claude":{"model":"opus-x"}}})");
  mission(hub, 1, "running", "work");
  // Writes a session's meta.json the way the menu state will read it; a non-empty `slept` note
  // marks the session as asleep.
  auto session = [&](const char* id, std::string project, bool slept) {
    Json meta = {{"id", id}, {"project", project}, {"directory", project}};
    if (slept) meta["slept"] = "conversation-1";
    bm::testing::write_file(system::data_dir() / "sessions" / id / "meta.json", meta.dump());
  };

  Json state = ok("project_menu_state", where());
  std::vector<std::string> keys;
  for (auto it = state.begin(); it != state.end(); ++it) keys.push_back(it.key());
  // The comparison includes the order, so moving a key in the answer breaks this test even when
  // its value is right.
  EXPECT_EQ(keys, (std::vector<std::string>{"isRepository", "defaults", "modelChoices", "finish", "target", "workBranch",
                                            "branches", "mergeChoices", "defaultBranch", "passWait", "stackDepth",
                                            "boost", "runningSessions", "outsideWorktrees",
                                            "missingInstructionFiles"}));
  EXPECT_EQ(state["isRepository"], true);
  EXPECT_EQ(state["defaults"], Json::parse(R"({"agent":"codex","agents":{"claude":{"model":"opus-x"}}})"));
  // The model named in the project's defaults, opus-x, is added to the choices for its agent, so a
  // custom setting remains selectable.
  EXPECT_EQ(state["modelChoices"]["claude"], (Json{"fable", "opus", "opus-x"}));
  EXPECT_EQ(state["modelChoices"]["muse"], Json::array());
  EXPECT_EQ(state["target"], "work");
  EXPECT_EQ(state["workBranch"], "work");
  EXPECT_EQ(state["branches"], (Json{"dev", "feature/x", "main", "nested", "side", "work"}));
  // Starts from the sorted branches, leaves out the target "work" because it is the one being
  // merged, and puts main and dev ahead of the rest.
  EXPECT_EQ(state["mergeChoices"], (Json{"main", "dev", "feature/x", "nested", "side"}));
  EXPECT_EQ(state["defaultBranch"], "main");
  EXPECT_EQ(state["boost"], (Json{{"target", 0}, {"paused", 3}, {"open", 1}}));
  EXPECT_EQ(state["outsideWorktrees"], (Json{git::plain_path_string(fs::canonical(outside))})) << state.dump();
  EXPECT_EQ(state["missingInstructionFiles"], (Json{"CLAUDE.md", "MEMORY.md"}));

  EXPECT_EQ(state["runningSessions"], 0);
  std::string folder = hub::read_folder_json(hub)->path;
  session("s-awake", folder, false);
  session("s-asleep", folder, true);
  session("s-elsewhere", folder + "/sub", false);
  // Of the three sessions only s-awake counts. The project path must match exactly, so a session
  // in a subfolder belongs elsewhere.
  EXPECT_EQ(ok("project_menu_state", where())["runningSessions"], 1) << "asleep and other folders do not count";
  // An empty sleep note is no sleep.
  Json woken = {{"id", "s-woken"}, {"project", folder}, {"directory", folder}, {"slept", ""}};
  bm::testing::write_file(system::data_dir() / "sessions" / "s-woken" / "meta.json", woken.dump());
  // s-awake and s-woken make two.
  EXPECT_EQ(ok("project_menu_state", where())["runningSessions"], 2);
  std::error_code ec;
  fs::remove_all(system::data_dir() / "sessions", ec);
}

TEST_F(TuningCommandsTest, MergeChoicesAndTheDefaultBranchFollowTheBranchesThereAre) {
  // A repository without main: master and dev, dev offered first.
  repo.git({"branch", "-m", "main", "master"});
  repo.git({"branch", "dev"});
  repo.git({"branch", "alpha"});
  repo.git({"branch", "work"});
  Json state = ok("project_menu_state", where());
  // "work" is the target and so is missing here. master gets no place at the front; it simply
  // follows alpha in name order.
  EXPECT_EQ(state["mergeChoices"], (Json{"dev", "alpha", "master"}));
  EXPECT_EQ(state["defaultBranch"], "master");
  // origin's HEAD names the default branch when it has one.
  repo.git({"update-ref", "refs/remotes/origin/alpha", "HEAD"});
  repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/alpha"});
  EXPECT_EQ(ok("project_menu_state", where())["defaultBranch"], "alpha");
  // The effective target never shows among the choices.
  bm::testing::write_file(hub / "target", "dev\n");
  // With dev as the target, dev leaves the choices and "work", no longer the target, comes back as
  // an ordinary branch.
  EXPECT_EQ(ok("project_menu_state", where())["mergeChoices"], (Json{"alpha", "master", "work"}));
}

TEST_F(TuningCommandsTest, TheMenuStateOfAProjectWithoutItsFolderKeepsTheSettings) {
  bm::testing::write_file(hub / "finish", "push\n");
  // folder.json holds the path of the repository. Without it everything read from git falls back
  // to empty values, while settings stored in the hub, such as finish, are still reported.
  fs::remove(hub / "folder.json");
  Json state = ok("project_menu_state", where());
  EXPECT_EQ(state["isRepository"], false);
  EXPECT_EQ(state["branches"], Json::array());
  EXPECT_EQ(state["mergeChoices"], Json::array());
  EXPECT_EQ(state["defaultBranch"], "");
  EXPECT_EQ(state["runningSessions"], 0);
  EXPECT_EQ(state["finish"], "push");
  EXPECT_EQ(state["workBranch"], "work");
  EXPECT_EQ(state["missingInstructionFiles"], Json::array());
}

// The real flock program holding the repository's merge lock in a process of its own,
// for the given seconds; started only once the lock is really held.
class MergeLockHolder {
 public:
  MergeLockHolder(const fs::path& repo, const char* seconds) {
    // Set before the fork, because the child passes the path to flock and the parent polls the
    // same file.
    m_path = *mission::merge_lock_path(repo);
    m_pid = ::fork();
    // If execlp returns, flock could not be started. _exit then ends the child at once, so it
    // neither runs on into the test code nor performs the parent's exit handlers and buffer
    // flushes.
    if (m_pid == 0) {
      // -o: the sleeping child does not keep the lock after flock itself is killed.
      ::execlp("flock", "flock", "-x", "-o", m_path.c_str(), "sleep", seconds, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Polls up to 500 times with 5 ms pauses, so about 2.5 s, and then gives up silently. That is
    // why the tests assert held_by_other() before relying on the lock.
    for (int i = 0; i < 500 && !held_by_other(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~MergeLockHolder() {
    // A failed fork leaves -1 here, and kill(-1, ...) would signal every process this user may
    // signal. After the kill, waitpid reaps the child so that no zombie remains.
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  bool held_by_other() const {
    // flock locks belong to the open file description, so a descriptor opened afresh competes even
    // with locks taken through the same path. O_CREAT lets the probe run before the lock file
    // exists.
    int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // LOCK_NB turns waiting into an immediate EWOULDBLOCK. The result is computed before close,
    // which may change errno. If the try succeeds, the close releases the lock again.
    bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
  }

 private:
  fs::path m_path;
  pid_t m_pid = -1;
};

class WorkBranchTest : public TuningCommandsTest {
 protected:
  void SetUp() override {
    TuningCommandsTest::SetUp();
    // The branch starts at the commit main is on, so it has nothing to merge until a test commits
    // to it.
    repo.git({"branch", "work"});
  }
  void TearDown() override {
    std::error_code ec;
    // Worktrees the commands created lie outside the repository folder, so they are removed here,
    // before the base fixture takes down its own state.
    fs::remove_all(worktrees, ec);
    TuningCommandsTest::TearDown();
  }
  // A commit on the branch, made in a scratch worktree of its own.
  std::string commit_on(const std::string& branch, std::string_view file, std::string_view text) {
    // Git does not check out one branch in two worktrees, so a branch that the project folder has
    // checked out is committed to right there.
    if (system::trim(repo.git({"symbolic-ref", "--short", "HEAD"})) == branch) {
      repo.write(file, text);
      return repo.commit_all(fmt::format("{} on {}", file, branch));
    }
    // The counter gives each scratch folder a fresh name, c1, c2 and so on, because several
    // commits may be made in one test.
    fs::path scratch = scratch_root.path() / fmt::format("c{}", ++m_scratches);
    repo.git({"worktree", "add", "-q", scratch.string(), branch});
    git::testing::write_file(scratch / file, text);
    git_ok(scratch, {"add", "-A"});
    git_ok(scratch, {"commit", "-q", "-m", fmt::format("{} on {}", file, branch)});
    std::string commit = git::testing::git_ok(scratch, {"rev-parse", "HEAD"});
    // Removing the worktree frees the branch, so that the command under test finds it checked out
    // nowhere. The commit id has to be read before this, while the folder still exists.
    repo.git({"worktree", "remove", "--force", scratch.string()});
    return std::string(system::trim(commit));
  }
  std::string tip(const std::string& branch) { return std::string(system::trim(repo.git({"rev-parse", branch}))); }
  Json merge_into(const std::string& branch) { return where({{"branch", branch}}); }

  bm::testing::TempDir scratch_root{"bm-scratch"};
  // The folder in which the commands place their worktrees for this project; tests look here for
  // names such as rel-2-2.
  fs::path worktrees = system::worktrees_root(system::data_dir()) / "bm-desk";
  int m_scratches = 0;
};

TEST_F(WorkBranchTest, TheWorkBranchMergesIntoTheCheckedOutMainAndThenHasNothingNew) {
  commit_on("work", "feature.txt", "new\n");
  repo.write("notes.txt", "mine, uncommitted\n");  // other lines: kept through the merge
  // main is checked out in the project folder, so the merge happens there and feature.txt appears
  // among the user's files.
  EXPECT_EQ(ok("merge_project_work_branch", merge_into(" main ")), "The work on 'work' is now merged into 'main'.");
  EXPECT_TRUE(fs::exists(repo.path() / "feature.txt"));
  EXPECT_EQ(bm::testing::read_text(repo.path() / "notes.txt"), "mine, uncommitted\n");
  std::string subject = repo.git({"log", "-1", "--format=%s", "main"});
  EXPECT_EQ(system::trim(subject), "Merge branch 'work' into main");
  EXPECT_NE(log_text().find("work branch 'work' merged into 'main' ("), std::string::npos);
  EXPECT_EQ(worktree_changes(), 1u);

  EXPECT_EQ(ok("merge_project_work_branch", merge_into("main")), "'work' has nothing new to merge.");
  EXPECT_NE(log_text().find("work branch 'work' had nothing new for 'main'"), std::string::npos);
  // A merge that finds nothing new succeeds and is announced like the first one.
  EXPECT_EQ(worktree_changes(), 2u);
}

TEST_F(WorkBranchTest, RefusedMergesSayWhyAndChangeNothing) {
  std::string main_before = tip("main");
  EXPECT_EQ(refused("merge_project_work_branch", merge_into("work")), "A branch cannot be merged into itself.");
  EXPECT_EQ(refused("merge_project_work_branch", merge_into("nowhere")), "Branch 'nowhere' was not found.");
  // The target names a branch that was never made, so there is nothing to merge from. This is a
  // different refusal from an unknown branch to merge into.
  bm::testing::write_file(hub / "target", "later\n");
  EXPECT_EQ(refused("merge_project_work_branch", merge_into("main")),
            "There is no branch 'later' yet. It appears once a mission is done.");
  EXPECT_EQ(refused("merge_project_work_branch", {{"project", ".x"}, {"branch", "main"}}), "There is no such project.");
  // Has to come last: once the folder record is gone, the other reasons for refusing could no
  // longer be reached.
  fs::remove(hub / "folder.json");
  EXPECT_EQ(refused("merge_project_work_branch", merge_into("main")), "The project folder could not be found.");
  EXPECT_EQ(tip("main"), main_before);
  EXPECT_EQ(worktree_changes(), 0u);
  EXPECT_FALSE(fs::exists(worktrees));
}

TEST_F(WorkBranchTest, ABranchCheckedOutNowhereGetsAMergeFolderThatStays) {
  repo.git({"branch", "rel/2"});
  // The slash in rel/2 becomes a dash, giving rel-2. That folder is taken, so the merge folder is
  // named rel-2-2.
  fs::create_directories(worktrees / "rel-2");  // a leftover folder of that name
  commit_on("work", "feature.txt", "new\n");
  EXPECT_EQ(ok("merge_project_work_branch", merge_into("rel/2")), "The work on 'work' is now merged into 'rel/2'.");
  EXPECT_TRUE(fs::exists(worktrees / "rel-2-2" / "feature.txt"));
  EXPECT_TRUE(git::testing::git_try(repo.path(), {"merge-base", "--is-ancestor", "work", "rel/2"}).first);
  // The second merge finds the folder that now has the branch.
  commit_on("work", "more.txt", "more\n");
  EXPECT_EQ(ok("merge_project_work_branch", merge_into("rel/2")), "The work on 'work' is now merged into 'rel/2'.");
  EXPECT_TRUE(fs::exists(worktrees / "rel-2-2" / "more.txt"));
  EXPECT_FALSE(fs::exists(worktrees / "rel-2-3"));
}

TEST_F(WorkBranchTest, AConflictOrOverlappingUncommittedWorkLeavesBothBranches) {
  // Both branches change the same file from a common start, so git cannot join them by itself. The
  // commit on main is made in the project folder, the one on work in a scratch worktree.
  commit_on("work", "README", "work's line\n");
  commit_on("main", "README", "main's line\n");
  std::string main_before = tip("main");
  std::string work_before = tip("work");
  std::string conflict = refused("merge_project_work_branch", merge_into("main"));
  EXPECT_EQ(conflict, "'work' and 'main' conflict, so they were not merged. Both branches are as they were.\nREADME");
  EXPECT_EQ(tip("main"), main_before);
  EXPECT_EQ(tip("work"), work_before);
  // MERGE_HEAD exists only during an unfinished merge, so its absence shows that the project
  // folder was not left halfway through one.
  EXPECT_FALSE(git::testing::git_try(repo.path(), {"rev-parse", "-q", "--verify", "MERGE_HEAD"}).first);
  EXPECT_NE(log_text().find("work branch 'work' clashes with 'main' in README"), std::string::npos);

  // Starting "other" at main's tip rules out a clash between commits: it is only one commit ahead.
  // What stands in the way below is just the uncommitted README.
  repo.git({"branch", "-f", "other", "main"});
  bm::testing::write_file(hub / "target", "other\n");
  commit_on("other", "README", "other's line\n");
  repo.write("README", "typed, not committed\n");
  EXPECT_EQ(refused("merge_project_work_branch", merge_into("main")),
            "'main' has uncommitted changes editing the same lines (README), so nothing was merged.");
  EXPECT_EQ(bm::testing::read_text(repo.path() / "README"), "typed, not committed\n");
  EXPECT_EQ(tip("main"), main_before);
  EXPECT_EQ(worktree_changes(), 0u);
}

TEST_F(WorkBranchTest, AnotherProcessHoldingTheMergeLockMakesTheMergeWaitNotClash) {
  // Shortens the waiting time to one second, so the refusal below comes soon enough for a test.
  bm::testing::ScopedEnv patience("BRINDLEMOR_MERGE_PATIENCE_MS", "1000");
  commit_on("work", "feature.txt", "new\n");
  std::string main_before = tip("main");
  {
    // 30 s is far longer than the patience of 1 s, so the merge must give up first. The holder's
    // destructor ends the lock at the end of this block.
    MergeLockHolder holder(repo.path(), "30");
    ASSERT_TRUE(holder.held_by_other());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(refused("merge_project_work_branch", merge_into("main")),
              "Another merge is running. It will be retried shortly.");
    // 900 ms leaves a little room below the 1000 ms of patience, yet still rules out a refusal
    // given at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900)) << "it waited its patience";
    EXPECT_EQ(tip("main"), main_before);
    EXPECT_FALSE(fs::exists(repo.path() / "feature.txt"));
  }
  {
    // Let go while the merge waits: the merge goes through afterwards.
    MergeLockHolder holder(repo.path(), "0.4");
    ASSERT_TRUE(holder.held_by_other());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ok("merge_project_work_branch", merge_into("main")), "The work on 'work' is now merged into 'main'.");
    // The lock is held for 400 ms, but part of that passes before the clock is read here, hence
    // the lower bound of 250 ms. Both are well below the patience, so the merge gets its turn.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_TRUE(fs::exists(repo.path() / "feature.txt"));
  }
  // Only the merge that went through is announced; the one that gave up is not.
  EXPECT_EQ(worktree_changes(), 1u);
}

TEST_F(WorkBranchTest, AFollowedCheckoutMergesWhateverTheProjectFolderHasCheckedOut) {
  repo.git({"checkout", "-q", "-b", "topic"});
  repo.write("topic.txt", "t\n");
  repo.commit_all("topic work");
  // "-" follows the checkout, so topic is the source, not "work". As the project folder is on
  // topic, main is checked out nowhere and is merged in a folder of its own.
  bm::testing::write_file(hub / "target", "-\n");
  EXPECT_EQ(ok("merge_project_work_branch", merge_into("main")), "The work on 'topic' is now merged into 'main'.");
  EXPECT_TRUE(fs::exists(worktrees / "main" / "topic.txt"));
}

TEST_F(WorkBranchTest, UserWorktreesStartOnChosenBranches) {
  repo.write(".gitignore", ".env\n");
  repo.commit_all("ignore env");
  // Ignored by git, so a plain checkout would not bring it along. Finding it in the new worktree
  // below shows that the command copies it.
  repo.write(".env", "TOKEN=local\n");
  std::string made = ok("create_project_worktree", where({{"branch", " feature/login "}}));
  EXPECT_EQ(made, git::plain_path_string(fs::canonical(worktrees / "feature-login")));
  EXPECT_EQ(system::trim(git_ok(made, {"symbolic-ref", "--short", "HEAD"})), "feature/login");
  EXPECT_EQ(tip("feature/login"), tip("main")) << "no base: the current commit";
  EXPECT_EQ(bm::testing::read_text(fs::path(made) / ".env"), "TOKEN=local\n");
  EXPECT_NE(log_text().find(fmt::format("created worktree {} on branch 'feature/login'", made)), std::string::npos);
  EXPECT_EQ(worktree_changes(), 1u);

  // A taken folder name is refused here, whereas a merge folder moves on to a numbered name.
  EXPECT_EQ(refused("create_project_worktree", where({{"branch", "feature/login"}})),
            "A worktree folder with that name already exists: " + (worktrees / "feature-login").string());
  // Blank names have nothing left after trimming; git itself does not allow ".." in a branch name
  // or a leading dash.
  for (const char* bad : {"", "  ", "a..b", "-x"})
    EXPECT_EQ(refused("create_project_worktree", where({{"branch", bad}})), "Enter a valid branch name.") << bad;

  // An existing branch is checked out; a missing base is made first.
  repo.git({"branch", "kept"});
  // An existing branch already has its commit, so the base is not used and, as checked below, not
  // created either.
  std::string kept = ok("create_project_worktree", where({{"branch", "kept"}, {"base", "ignored"}}));
  EXPECT_EQ(system::trim(git_ok(kept, {"symbolic-ref", "--short", "HEAD"})), "kept");
  EXPECT_FALSE(git::testing::git_try(repo.path(), {"rev-parse", "--verify", "refs/heads/ignored"}).first);
  // newbase does not exist, so it is made at the current commit first and on-base starts from it;
  // all three tips are therefore the same.
  std::string from_base = ok("create_project_worktree", where({{"branch", "on-base"}, {"base", "newbase"}}));
  EXPECT_EQ(tip("newbase"), tip("main"));
  EXPECT_EQ(tip("on-base"), tip("newbase"));
  // feature/login, kept and on-base were created; the refused calls in between announced nothing.
  EXPECT_EQ(worktree_changes(), 3u);
}

TEST_F(WorkBranchTest, AWorktreeFromTheWorkBranchHasItMadeWithItsMissionsAndUpToDate) {
  // SetUp made this branch. Without it the command has to create the base itself before the
  // worktree can start there.
  repo.git({"branch", "-D", "work"});
  mission(hub, 1, "running", "brindlemor");  // an earlier work branch name
  std::string made = ok("create_project_worktree", where({{"branch", "from-work"}, {"base", "work"}}));
  EXPECT_TRUE(git::testing::git_try(repo.path(), {"rev-parse", "--verify", "refs/heads/work"}).first);
  EXPECT_EQ(tip("from-work"), tip("work"));
  EXPECT_NE(log_text().find("work branch 'work' of"), std::string::npos);

  // main moved on: the work branch takes it in before the new worktree starts.
  std::string main_tip = commit_on("main", "late.txt", "late\n");
  std::string second = ok("create_project_worktree", where({{"branch", "after"}, {"base", "work"}}));
  // The work branch itself must contain main's new commit, and the new worktree starts from that
  // updated state, so late.txt is in its folder.
  EXPECT_TRUE(git::testing::git_try(repo.path(), {"merge-base", "--is-ancestor", main_tip, "work"}).first);
  EXPECT_TRUE(fs::exists(fs::path(second) / "late.txt"));
}

TEST_F(WorkBranchTest, AProjectThatIsNoRepositoryGetsNoWorktree) {
  bm::testing::TempDir plain{"bm-plain"};
  // The recorded folder exists but holds no repository, which gives a different sentence from the
  // missing record tested after it.
  bm::testing::write_file(hub / "folder.json", Json{{"path", plain.path().string()}}.dump());
  EXPECT_EQ(refused("create_project_worktree", where({{"branch", "x"}})), "This project is not a git repository.");
  fs::remove(hub / "folder.json");
  EXPECT_EQ(refused("create_project_worktree", where({{"branch", "x"}})), "The project folder could not be found.");
  EXPECT_EQ(worktree_changes(), 0u);
}

}  // namespace
}  // namespace bm::app::commands
