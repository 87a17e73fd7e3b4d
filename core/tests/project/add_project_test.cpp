/*
 * Tests adding an existing folder as a project and creating a new one, with real temporary folders
 * and real git repositories. Each fixture test gets its own data folder and its own place for
 * project folders, with environment variables that fix the work branch name and put worktrees
 * inside the data folder. Results are judged by the returned key or sentence, the files on disk
 * and the log text. Refusal tests often compare a tree snapshot taken before the call with one
 * taken after it. Checks of folder rights run in a forked child, because giving up root cannot be
 * undone.
 */
#include "mission/setup/add_project.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bot/project_defaults.h"
#include "git/git_fixture.h"
#include "hub/hub_folders.h"
#include "project/repository_init.h"
#include "support/env.h"
#include "support/files.h"
#include "support/forked.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "system/paths.h"
#include "workflow/workflow_file.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using git::testing::git_ok;
using git::testing::git_try;
using git::testing::log_text;
using git::testing::read_file;
using git::testing::Repo;
using git::testing::write_file;

// Finds the text anywhere in the log, so a caller may pass just the fixed part of a message, and
// false means that it occurs nowhere.
bool logged(const std::string& line) { return log_text().find(line) != std::string::npos; }

using bm::testing::tree_snapshot;

// Members are built in declaration order: data has to stand before worktrees, whose value is a
// path inside it. The folder wt is not made here, so a test can take its presence as proof that a
// worktree was opened.
class AddProject : public ::testing::Test {
 protected:
  // The desktop program's hook: an added project gets its default workflows.
  void SetUp() override {
    mission::set_project_defaults_hook(
        [](const fs::path& d, const std::string& key, const fs::path& folder) -> std::expected<void, std::string> {
          auto made = bot::ensure_project_default_workflows(d, key, folder);
          if (!made) return std::unexpected(made.error());
          return {};
        });
  }
  // GoogleTest runs this even after a failed ASSERT in the test body. The hook outlives the
  // fixture object, so without this it would stay set for later tests in the same process.
  void TearDown() override { mission::set_project_defaults_hook(nullptr); }
  testing::TempDir data{"bm-data"};
  testing::TempDir place{"bm-place"};
  testing::ScopedEnv branch{"BRINDLEMOR_WORK_BRANCH", "work-lane"};
  testing::ScopedEnv worktrees{"BRINDLEMOR_WORKTREES", (data / "wt").c_str()};
};

TEST_F(AddProject, RefusesWhatIsNotAnAbsoluteFolderAndLeavesAllAsItWas) {
  write_file(place / "file.txt", "keep me\n");
  fs::create_symlink(place / "gone", place / "dangling");
  fs::create_directory(place / "here");
  auto before = tree_snapshot(place.path());
  const std::string cases[] = {
      (place / "file.txt").string(), (place / "missing").string(), (place / "dangling").string(),
      "here",  // relative: it must not name a folder below wherever the program runs
      "",
  };
  for (const auto& folder : cases) {
    auto added = mission::add_project(folder, data.path());
    // Must be an ASSERT: reading error() of a result that holds a value is undefined.
    ASSERT_FALSE(added) << folder;
    EXPECT_EQ(added.error(), "The folder could not be found.") << folder;
    EXPECT_TRUE(logged("could not add " + folder + ": not a folder")) << folder;
  }
  EXPECT_EQ(tree_snapshot(place.path()), before);
  EXPECT_TRUE(tree_snapshot(data.path()).empty());
}

// Its Files pane would list the whole disk, and deleting it would offer the disk or the
// user's home to the Trash.
TEST_F(AddProject, TheFileSystemRootAndTheHomeFolderOrAboveAreNoProjects) {
  const fs::path home = system::home_dir();
  // The table below needs a home at least two levels deep, such as /a/b. For a home of /a the
  // parent would be /, which the first row pairs with the other sentence; a home of / would clash
  // in the same way.
  ASSERT_TRUE(home.is_absolute() && home != "/") << home;
  const std::string root_text = "The file system root (/) cannot be a project. Choose the folder of one project.";
  const std::string home_text =
      "Your home folder, or a folder that holds it, cannot be a project. Choose the folder of one project inside it.";
  // The trailing slash is its own case because std::filesystem compares /a/ and /a as different
  // paths, and both must be refused.
  const std::pair<std::string, std::string> cases[] = {
      {"/", root_text}, {home.string(), home_text}, {home.string() + "/", home_text},
      {home.parent_path().string(), home_text}};
  for (const auto& [folder, sentence] : cases) {
    auto added = mission::add_project(folder, data.path());
    ASSERT_FALSE(added) << folder;
    EXPECT_EQ(added.error(), sentence) << folder;
    EXPECT_EQ(mission::wide_folder_refusal(folder), sentence) << folder;
  }
  EXPECT_TRUE(tree_snapshot(data.path()).empty());
  // A project folder inside the home folder is welcome.
  fs::create_directories(home / "code" / "app");
  EXPECT_FALSE(mission::wide_folder_refusal((home / "code" / "app").string()));
  EXPECT_TRUE(mission::add_project((home / "code" / "app").string(), data.path()));
}

TEST_F(AddProject, RefusesAFolderTheUserCannotWrite) {
  // Run as a user without rights to the folder (root writes everywhere, so a test run as
  // root asks in a child that has become "nobody").
  fs::permissions(place.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  // The child needs full rights to the data folder, so that the refusal can come from the locked
  // folder alone and the empty data folder at the end is not just a lack of rights.
  fs::permissions(data.path(), fs::perms::all);
  fs::create_directory(place / "locked");
  write_file(place / "locked" / "inside.txt", "x");
  ::chmod((place / "locked").c_str(), 0555);
  auto before = tree_snapshot(place.path());
  // The string that the child returns comes back in outcome.bytes. Dropping rights in a child
  // leaves this process able to reset the mode and clean up.
  auto outcome = testing::race_children(1, [&] {
    // The group goes first: once the user id is no longer root, setgid would be refused. The text
    // "no drop" matches no expected sentence, so a failed change of user fails the test.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::string("no drop");
    auto added = mission::add_project((place / "locked").string(), data.path());
    return added ? "added " + *added : added.error();
  });
  ::chmod((place / "locked").c_str(), 0755);
  EXPECT_TRUE(outcome.all_exited);
  EXPECT_EQ(outcome.bytes, "The folder could not be found.");
  EXPECT_EQ(tree_snapshot(place.path()), before);
  EXPECT_TRUE(tree_snapshot(data.path()).empty());
}

TEST_F(AddProject, RefusalIsKoreanWhenTheInterfaceIs) {
  testing::ScopedEnv korean{"BRINDLEMOR_LANGUAGE", "ko"};
  EXPECT_EQ(mission::add_project((place / "missing").string(), data.path()).error(), "폴더를 찾지 못했습니다.");
}

TEST_F(AddProject, PlainFolderBecomesAProjectWithoutAnyBranchWork) {
  fs::create_directory(place / "notes");
  auto key = mission::add_project((place / "notes").string(), data.path());
  ASSERT_TRUE(key) << key.error();
  EXPECT_TRUE(key->starts_with("notes-")) << *key;
  auto folder = hub::read_folder_json(data / "hub" / *key);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->path, fs::canonical(place / "notes").string());
  EXPECT_FALSE(fs::exists(place / "notes" / ".git"));
  EXPECT_FALSE(fs::exists(data / "wt"));
  EXPECT_TRUE(logged("added " + fs::canonical(place / "notes").string() + " as project " + *key));
  // The same folder again is found again.
  EXPECT_EQ(mission::add_project((place / "notes").string(), data.path()), key);
  auto hubs = hub::list_project_hubs(data.path());
  ASSERT_EQ(hubs.size(), 1u);
  EXPECT_EQ(hubs[0].folder, *key);
}

// The names of the workflows in the project's workflows folder, in number order.
std::vector<std::string> workflow_names(const fs::path& data, const std::string& key) {
  std::vector<std::string> names;
  for (const auto& w : workflow::list_workflows(data / "workflows" / key)) names.push_back(w.name);
  return names;
}

TEST_F(AddProject, EveryAddedProjectGetsItsDefaultWorkflowsOnce) {
  fs::create_directory(place / "notes");
  auto key = mission::add_project((place / "notes").string(), data.path());
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(workflow_names(data.path(), *key), std::vector<std::string>{"Strengthen project essence"});
  // The record holds the Korean name although the workflow itself was just made under its English
  // one, so what is stored here is not the name on display. The Korean interface shows this same
  // text as the workflow's name.
  EXPECT_EQ(read_file(data / "workflows" / *key / "defaults.json"), "[\"프로젝트 본질 강화 개발\",\"folder:essence\"]");
  ASSERT_TRUE(mission::add_project((place / "notes").string(), data.path()));
  EXPECT_EQ(workflow_names(data.path(), *key), std::vector<std::string>{"Strengthen project essence"});

  // A repository added the same way gets them too.
  Repo repo{"shop"};
  repo.write("README.md", "shop\n");
  repo.commit_all("first");
  auto shop = mission::add_project(repo.path().string(), data.path());
  ASSERT_TRUE(shop) << shop.error();
  // The plain folder above got one workflow; a repository gets three more ahead of that one. The
  // first two names contain work-lane, the branch name set by the fixture.
  EXPECT_EQ(workflow_names(data.path(), *shop),
            (std::vector<std::string>{"work-lane to main", "origin to local main/work-lane", "Tidy to do board",
                                      "Strengthen project essence"}));

  // Without the desktop program's hook (the companion), adding makes no defaults.
  mission::set_project_defaults_hook(nullptr);
  fs::create_directory(place / "plain");
  auto plain = mission::add_project((place / "plain").string(), data.path());
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_TRUE(workflow_names(data.path(), *plain).empty());
}

TEST_F(AddProject, AProjectWhoseDefaultsCannotBeReadIsStillAdded) {
  fs::create_directory(place / "notes");
  // Worked out from the canonical path before the add, since the defaults have to be spoiled under
  // the same key that adding will choose.
  fs::path hub_folder = hub::hub_dir_for_project(fs::canonical(place / "notes"), data.path());
  const std::string key = hub_folder.filename().string();
  // A directory where a file is expected makes reading the record fail.
  fs::create_directories(data / "workflows" / key / "defaults.json");
  auto added = mission::add_project((place / "notes").string(), data.path());
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, key);
  // The hook's error ends up in the log and not in the result of the add. The text stops after the
  // colon, leaving the wording of the cause open.
  EXPECT_TRUE(logged("could not ensure default workflow for " + key + ": ")) << log_text();
  EXPECT_TRUE(workflow_names(data.path(), key).empty());
  EXPECT_TRUE(logged("added " + fs::canonical(place / "notes").string() + " as project " + key));
}

TEST_F(AddProject, ProjectAndItsWorktreesFolderAreTrustedByTheAgentTools) {
  // An account folder kept in the data folder stands for the tool's store; the user's
  // own stores are left alone while the data folder is not the default one.
  fs::path account = data / "claude-accounts" / "work";
  write_file(data / "claude-accounts.json", R"({"accounts":[{"id":"w","dir":")" + account.string() + R"("}]})");
  fs::create_directory(place / "notes");
  auto key = mission::add_project((place / "notes").string(), data.path());
  ASSERT_TRUE(key) << key.error();
  auto store = parse_json(read_file(account / ".claude.json"));
  ASSERT_TRUE(store && store->contains("projects")) << read_file(account / ".claude.json");
  std::vector<std::string> trusted;
  for (const auto& [folder, entry] : store->at("projects").items()) {
    EXPECT_EQ(entry.at("hasTrustDialogAccepted"), true) << folder;
    trusted.push_back(folder);
  }
  // The second path need not exist, as a plain folder gets no worktree. fs::canonical throws on a
  // missing path, so it is applied to the data folder and the rest is appended.
  std::vector<std::string> expected = {fs::canonical(place / "notes").string(),
                                       (fs::canonical(data.path()) / "wt" / "notes").string()};
  // Just the expected list is sorted, so the comparison also asks that the store lists its folders
  // in ascending order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(trusted, expected);
}

TEST_F(AddProject, LinkToAFolderAddsTheTarget) {
  fs::create_directory(place / "real");
  fs::create_symlink(place / "real", place / "link");
  auto key = mission::add_project((place / "link").string(), data.path());
  ASSERT_TRUE(key) << key.error();
  // The hub holds the target's path, not the link's, which is why adding the target directly gives
  // the same key on the next line.
  EXPECT_EQ(hub::read_folder_json(data / "hub" / *key)->path, fs::canonical(place / "real").string());
  EXPECT_EQ(mission::add_project((place / "real").string(), data.path()), key);
}

TEST_F(AddProject, RepositoryWithCommitsGetsItsWorkBranchOpenedInAWorktree) {
  Repo repo("shop");
  auto key = mission::add_project(repo.path().string(), data.path());
  ASSERT_TRUE(key) << key.error();
  // rev-parse ends its output with a newline, while head() gives the bare commit id. Equality
  // shows that the new branch starts at the current commit.
  EXPECT_EQ(repo.git({"rev-parse", "--verify", "-q", "refs/heads/work-lane"}), repo.head() + "\n");
  fs::path opened = data / "wt" / "shop" / "work-lane";
  ASSERT_TRUE(fs::is_directory(opened));
  EXPECT_EQ(git_ok(opened, {"branch", "--show-current"}), "work-lane\n");
  EXPECT_TRUE(logged("opened the work branch 'work-lane' of " + fs::canonical(repo.path()).string()));
  // The main checkout stays on main.
  EXPECT_EQ(repo.git({"branch", "--show-current"}), "main\n");
}

TEST_F(AddProject, WorkBranchAlreadyCheckedOutIsLeftAlone) {
  Repo repo("kept");
  repo.git({"branch", "work-lane"});
  fs::path elsewhere = place / "mine";
  // By default git lets a branch be checked out in one worktree at a time, so with work-lane open
  // here a second worktree for it would be refused.
  repo.git({"worktree", "add", elsewhere.string(), "work-lane"});
  auto key = mission::add_project(repo.path().string(), data.path());
  ASSERT_TRUE(key) << key.error();
  EXPECT_FALSE(fs::exists(data / "wt" / "kept"));
  // The text leaves out the leading "opened the", so it rules out any message about this branch
  // that uses these words, not just the one for success.
  EXPECT_FALSE(logged("work branch 'work-lane' of " + fs::canonical(repo.path()).string()));
}

TEST_F(AddProject, RepositoryWithoutCommitsSkipsTheWorkBranch) {
  fs::create_directory(place / "empty");
  git_ok(place / "empty", {"init", "-q", "-b", "main"});
  auto key = mission::add_project((place / "empty").string(), data.path());
  ASSERT_TRUE(key) << key.error();
  // Uses git_try because rev-parse is meant to fail: a branch needs a commit to point to, and this
  // repository has none.
  EXPECT_FALSE(git_try(place / "empty", {"rev-parse", "--verify", "-q", "refs/heads/work-lane"}).first);
  EXPECT_FALSE(fs::exists(data / "wt"));
}

TEST(ProjectsRoot, BlankVariableMeansTheHomeFolder) {
  {
    // Spaces and tabs are trimmed away, which leaves nothing and selects the default. The inner
    // block ends this setting before the next one starts.
    testing::ScopedEnv blank{"BRINDLEMOR_PROJECTS", "  \t "};
    EXPECT_EQ(mission::projects_root(), system::home_dir() / "Brindlemor" / "projects");
  }
  testing::ScopedEnv set{"BRINDLEMOR_PROJECTS", "  /srv/work  "};
  EXPECT_EQ(mission::projects_root(), fs::path("/srv/work"));
}

TEST(ProjectName, RuleRefusesAndAcceptsAsUsersExpect) {
  // Besides a leading dash or dot, a trailing dot or space, separators and control characters, the
  // rule refuses Windows device names. These match in any letter case and with an extension: "COM3
  // .md" is cut at the dot to "COM3 ", loses its space and is then COM3. The last entry is a byte
  // that is not valid UTF-8.
  for (std::string_view bad : {"", "-x", ".x", "x.", "x ", "con", "Nul.txt", "lpt9", "COM3 .md", "a/b", "a:b", "a\tb",
                               "a\nb", "\xff"})
    EXPECT_FALSE(mission::is_allowed_project_name(bad)) << bad;
  // Near misses of the device names must pass: the reserved numbers here run from 1 to 9, so com0
  // and lpt10 are free, and console merely begins with con. Letters outside ASCII are allowed too.
  for (std::string_view good : {"com0", "lpt10", "Über Projekt", "프로젝트", "a_b-c.d", "console", "x1"})
    EXPECT_TRUE(mission::is_allowed_project_name(good)) << good;
}

// The base class part is built first, so place is ready when parent is derived from it. The folder
// parent is not made here, which lets tests check whether a call made it.
class CreateProject : public AddProject {
 protected:
  fs::path parent = place / "projects";
};

TEST_F(CreateProject, RefusedNameLeavesNothingAndLogsOnlyItsLength) {
  // The name has 7 characters, counting the slash, the colon and the dot, and that number is what
  // the log gives in its place.
  auto made = mission::create_new_project("a/b:c.d", parent, data.path());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "A project name can hold only letters, digits, spaces, '-', '_' and '.'.");
  EXPECT_TRUE(logged("could not create a project: its name of 7 characters has a character that is not allowed"));
  EXPECT_FALSE(logged("a/b:c.d"));
  EXPECT_FALSE(fs::exists(parent));
  testing::ScopedEnv korean{"BRINDLEMOR_LANGUAGE", "ko"};
  EXPECT_EQ(mission::create_new_project(".hidden", parent, data.path()).error(),
            "프로젝트 이름은 '-'나 '.'로 시작할 수 없습니다.");
  EXPECT_EQ(mission::create_new_project("a:b", parent, data.path()).error(),
            "프로젝트 이름에는 글자, 숫자, 공백, '-', '_', '.'만 쓸 수 있습니다.");
  EXPECT_TRUE(logged("could not create a project: its name of 7 characters starts with '-' or '.'"));
}

TEST_F(CreateProject, ExistingFolderIsLeftUntouched) {
  write_file(parent / "taken" / "mine.txt", "mine");
  auto before = tree_snapshot(place.path());
  auto made = mission::create_new_project("taken", parent, data.path());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "The folder taken is already there.");
  EXPECT_EQ(tree_snapshot(place.path()), before);
  EXPECT_FALSE(fs::exists(data / "hub"));
}

TEST_F(CreateProject, AParentThatCannotHoldTheFolderMakesNothing) {
  write_file(place / "plain.txt", "keep me\n");
  fs::create_symlink(place / "gone", place / "dangling");
  // The modes set below let another user pass through place and write into data, so that each of
  // the three parents fails for its own reason: a file, a link to nothing, and a folder without
  // write permission.
  fs::create_directory(place / "locked");
  ::chmod(place.path().c_str(), 0755);
  ::chmod(data.path().c_str(), 0777);
  ::chmod((place / "locked").c_str(), 0555);
  auto before = tree_snapshot(place.path());
  for (const char* parent_name : {"plain.txt", "dangling", "locked"}) {
    SCOPED_TRACE(parent_name);
    // As "nobody" when the tests run as root, who could write into the locked folder.
    auto outcome = testing::race_children(1, [&] {
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::string("no drop");
      auto made = mission::create_new_project("tool", place / parent_name, data.path());
      return made ? "made " + *made : made.error();
    });
    EXPECT_TRUE(outcome.all_exited);
    EXPECT_TRUE(outcome.bytes.starts_with("The project could not be created.\n")) << outcome.bytes;
    EXPECT_GT(outcome.bytes.size(), std::string_view("The project could not be created.\n").size()) << "the reason";
  }
  ::chmod((place / "locked").c_str(), 0755);
  EXPECT_EQ(tree_snapshot(place.path()), before);
  EXPECT_FALSE(fs::exists(place / "gone"));
  EXPECT_TRUE(tree_snapshot(data.path()).empty());
}

TEST_F(CreateProject, NewRepositoryHasKoreanInstructionFilesInItsFirstCommitAndIsAdded) {
  testing::ScopedEnv korean{"BRINDLEMOR_LANGUAGE", "ko"};
  auto key = mission::create_new_project("새 프로젝트", parent, data.path());
  ASSERT_TRUE(key) << key.error();
  fs::path folder = parent / "새 프로젝트";
  EXPECT_EQ(git_ok(folder, {"branch", "--show-current"}), "main\n");
  // One line of output means one commit. The fields are subject, author name, committer name and
  // author email, so both names must be the product's.
  EXPECT_EQ(git_ok(folder, {"log", "--format=%s|%an|%cn|%ae", "main"}), "Initial commit|Brindlemor|Brindlemor|" +
                                                                            std::string(kProductCommitterEmail) + "\n");
  EXPECT_EQ(git_ok(folder, {"ls-tree", "--name-only", "main"}), "AGENTS.md\nCLAUDE.md\nMEMORY.md\n");
  EXPECT_EQ(read_file(folder / "AGENTS.md"), "CLAUDE.md에 있는 내용을 따른다. AI는 이 파일을 수정할 수 없다.\n");
  EXPECT_EQ(git_ok(folder, {"config", "core.autocrlf"}), "false\n");
  EXPECT_EQ(git_ok(folder, {"status", "--porcelain"}), "");
  EXPECT_TRUE(logged("created a new repository at " + folder.string()));
  EXPECT_EQ(hub::read_folder_json(data / "hub" / *key)->path, fs::canonical(folder).string());
  // The work branch was made at the first commit and opened beside the project.
  EXPECT_EQ(git_ok(folder, {"rev-parse", "work-lane"}), git_ok(folder, {"rev-parse", "main"}));
  EXPECT_TRUE(fs::is_directory(data / "wt" / "새 프로젝트" / "work-lane"));
  // Its default workflows are named in the interface's language.
  auto defaults = workflow::list_workflows(data / "workflows" / *key);
  ASSERT_EQ(defaults.size(), 4u);
  auto essence = std::find_if(defaults.begin(), defaults.end(),
                              [](const auto& w) { return w.name == "프로젝트 본질 강화 개발"; });
  ASSERT_NE(essence, defaults.end());
  EXPECT_EQ(essence->folder, "제품 개선");
}

TEST_F(CreateProject, SidebarEntriesOfAnEarlierProjectAtThatPlaceAreDropped) {
  // A project once at this place was hidden and placed; the new one starts fresh, and
  // entries of other projects stay.
  fs::path folder = parent / "reborn";
  std::string other = (place / "other").string();
  // The project's folder comes first in one list and last in the other, so the right entry must be
  // found by its value and not by its position. The other path has to survive in both.
  write_file(data / "sidebar.json", R"({"hidden":[")" + folder.string() + R"(",")" + other +
                                        R"("],"projectSequence":[")" + other + R"(",")" + folder.string() + R"("]})");
  auto key = mission::create_new_project("reborn", parent, data.path());
  ASSERT_TRUE(key) << key.error();
  auto layout = parse_json(read_file(data / "sidebar.json"));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->at("hidden"), Json::array({other}));
  EXPECT_EQ(layout->at("projectSequence"), Json::array({other}));
}

TEST_F(CreateProject, FolderThatGitCannotTakeIsRemovedAgain) {
  // A global configuration git refuses to read makes every git run fail, as a missing
  // git would.
  write_file(place / "broken.gitconfig", "[user\n");
  testing::ScopedEnv config{"GIT_CONFIG_GLOBAL", (place / "broken.gitconfig").c_str()};
  auto made = mission::create_new_project("doomed", parent, data.path());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "The git repository could not be made. Check that git is installed.");
  EXPECT_FALSE(fs::exists(parent / "doomed"));
  EXPECT_TRUE(logged("could not create " + (parent / "doomed").string() + ": git init failed"));
  // Git comes before registration, so this failure leaves no hub entry to undo.
  EXPECT_FALSE(fs::exists(data / "hub"));
}

TEST_F(CreateProject, ExistingRepositoryKeepsItsHistoryWhenInitialisedAgain) {
  Repo repo("old");
  std::string head = repo.head();
  init_project_repository(repo.path(), data.path());
  EXPECT_EQ(repo.head(), head);
  // A repository that already has a commit gets no AGENTS.md, yet the next line shows that the
  // work branch is still made at its head.
  EXPECT_FALSE(fs::exists(repo / "AGENTS.md"));
  EXPECT_EQ(repo.git({"rev-parse", "work-lane"}), head + "\n");
}

}  // namespace
}  // namespace bm::project
