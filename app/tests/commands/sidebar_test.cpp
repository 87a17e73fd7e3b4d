/*
 * Runs the sidebar commands against a real hub and checks three results of each call: the answer,
 * the layout saved in sidebar.json, and the "hub-changed" events sent to the window. One
 * process-wide collector gathers the events, and reading them empties it, so a test drains it
 * before a step whose events it wants to count. Commands take the project's key, while the layout
 * stores its folder path; many checks rest on that difference. The later fixture adds a second
 * project to move folders between.
 */
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bodies/mission_services.h"
#include "commands/hub_fixture.h"
#include "git/git_fixture.h"
#include "hub_changed.h"
#include "project/sidebar_layout.h"
#include "shell/events.h"
#include "support/app_log.h"
#include "workflow/workflow_file.h"

namespace bm::app::commands {
namespace {

// The "hub-changed" events the commands send, from any thread.
struct SentEvents {
  std::mutex mutex;
  std::vector<Json> payloads;
  // Hands over what has gathered and leaves the list empty, under the lock because events may
  // arrive from other threads.
  std::vector<Json> take() {
    std::lock_guard lock(mutex);
    return std::exchange(payloads, {});
  }
};

// Attaches the collector once per process, on first use. The bus is static and the collector is
// never deleted, so an event sent late by another thread still finds both in place.
SentEvents& sent() {
  static SentEvents* events = [] {
    auto* collected = new SentEvents;
    static shell::EventBus bus;
    bus.attach([collected](std::string_view name, const Json& payload) {
      if (name != "hub-changed") return;
      std::lock_guard lock(collected->mutex);
      collected->payloads.push_back(payload);
    });
    bodies::set_mission_events(&bus);
    return collected;
  }();
  return *events;
}

// Every test starts with no layout file and no pending events, and the file is removed again
// afterwards, before the base class clears up.
class SidebarCommands : public HubCommandsTest {
 protected:
  void SetUp() override {
    HubCommandsTest::SetUp();
    std::error_code ec;
    fs::remove_all(layout_file(), ec);
    // Also creates the collector on the first run, so it is attached before the test calls any
    // command.
    sent().take();
    // The layout names projects by this path and not by the key, so expected values are built from
    // it.
    auto recorded = find_project_folder(key);
    ASSERT_TRUE(recorded) << recorded.error();
    folder = recorded->string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(layout_file(), ec);
    HubCommandsTest::TearDown();
  }
  fs::path layout_file() const { return system::data_dir() / "sidebar.json"; }
  Json layout() const { return project::read_sidebar(system::data_dir()); }
  Json ok(std::string_view name, Json args) {
    auto answer = call(name, args);
    EXPECT_TRUE(answer) << name << ": " << answer.error();
    return answer ? *answer : Json();
  }
  // The areas of each event sent since the last look, by project.
  std::vector<std::pair<std::string, Json>> events() {
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& payload : sent().take()) out.emplace_back(payload["project"], payload["areas"]);
    return out;
  }
  // Writes the workflow file directly and sends no event, which lets a test place a workflow in a
  // folder the sidebar has not seen yet.
  void define_workflow(std::int64_t id, std::string folder_name) {
    auto dir = workflow::workflows_dir_in(system::data_dir(), key);
    ASSERT_TRUE(dir);
    fs::create_directories(*dir);
    workflow::Workflow definition;
    definition.id = id;
    definition.name = "nightly";
    definition.routine.kind = "none";
    definition.folder = std::move(folder_name);
    ASSERT_TRUE(workflow::write_workflow_file(definition, workflow::workflow_file_path(*dir, id)));
  }
  // Gives no value both for a workflow without a folder and for one that cannot be read.
  std::optional<std::string> workflow_folder(std::int64_t id) {
    auto definition = workflow::read_workflow_file(*workflow::workflows_dir_in(system::data_dir(), key), id);
    return definition ? definition->folder : std::nullopt;
  }

  std::string folder;
};

using Events = std::vector<std::pair<std::string, Json>>;

// A key without a project is not an error when only reading: the given text stands in for the
// folder path, and nothing is written or sent.
TEST_F(SidebarCommands, FoldersOfAnUnknownProjectUseTheGivenText) {
  EXPECT_EQ(ok("sidebar_folders", {{"project", "nowhere"}}),
            Json::parse(R"({"project":"nowhere","groups":[],"membership":{},"foldedWorkflowFolders":[],"order":{}})"));
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(fs::exists(layout_file()));
}

TEST_F(SidebarCommands, CreateKeysTheFolderByTheProjectFolderAndTellsTheWindow) {
  testing::LogSince log;
  Json view = ok("sidebar_folder_create", {{"project", key}, {"name", " Plans "}});
  EXPECT_EQ(view["project"], folder);
  EXPECT_EQ(view["groups"], Json::array({{{"name", "Plans"}, {"collapsed", false}, {"project", folder}}}));
  // The event carries the project's key, although the view above names the project by its folder.
  EXPECT_EQ(events(), (Events{{key, Json({"settings"})}}));
  EXPECT_TRUE(log.has(fmt::format("sidebar folder created for {}; emitting settings hub change", key)));
  EXPECT_EQ(ok("sidebar_folders", {{"project", key}}), view);

  auto again = call("sidebar_folder_create", {{"project", key}, {"name", "Plans"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "A folder with this name is already there.");
  EXPECT_TRUE(events().empty());
  // Names need to be unique only within a project, so "Plans" is still free in another one.
  EXPECT_TRUE(ok("sidebar_folder_create", {{"project", "other"}, {"name", "Plans"}})["groups"].size() == 1);

  // Taken after two successful creates, to show that a blank name does not touch the file.
  std::string before = read_text(layout_file());
  auto blank = call("sidebar_folder_create", {{"project", key}, {"name", "   "}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Enter a folder name.");
  EXPECT_EQ(read_text(layout_file()), before);
}

TEST_F(SidebarCommands, RenameToItsOwnNameStillCountsAsAChange) {
  ok("sidebar_folder_create", {{"project", key}, {"name", "Plans"}});
  // Drops the event of the create, so the count below is that of the rename alone.
  events();
  std::string before = read_text(layout_file());
  auto stamp = fs::last_write_time(layout_file());
  testing::LogSince log;
  Json view = ok("sidebar_folder_rename", {{"project", key}, {"name", "Plans"}, {"newName", "Plans"}});
  EXPECT_EQ(view["groups"][0]["name"], "Plans");
  EXPECT_EQ(read_text(layout_file()), before);
  // An equal text could also come from writing the file anew; the unchanged write time shows that
  // it was not written at all. The log line and the event follow all the same.
  EXPECT_EQ(fs::last_write_time(layout_file()), stamp);
  EXPECT_TRUE(log.has("sidebar folder renamed for"));
  EXPECT_EQ(events().size(), 1u);

  view = ok("sidebar_folder_rename", {{"project", key}, {"name", "Plans"}, {"newName", "Ideas"}});
  EXPECT_EQ(view["groups"][0]["name"], "Ideas");
  auto unknown = call("sidebar_folder_rename", {{"project", key}, {"name", "Nope"}, {"newName", "X"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Folder not found.");
}

TEST_F(SidebarCommands, FoldWithoutAValueTwiceComesBack) {
  ok("sidebar_folder_create", {{"project", key}, {"name", "Plans"}});
  // Without a value the command flips the state: false becomes true here, and the next call, where
  // null counts as no value, brings it back to false.
  EXPECT_EQ(ok("sidebar_folder_fold", {{"project", key}, {"name", "Plans"}})["groups"][0]["collapsed"], true);
  EXPECT_EQ(ok("sidebar_folder_fold", {{"project", key}, {"name", "Plans"}, {"collapsed", nullptr}})["groups"][0]
                ["collapsed"],
            false);
  // No sidebar folder is called "Flow", so its state is kept in the separate list for workflow
  // folders.
  EXPECT_EQ(ok("sidebar_folder_fold", {{"project", key}, {"name", "Flow"}, {"collapsed", true}})["foldedWorkflowFolders"],
            Json({"Flow"}));
  auto wrong = call("sidebar_folder_fold", {{"project", key}, {"name", "Plans"}, {"collapsed", "yes"}});
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("invalid args `collapsed` for command `sidebar_folder_fold`"), std::string::npos);
}

// Row keys hold their project's folder path, as in "d|<folder>|Notes", and that path decides
// whether a row may move within the given project.
TEST_F(SidebarCommands, MoveKeepsRowsInTheirProjectAndPlacesThem) {
  std::string doc = fmt::format("d|{}|Notes", folder), board = fmt::format("b|{}", folder);
  auto refused = call("sidebar_folder_move", {{"project", "other"}, {"itemKey", doc}, {"folder", "Plans"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Items from another project cannot be moved here.");
  EXPECT_FALSE(fs::exists(layout_file()));
  EXPECT_TRUE(events().empty());

  // The folder "New" does not exist yet; moving a row into it creates it, so one group follows.
  Json view = ok("sidebar_folder_move", {{"project", key}, {"itemKey", doc}, {"folder", "New"}});
  EXPECT_EQ(view["membership"], Json({{doc, folder + "|New"}}));
  EXPECT_EQ(view["groups"].size(), 1u);

  // The list sent is the doc, then the "h|" row. Placing the board after the doc gives doc, board,
  // "h|", and that whole order is stored.
  view = ok("sidebar_folder_move", {{"project", key},
                                    {"itemKey", board},
                                    {"place", {{"after", doc}}},
                                    {"listKeys", {doc, "h|" + folder}}});
  EXPECT_EQ(view["order"], Json({{"list|" + folder, {doc, board, "h|" + folder}}}));
  // A null folder takes the row out of its folder, unlike a missing one, which leaves the
  // membership alone.
  view = ok("sidebar_folder_move", {{"project", key}, {"itemKey", doc}, {"folder", nullptr}});
  EXPECT_EQ(view["membership"], Json::object());
  // One event for each of the three accepted moves and none for the refused one.
  EXPECT_EQ(events().size(), 3u);

  // A place is an object with one key, "before" or "after", holding a row key. These four break
  // that in turn: another key, a number, a bare string, and both keys at once.
  for (Json place : {Json({{"between", doc}}), Json({{"before", 3}}), Json("after"), Json({{"before", doc}, {"after", doc}})}) {
    auto bad = call("sidebar_folder_move", {{"project", key}, {"itemKey", board}, {"place", place}});
    ASSERT_FALSE(bad) << place.dump();
    EXPECT_NE(bad.error().find("invalid args `place`"), std::string::npos);
  }
}

TEST_F(SidebarCommands, WorktreeRowsOfTheProjectMoveByItsGitWorktrees) {
  git::testing::git_ok(project.path(), {"init", "-q", "-b", "main"});
  // The repository needs a commit before a worktree can branch from it. The name and mail are
  // passed along so that the commit does not depend on the machine's git settings.
  git::testing::git_ok(project.path(), {"-c", "user.name=T", "-c", "user.email=t@example.invalid", "commit", "-q",
                                        "--allow-empty", "-m", "first"});
  // Where mission worktrees live: a scratch folder elsewhere under /tmp is not listed.
  fs::path tree = system::worktrees_root(system::data_dir()) / "bm-shop-side";
  git::testing::git_ok(project.path(), {"worktree", "add", "-q", "-b", "side", tree.string()});
  Json view = ok("sidebar_folder_move", {{"project", key}, {"itemKey", "t|" + tree.string()}, {"folder", "Trees"}});
  EXPECT_EQ(view["groups"].size(), 1u);
  // The parent folder contains the worktree but is not one itself, so its row does not belong to
  // the project.
  auto foreign = call("sidebar_folder_move", {{"project", key}, {"itemKey", "t|" + tree.parent_path().string()}, {"folder", "Trees"}});
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "Items from another project cannot be moved here.");
  // The worktree lies in the data folder, outside the project's own folder, so it is removed here
  // explicitly.
  git::testing::git_ok(project.path(), {"worktree", "remove", "--force", tree.string()});
}

TEST_F(SidebarCommands, ListingFoldersMergesWorkflowsIntoTheSharedFolderOfTheirName) {
  ok("sidebar_folder_create", {{"project", key}, {"name", "Plans"}});
  define_workflow(4, "Plans");
  // Listing is not just a read: workflow 4 names the folder "Plans" in its own file, and the call
  // turns that into a membership in the sidebar folder and clears the name in the file.
  Json view = ok("sidebar_folders", {{"project", key}});
  EXPECT_EQ(view["membership"], Json({{fmt::format("f|{}|4", folder), folder + "|Plans"}}));
  EXPECT_EQ(workflow_folder(4), std::nullopt);

  define_workflow(5, "Plans");
  // Removing the folder also clears it from workflow 5, which was never listed. With the last
  // folder gone the layout drops the "groups" key.
  ok("sidebar_folder_remove", {{"project", key}, {"name", "Plans"}});
  EXPECT_EQ(workflow_folder(5), std::nullopt);
  EXPECT_FALSE(layout().contains("groups"));
}

TEST_F(SidebarCommands, HiddenProjectsOrderAndSort) {
  EXPECT_EQ(ok("sidebar_hidden_projects", Json::object()), Json::array());
  EXPECT_EQ(ok("sidebar_sort", Json::object()), "projectNewest");
  EXPECT_EQ(ok("sidebar_project_sequence", Json::object()), Json::array());

  testing::LogSince log;
  EXPECT_EQ(ok("set_sidebar_project_hidden", {{"project", key}, {"hidden", true}}), Json({folder}));
  // Hiding a project twice keeps one entry but still sends an event, so three calls make three
  // events below. They carry an empty project because the setting is global.
  EXPECT_EQ(ok("set_sidebar_project_hidden", {{"project", key}, {"hidden", true}}), Json({folder}));
  // "gone" is no known project, so it is stored as given and not as a folder path.
  EXPECT_EQ(ok("set_sidebar_project_hidden", {{"project", "gone"}, {"hidden", true}}), Json({folder, "gone"}));
  EXPECT_TRUE(log.has(fmt::format("sidebar project hidden=true saved for {}; emitting global settings hub change", key)));
  EXPECT_EQ(events(), (Events{{"", Json({"settings"})}, {"", Json({"settings"})}, {"", Json({"settings"})}}));
  ok("set_sidebar_project_hidden", {{"project", key}, {"hidden", false}});
  EXPECT_EQ(ok("set_sidebar_project_hidden", {{"project", "gone"}, {"hidden", false}}), Json::array());
  EXPECT_FALSE(layout().contains("hidden"));

  // Entries are trimmed, then empty and repeated ones are dropped: " /p/b" and "/p/b" become one,
  // and the order given is kept.
  EXPECT_EQ(ok("set_sidebar_project_sequence", {{"paths", {" /p/b", "/p/b", "", "/p/a"}}}), Json({"/p/b", "/p/a"}));
  EXPECT_EQ(ok("sidebar_project_sequence", Json::object()), Json({"/p/b", "/p/a"}));
  EXPECT_EQ(ok("set_sidebar_project_sequence", {{"paths", Json::array()}}), Json::array());
  EXPECT_FALSE(layout().contains("projectSequence"));

  events();
  // Sort names are matched exactly: "Recent" with a capital falls back to "projectNewest", as does
  // the empty text.
  for (auto [given, stored] : {std::pair{"recent", "recent"}, {"project", "project"}, {"Recent", "projectNewest"},
                               {"", "projectNewest"}}) {
    EXPECT_EQ(ok("set_sidebar_sort", {{"sort", given}}), stored);
    EXPECT_EQ(ok("sidebar_sort", Json::object()), stored);
  }
  // The last round stored the default, which the file holds as two flags and not as a name.
  EXPECT_EQ(layout()["recent"], false);
  EXPECT_EQ(layout()["projectsNewestFirst"], true);
  EXPECT_TRUE(events().empty());
}

TEST_F(SidebarCommands, HiddenPagesKeepKnownNamesInTheirFixedOrder) {
  EXPECT_EQ(ok("sidebar_hidden_pages", Json::object()), Json::array());
  testing::LogSince log;
  // The answer follows the fixed page order, not the given one: "board", "mail" comes back as
  // "mail", "board", without the unknown page or the repeat.
  EXPECT_EQ(ok("set_sidebar_hidden_pages", {{"pages", {"board", "mail", "unknown", "mail"}}}), Json({"mail", "board"}));
  EXPECT_TRUE(log.has(R"(hidden pages: ["mail", "board"])"));
  EXPECT_EQ(ok("sidebar_hidden_pages", Json::object()), Json({"mail", "board"}));
  EXPECT_EQ(ok("set_sidebar_hidden_pages", {{"pages", Json::array()}}), Json::array());
  // Here the empty list stays in the file, unlike hidden projects, whose key disappears when the
  // list is empty.
  EXPECT_EQ(layout()["hiddenPages"], Json::array());
  EXPECT_EQ(ok("sidebar_hidden_pages", Json::object()), Json::array());
}

TEST_F(SidebarCommands, AnUnwritableLayoutIsReportedAndChangesNothing) {
  // A folder with something in it stands where the file should be, so the layout can be neither
  // written nor replaced by a file.
  fs::create_directories(layout_file() / "blocked");
  auto failed = call("set_sidebar_project_hidden", {{"project", key}, {"hidden", true}});
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(call("sidebar_folder_create", {{"project", key}, {"name", "Plans"}}));
  EXPECT_FALSE(call("set_sidebar_hidden_pages", {{"pages", {"mail"}}}));
  EXPECT_FALSE(call("set_sidebar_sort", {{"sort", "recent"}}));
  // Reading an unreadable layout gives the default and no error.
  EXPECT_EQ(ok("sidebar_sort", Json::object()), "projectNewest");
  fs::remove_all(layout_file());
}

}  // namespace
}  // namespace bm::app::commands

namespace bm::app::commands {
namespace {

// Adds a second project with its own hub, and one document that lies in the folder "Plans" of the
// first.
class SidebarTransferCommand : public SidebarCommands {
 protected:
  void SetUp() override {
    SidebarCommands::SetUp();
    other_hub = hub::hub_folder_name(other.path(), system::data_dir(), "");
    ASSERT_TRUE(hub::create_hub_folder(other_hub, other.path()));
    other_key = other_hub.filename().string();
    write_text(hub / "docs" / "Notes.md", "# Notes\n");
    ok("sidebar_folder_move", {{"project", key}, {"itemKey", fmt::format("d|{}|Notes", folder)}, {"folder", "Plans"}});
    // Drops the event of the move above, so tests see only those of the transfer.
    events();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(other_hub, ec);
    SidebarCommands::TearDown();
  }
  // Arguments for a transfer from the first project to the second; the spaces around "Plans" make
  // each use check the trimming too.
  Json args(Json mode) {
    return {{"fromProject", key}, {"toProject", other_key}, {"folder", " Plans "}, {"mode", std::move(mode)}};
  }
  testing::TempDir other{"bm-other"};
  fs::path other_hub;
  std::string other_key;
};

TEST_F(SidebarTransferCommand, CopiesAFolderAndTellsBothProjects) {
  Json answer = ok("transfer_sidebar_folder", args("copy"));
  EXPECT_EQ(answer, Json::parse(R"({"targetFolder":"Plans","docs":["Notes"],"totalDocs":1,"workflows":[]})"));
  EXPECT_EQ(read_text(other_hub / "docs" / "Notes.md"), "# Notes\n");
  // A copy leaves the source as it was, yet both projects are told, the source first.
  EXPECT_EQ(events(), (Events{{key, Json({"docs", "workflows"})}, {other_key, Json({"docs", "workflows"})}}));

  // Again, as a move: the name is taken in the target now.
  answer = ok("transfer_sidebar_folder", args({{"move", nullptr}}));
  EXPECT_EQ(answer["targetFolder"], "Plans 2");
  EXPECT_EQ(answer["docs"], Json({"Notes 2"}));
  EXPECT_FALSE(fs::exists(hub / "docs" / "Notes.md"));
}

TEST_F(SidebarTransferCommand, RefusalsChangeNothing) {
  // The layout and the document are compared with this state after all the refusals, so a
  // half-done transfer would show.
  std::string before = read_text(layout_file());
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"fromProject", key}, {"toProject", key}, {"folder", "Plans"}, {"mode", "move"}}, "Choose another project."},
      {{{"fromProject", key}, {"toProject", other_key}, {"folder", "  "}, {"mode", "copy"}}, "Name the folder."},
      {{{"fromProject", key}, {"toProject", other_key}, {"folder", "Nope"}, {"mode", "copy"}},
       "The folder could not be found."},
  };
  for (const auto& c : cases) {
    auto refused = call("transfer_sidebar_folder", c.args);
    ASSERT_FALSE(refused) << c.args.dump();
    EXPECT_EQ(refused.error(), c.error);
  }
  auto unknown = call("transfer_sidebar_folder",
                      {{"fromProject", key}, {"toProject", "no-such-project"}, {"folder", "Plans"}, {"mode", "move"}});
  ASSERT_FALSE(unknown);
  // The name passes the hub lookup, but no such hub is there to receive the copies.
  EXPECT_EQ(unknown.error(), "There is no such project.");
  EXPECT_FALSE(fs::exists(hub::project_hub_dir(system::data_dir(), "no-such-project").value()));
  // A word that is no mode, a mode with a value other than null, and a number are all refused
  // while the arguments are read.
  for (Json mode : {Json("moved"), Json({{"move", 1}}), Json(3)}) {
    auto bad = call("transfer_sidebar_folder", args(mode));
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("invalid args `mode`"), std::string::npos) << bad.error();
  }
  EXPECT_TRUE(fs::exists(hub / "docs" / "Notes.md"));
  EXPECT_EQ(read_text(layout_file()), before);
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace bm::app::commands
