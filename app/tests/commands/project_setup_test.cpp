#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>


#include "commands/registry.h"
#include "git/git_fixture.h"
#include "hub/hub_folders.h"
#include "reliability/failure_reporting.h"
#include "reliability/reporting.h"
#include "run_modes.h"
#include "shell/dispatcher.h"
#include "shell/work_pool.h"
#include "support/env.h"
#include "support/files.h"
#include "support/forked.h"
#include "support/picker_driver.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "system/paths.h"

namespace bm::app::commands {
namespace {
namespace fs = std::filesystem;
using git::testing::git_ok;
using git::testing::log_text;
using git::testing::read_file;
using git::testing::write_file;

using bm::testing::tree_snapshot;

class ProjectSetupCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    register_all(dispatcher);
    set_program_args({});
    ASSERT_TRUE(reliability::record_consent(system::data_dir(), true));
    reliability::clear_repeat_table();
    std::error_code ec;
    fs::remove_all(system::data_dir() / "hub", ec);
  }
  shell::CommandResult call(std::string_view name, const Json& args) { return dispatcher.call(name, args); }
  std::vector<std::string> listed_keys() {
    std::vector<std::string> keys;
    Json list = call("projects", Json::object()).value();
    for (const auto& entry : list) keys.push_back(entry["key"]);
    return keys;
  }
  shell::WorkPool pool{2};
  shell::Dispatcher dispatcher{pool};
  testing::TempDir place{"bm-setup"};
  testing::ScopedEnv projects{"BRINDLEMOR_PROJECTS", (place / "projects").c_str()};
  testing::ScopedEnv branch{"BRINDLEMOR_WORK_BRANCH", "lane"};
  testing::ScopedEnv worktrees{"BRINDLEMOR_WORKTREES", (place / "worktrees").c_str()};
};

TEST_F(ProjectSetupCommands, CreateProjectMakesARepositoryUnderTheTrimmedNameAndListsIt) {
  testing::ScopedEnv language{"BRINDLEMOR_LANGUAGE", "en"};
  auto key = call("create_project", {{"name", "  Garden Planner  "}});
  ASSERT_TRUE(key) << key.error();
  fs::path folder = place / "projects" / "Garden Planner";
  EXPECT_EQ(git_ok(folder, {"log", "--format=%s", "main"}), "Initial commit\n");
  EXPECT_EQ(read_file(folder / "AGENTS.md"), "Follow the instructions in CLAUDE.md. AI must not modify this file.\n");
  auto list = call("projects", Json::object()).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["key"], *key);
  EXPECT_EQ(list[0]["name"], "Garden Planner");
  EXPECT_EQ(list[0]["path"], fs::canonical(folder).string());

  auto again = call("create_project", {{"name", "Garden Planner"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "The folder Garden Planner is already there.");
}

// Each refusal names the rule the name breaks: "..", "." and "-rf" hold only allowed
// characters, so a sentence about characters would seem to allow them.
TEST_F(ProjectSetupCommands, CreateProjectRefusesNamesAndLeavesNothingOrRecordsNothing) {
  const std::string characters = "A project name can hold only letters, digits, spaces, '-', '_' and '.'.";
  const std::string start = "A project name cannot start with '-' or '.'.";
  const std::string end = "A project name cannot end with a space or '.'.";
  const std::string device = "A project name cannot be a device name such as CON, NUL, COM1 or LPT1.";
  const std::pair<const char*, const std::string*> cases[] = {
      {"..", &start},       {".", &start},      {"-rf", &start},       {".hidden", &start},
      {"ends.", &end},      {"a/b", &characters}, {"../x", &characters}, {"LPT1.txt", &device},
      {"nul", &device},
  };
  for (const auto& [name, sentence] : cases) {
    auto made = call("create_project", {{"name", name}});
    ASSERT_FALSE(made) << name;
    EXPECT_EQ(made.error(), *sentence) << name;
  }
  EXPECT_EQ(call("create_project", {{"name", "  "}}).error(), "Give the project a name.");
  EXPECT_FALSE(fs::exists(place / "projects"));
  EXPECT_EQ(log_text().find("from command create_project"), std::string::npos);
  EXPECT_EQ(call("create_project", Json::object()).error(),
            "invalid args `name` for command `create_project`: command create_project missing required key name");
  testing::ScopedEnv korean{"BRINDLEMOR_LANGUAGE", "ko"};
  EXPECT_EQ(call("create_project", {{"name", "-x"}}).error(), "프로젝트 이름은 '-'나 '.'로 시작할 수 없습니다.");
  EXPECT_EQ(call("create_project", {{"name", "a:b"}}).error(),
            "프로젝트 이름에는 글자, 숫자, 공백, '-', '_', '.'만 쓸 수 있습니다.");
}

TEST_F(ProjectSetupCommands, AddProjectFolderTakesATrimmedFolderAndGivesTheSameKeyTwice) {
  git::testing::Repo repo("site");
  auto key = call("add_project_folder", {{"path", " " + repo.path().string() + "\n"}});
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(listed_keys(), std::vector<std::string>{key->get<std::string>()});
  EXPECT_EQ(call("add_project_folder", {{"path", repo.path().string()}}).value(), *key);
  EXPECT_EQ(git_ok(place / "worktrees" / "site" / "lane", {"branch", "--show-current"}), "lane\n");
}

TEST_F(ProjectSetupCommands, AddProjectFolderRefusesWhatIsNoUsableFolderAndChangesNothing) {
  write_file(place / "plain.txt", "text\n");
  fs::create_symlink(place / "nowhere", place / "dangling");
  fs::create_directory(place / "relative-target");
  fs::create_directory(place / "locked");
  write_file(place / "locked" / "kept.txt", "kept\n");
  ::chmod((place / "locked").c_str(), 0555);
  fs::permissions(place.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  auto before = tree_snapshot(place.path());
  auto data_before = tree_snapshot(system::data_dir());
  for (std::string path : {(place / "plain.txt").string(), (place / "dangling").string(),
                           std::string("relative-target"), (place / "missing").string(), std::string("   ")}) {
    auto added = call("add_project_folder", {{"path", path}});
    ASSERT_FALSE(added) << path;
    EXPECT_EQ(added.error(), "The folder could not be found.") << path;
  }
  // A folder the user cannot write, asked as a user who is not root.
  auto asked = testing::race_children(1, [&] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::string("no drop");
    auto added = call("add_project_folder", {{"path", (place / "locked").string()}});
    return added ? std::string("added") : added.error();
  });
  EXPECT_EQ(asked.bytes, "The folder could not be found.");
  ::chmod((place / "locked").c_str(), 0755);
  EXPECT_EQ(tree_snapshot(place.path()), before);
  auto data_after = tree_snapshot(system::data_dir());
  for (auto it = data_after.begin(); it != data_after.end();)
    it = it->first.starts_with("logs") ? data_after.erase(it) : std::next(it);
  for (auto it = data_before.begin(); it != data_before.end();)
    it = it->first.starts_with("logs") ? data_before.erase(it) : std::next(it);
  EXPECT_EQ(data_after, data_before);
  EXPECT_TRUE(listed_keys().empty());
  EXPECT_EQ(log_text().find("from command add_project_folder"), std::string::npos);
}

// A chosen folder that is no git repository, or the whole disk, is refused with the
// reason; nothing is noted.
TEST_F(ProjectSetupCommands, AddProjectFolderRefusesAFolderWithoutARepositoryAndTheRoot) {
  testing::ScopedEnv language{"BRINDLEMOR_LANGUAGE", "en"};
  fs::create_directory(place / "notes");
  write_file(place / "notes" / "todo.txt", "mine\n");
  auto data_before = tree_snapshot(system::data_dir());
  auto plain = call("add_project_folder", {{"path", (place / "notes").string()}});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "This folder is not a git repository. Run git init in it first, or create a new project.");
  auto root = call("add_project_folder", {{"path", "/"}});
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), "The file system root (/) cannot be a project. Choose the folder of one project.");
  EXPECT_TRUE(listed_keys().empty());
  EXPECT_FALSE(fs::exists(place / "notes" / ".git"));
  auto data_after = tree_snapshot(system::data_dir());
  std::erase_if(data_after, [](const auto& e) { return e.first.starts_with("logs") || e.first == "reporting.json"; });
  std::erase_if(data_before, [](const auto& e) { return e.first.starts_with("logs") || e.first == "reporting.json"; });
  EXPECT_EQ(data_after, data_before);
  // Once it is a repository, the same folder is added.
  git_ok(place / "notes", {"init", "-q"});
  auto added = call("add_project_folder", {{"path", (place / "notes").string()}});
  EXPECT_TRUE(added) << added.error();
}

TEST_F(ProjectSetupCommands, AddProjectFolderThatCannotBeRecordedSaysSoAndLeavesTheFolder) {
  testing::ScopedEnv language{"BRINDLEMOR_LANGUAGE", "en"};
  fs::create_directory(place / "garden");
  git_ok(place / "garden", {"init", "-q"});
  write_file(place / "garden" / "notes.txt", "mine\n");
  // The hubs' folder is a plain file here, so no project can be noted.
  write_file(system::data_dir() / "hub", "not a folder\n");
  auto before = tree_snapshot(place.path());
  auto added = call("add_project_folder", {{"path", (place / "garden").string()}});
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().starts_with("The project could not be created.\n")) << added.error();
  EXPECT_GT(added.error().size(), std::string_view("The project could not be created.\n").size());
  EXPECT_EQ(tree_snapshot(place.path()), before);
  EXPECT_EQ(read_file(system::data_dir() / "hub"), "not a folder\n");
  fs::remove(system::data_dir() / "hub");
}

// The real zenity on a private display, answered by typed keys.
class PickFolder : public ProjectSetupCommands {
 protected:
  void SetUp() override {
    ProjectSetupCommands::SetUp();
    if (screen.display().empty()) GTEST_SKIP() << "Xvfb did not start";
  }
  testing::XvfbDisplay screen;
  testing::ScopedEnv display{"DISPLAY", screen.display().empty() ? nullptr : screen.display().c_str()};
};

TEST_F(PickFolder, TypedFolderIsAnsweredAndCancelAnswersNull) {
  fs::create_directories(place / "chosen one");
  auto typed = testing::answer_chooser(screen.display(), "Add project", (place / "chosen one").string());
  auto picked = call("pick_folder", {{"title", "Add project"}, {"accept", "Add as Project"}});
  ASSERT_TRUE(typed.get());
  ASSERT_TRUE(picked) << picked.error();
  EXPECT_EQ(*picked, (place / "chosen one").string());
  EXPECT_NE(log_text().find("folder picked: " + (place / "chosen one").string()), std::string::npos);

  auto closed = testing::answer_chooser(screen.display(), "Pick one", std::nullopt);
  auto cancelled = call("pick_folder", {{"title", "Pick one"}, {"accept", "Add as Project"}});
  ASSERT_TRUE(closed.get());
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(*cancelled, Json(nullptr));
  EXPECT_NE(log_text().find("folder picker closed without a choice"), std::string::npos);
}

TEST_F(ProjectSetupCommands, PickFolderWithoutAnyChooserSaysSo) {
  {
    // zenity is installed, but without a display it ends as a cancel would.
    testing::ScopedEnv display{"DISPLAY", ""};
    testing::ScopedEnv wayland{"WAYLAND_DISPLAY", nullptr};
    auto picked = call("pick_folder", {{"title", "Add project"}, {"accept", "Add as Project"}});
    ASSERT_FALSE(picked);
    EXPECT_EQ(picked.error(), "No file picker could open.");
  }
  testing::XvfbDisplay screen;
  ASSERT_FALSE(screen.display().empty());
  testing::ScopedEnv display{"DISPLAY", screen.display().c_str()};
  testing::TempDir empty{"bm-no-pickers"};
  testing::ScopedEnv path{"PATH", empty.path().c_str()};
  auto picked = call("pick_folder", {{"title", "Add project"}, {"accept", "Add as Project"}});
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error(), "No file picker could open.");
  EXPECT_NE(log_text().find("no folder picker could open: No file picker could open."), std::string::npos);
  EXPECT_EQ(call("pick_folder", {{"title", "Add project"}}).error(),
            "invalid args `accept` for command `pick_folder`: command pick_folder missing required key accept");
}

}  // namespace
}  // namespace bm::app::commands
