/*
 * Exercises the operations that edit sidebar folders, with sidebar.json in one temporary directory
 * and workflow definitions in another. Two kinds of folder share a project's names: shared
 * folders, stored as groups and memberships in sidebar.json, and workflow folders, which exist
 * through the folder field of workflow files. A typical test seeds these stores, calls an
 * operation, then compares the returned view with what is read back from disk. The view is cut
 * down to one project, so checks on another project's entries read the layout itself. Later steps
 * in a test often build on the state left by earlier ones.
 */
#include "project/sidebar_folders.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "workflow/workflow_file.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using bm::testing::read_text;
using bm::testing::write_file;
using Keys = std::vector<std::string>;

// The project most tests act on. It is used as key text and never created on disk. /p/b stands for
// another project, and /p/ab for one whose path merely begins with the same characters.
constexpr std::string_view kA = "/p/a";

class SidebarFoldersTest : public ::testing::Test {
 protected:
  fs::path file() const { return data.path() / "sidebar.json"; }
  // Replaces the whole layout without going through the folder operations, so a test can start
  // from states that would otherwise take several calls to reach.
  void put(const Json& layout) { write_file(file(), layout.dump()); }
  SidebarLayout layout() const { return read_sidebar(data.path()); }
  // The ASSERT in here ends this helper and not the calling test: after a failed write the test
  // runs on and its later checks fail too.
  void define(std::int64_t id, std::optional<std::string> folder) {
    workflow::Workflow definition;
    definition.id = id;
    definition.name = fmt::format("flow {}", id);
    definition.routine.kind = "none";
    definition.folder = std::move(folder);
    ASSERT_TRUE(workflow::write_workflow_file(definition, workflow::workflow_file_path(flows.path(), id)));
  }
  // A missing definition is reported through EXPECT, since ASSERT needs a function returning void.
  // The nullopt returned then looks like a workflow without a folder, so read the first failure in
  // the output.
  std::optional<std::string> folder_of(std::int64_t id) const {
    auto definition = workflow::read_workflow_file(flows.path(), id);
    EXPECT_TRUE(definition);
    return definition ? definition->folder : std::nullopt;
  }
  // Wrapped in an optional because the operations also take nullopt for "no workflow directory",
  // which the merge test passes.
  std::optional<fs::path> workflows() const { return flows.path(); }

  bm::testing::TempDir data{"bm-sidebar"};
  bm::testing::TempDir flows{"bm-flows"};
};

TEST_F(SidebarFoldersTest, CreateTrimsTheNameAndRefusesItTwiceInOneProject) {
  auto made = create_sidebar_folder(data.path(), workflows(), kA, "  Plans \t");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)["groups"], Json::parse(R"([{"name":"Plans","collapsed":false,"project":"/p/a"}])"));
  EXPECT_EQ((*made)["project"], kA);

  bm::testing::LogSince log;
  // The bytes are kept so that the refused call can be shown to leave the file exactly as it was.
  std::string before = read_text(file());
  auto again = create_sidebar_folder(data.path(), workflows(), kA, "Plans");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "A folder with this name is already there.");
  EXPECT_TRUE(log.has("shared folder 'Plans' not created in /p/a: the name is taken"));
  EXPECT_EQ(read_text(file()), before);

  // Names are unique per project and not across the whole file, so /p/b may have its own Plans and
  // the layout then holds two groups.
  auto other = create_sidebar_folder(data.path(), workflows(), "/p/b", "Plans");
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(read_groups(layout()).size(), 2u);

  // The last entry is an ideographic space: trimming has to know Unicode blanks as well as ASCII
  // ones, or a folder with an invisible name could be made.
  for (std::string_view blank : {"", "   ", "\u3000"}) {
    auto refused = create_sidebar_folder(data.path(), workflows(), kA, blank);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Enter a folder name.");
  }
}

// Creating a shared folder under the name of a workflow folder turns that folder into a shared
// one. Its workflows become members and lose their own folder field, its order list moves from the
// folder| key to the group| key, and its folded state becomes the group's collapsed flag.
TEST_F(SidebarFoldersTest, CreatingAWorkflowFolderNamePromotesIt) {
  define(1, "Nightly");
  define(2, "Nightly");
  define(3, "Other");
  define(4, "Nightly");
  // Workflow 4 carries the name Nightly but is already a member of Elsewhere. The order lists 2
  // before 1, so a promotion that rebuilt the list by id would show up.
  put({{"membership", {{"f|/p/a|4", "/p/a|Elsewhere"}}},
       {"foldedWorkflowFolders", {"/p/a|Nightly", "/p/b|Nightly"}},
       {"order", {{"folder|/p/a|Nightly", {"f|/p/a|2", "f|/p/a|1"}}}}});
  auto made = create_sidebar_folder(data.path(), workflows(), kA, "Nightly");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)["groups"], Json::parse(R"([{"name":"Nightly","collapsed":true,"project":"/p/a"}])"));
  EXPECT_EQ((*made)["membership"], Json::parse(R"({"f|/p/a|1":"/p/a|Nightly","f|/p/a|2":"/p/a|Nightly",
                                                  "f|/p/a|4":"/p/a|Elsewhere"})"));
  EXPECT_EQ((*made)["order"], Json::parse(R"({"group|/p/a|Nightly":["f|/p/a|2","f|/p/a|1"]})"));
  EXPECT_EQ((*made)["foldedWorkflowFolders"], Json::array());
  // The view above has an empty list because it covers /p/a alone. The layout must still hold the
  // folded entry of /p/b, which has the same folder name.
  EXPECT_EQ(read_text_list(layout(), "foldedWorkflowFolders"), Keys{"/p/b|Nightly"});
  EXPECT_EQ(folder_of(1), std::nullopt);
  EXPECT_EQ(folder_of(2), std::nullopt);
  EXPECT_EQ(folder_of(3), "Other");
  EXPECT_EQ(folder_of(4), "Nightly");  // already a member of another folder
}

TEST_F(SidebarFoldersTest, RenameSharedAndWorkflowFolders) {
  define(1, "Nightly");
  ASSERT_TRUE(create_sidebar_folder(data.path(), workflows(), kA, "Plans"));
  // The place "before x" names a key that is not in the list, so the row goes to the end. Giving a
  // place at all is what creates the order list that the rename below has to carry along.
  ASSERT_TRUE(move_sidebar_row(data.path(), workflows(), kA, {}, "d|/p/a|Notes", "Plans", RowReorder{{false, "x"}, {}}));

  // To its own name: the view, and nothing written.
  auto stamp = fs::last_write_time(file());
  std::string before = read_text(file());
  auto same = rename_sidebar_folder(data.path(), workflows(), kA, "Plans", " Plans ");
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)["groups"][0]["name"], "Plans");
  EXPECT_EQ(read_text(file()), before);
  EXPECT_EQ(fs::last_write_time(file()), stamp);

  // Nightly exists only as the folder of workflow 1, yet it blocks the rename. Creating a folder
  // of that name would promote it instead, so the two operations treat the same clash differently.
  auto taken = rename_sidebar_folder(data.path(), workflows(), kA, "Plans", "Nightly");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "A folder with this name is already there.");
  EXPECT_EQ(read_text(file()), before);

  // The folder name is part of three things that must change together: the group, the value of
  // each membership, and the order key. Were one left behind, the Notes row would lose its folder
  // or its position.
  auto renamed = rename_sidebar_folder(data.path(), workflows(), kA, "Plans", "Ideas");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ((*renamed)["groups"][0]["name"], "Ideas");
  EXPECT_EQ((*renamed)["membership"], Json::parse(R"({"d|/p/a|Notes":"/p/a|Ideas"})"));
  EXPECT_EQ((*renamed)["order"], Json::parse(R"({"group|/p/a|Ideas":["d|/p/a|Notes"]})"));

  // Folding first puts an entry into foldedWorkflowFolders, so the rename has to rewrite it along
  // with the workflow file. The view gives the bare name, Daily, without the project prefix.
  ASSERT_TRUE(fold_sidebar_folder(data.path(), kA, "Nightly", FoldRequest::fold));
  auto flow = rename_sidebar_folder(data.path(), workflows(), kA, "Nightly", "Daily");
  ASSERT_TRUE(flow) << flow.error();
  EXPECT_EQ(folder_of(1), "Daily");
  EXPECT_EQ((*flow)["foldedWorkflowFolders"], Json::parse(R"(["Daily"])"));

  // Renaming needs a folder that exists, unlike removal, which succeeds for an unknown name.
  auto unknown = rename_sidebar_folder(data.path(), workflows(), kA, "Nope", "Yes");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Folder not found.");
}

// Plans is here both a shared folder and the folder of workflow 1, and one removal clears both.
// Rows are released from the folder and not deleted: the workflow file stays, with an empty folder
// field.
TEST_F(SidebarFoldersTest, RemoveDropsTheFolderButKeepsItsRows) {
  define(1, "Plans");
  put({{"groups", {{{"name", "Plans"}, {"collapsed", false}, {"project", "/p/a"}}}},
       {"membership", {{"d|/p/a|Notes", "/p/a|Plans"}, {"d|/p/a|Else", "/p/a|Other"}}},
       {"order", {{"group|/p/a|Plans", {"d|/p/a|Notes"}}, {"folder|/p/a|Plans", {"f|/p/a|1"}}, {"list|/p/a", {"x"}}}},
       {"foldedWorkflowFolders", {"/p/a|Plans"}}});
  // Two top-level keys end up empty, groups and foldedWorkflowFolders. Starting from groups,
  // membership, order, foldedWorkflowFolders, dropping groups moves the folded list to the front,
  // and dropping that moves order there, which leaves order, membership. The /p/a|Other membership
  // and the top-level list are not part of Plans and stay.
  auto removed = remove_sidebar_folder(data.path(), workflows(), kA, "Plans");
  ASSERT_TRUE(removed) << removed.error();
  // Each emptied key gives its place to the file's last key.
  EXPECT_EQ(layout(), Json::parse(R"({"order":{"list|/p/a":["x"]},"membership":{"d|/p/a|Else":"/p/a|Other"}})"));
  EXPECT_EQ(folder_of(1), std::nullopt);

  bm::testing::LogSince log;
  // Removing a folder nobody has is a success and is logged like a real removal, so a repeated
  // request does no harm.
  EXPECT_TRUE(remove_sidebar_folder(data.path(), workflows(), kA, "Never"));
  EXPECT_TRUE(log.has("folder 'Never' of /p/a removed, its items stay"));
}

// The two kinds keep their folded state in different places: a shared folder in its group's
// collapsed flag, any other name as a project|name entry in foldedWorkflowFolders.
TEST_F(SidebarFoldersTest, FoldSetsOrTogglesBothKinds) {
  ASSERT_TRUE(create_sidebar_folder(data.path(), workflows(), kA, "Plans"));
  // Reads the file again on each call, so the checks see what was stored and not a value held in
  // memory.
  auto collapsed = [&] { return read_groups(layout()).at(0).collapsed; };
  ASSERT_TRUE(fold_sidebar_folder(data.path(), kA, "Plans", FoldRequest::toggle));
  EXPECT_TRUE(collapsed());
  ASSERT_TRUE(fold_sidebar_folder(data.path(), kA, "Plans", FoldRequest::fold));
  EXPECT_TRUE(collapsed());
  ASSERT_TRUE(fold_sidebar_folder(data.path(), kA, "Plans", FoldRequest::toggle));
  EXPECT_FALSE(collapsed());

  // The steps run in order on one file, and each expected list is the result of all steps so far.
  // Folding what is already folded must not add a second entry, and unfolding what is open leaves
  // the list empty.
  struct Step {
    FoldRequest request;
    Keys folded;
  } steps[] = {{FoldRequest::unfold, {}},
               {FoldRequest::toggle, {"/p/a|Flow"}},
               {FoldRequest::fold, {"/p/a|Flow"}},
               {FoldRequest::toggle, {}},
               {FoldRequest::fold, {"/p/a|Flow"}},
               {FoldRequest::unfold, {}}};
  for (const auto& step : steps) {
    // No workflow or group named Flow exists. Folding does not look for one and records the name
    // as given.
    auto view = fold_sidebar_folder(data.path(), kA, "Flow", step.request);
    ASSERT_TRUE(view);
    EXPECT_EQ(read_text_list(layout(), "foldedWorkflowFolders"), step.folded);
  }
}

TEST_F(SidebarFoldersTest, MoveRefusesRowsOfAnotherProjectAndWritesNothing) {
  for (std::string_view row : {"d|/p/b|Notes", "t|/p/other", "t|/p/a/wt"}) {
    // Once worktrees are listed, a t| row must name one of them. That is why /p/a/wt is refused
    // although it lies below the project; with an empty list it would belong.
    std::vector<std::string> worktrees = {"/p/a", "/w/a-side"};
    auto refused = move_sidebar_row(data.path(), workflows(), kA, worktrees, row, "Plans", std::nullopt);
    ASSERT_FALSE(refused) << row;
    EXPECT_EQ(refused.error(), "Items from another project cannot be moved here.");
  }
  // The row is checked before anything is stored, so the refusals have created neither the folder
  // Plans nor the file.
  EXPECT_FALSE(fs::exists(file()));
  // The reverse case: a worktree outside the project path is accepted because the list names it.
  EXPECT_TRUE(move_sidebar_row(data.path(), workflows(), kA, {"/w/a-side"}, "t|/w/a-side", "Trees", std::nullopt));
  // The row itself fits the project here, so the blank name is what gets refused. A blank is an
  // error and does not mean "no folder"; nullopt does.
  auto blank = move_sidebar_row(data.path(), workflows(), kA, {}, "b|/p/a", " ", std::nullopt);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Enter a folder name.");
}

TEST_F(SidebarFoldersTest, MoveIntoAFolderThatIsNotThereMakesIt) {
  // The name is trimmed before the folder is looked up or made, so " New " and "New" are one
  // folder. Without a place no order list is written, and the row's position is left open.
  auto moved = move_sidebar_row(data.path(), workflows(), kA, {}, "d|/p/a|Notes", " New ", std::nullopt);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ((*moved)["groups"], Json::parse(R"([{"name":"New","collapsed":false,"project":"/p/a"}])"));
  EXPECT_EQ((*moved)["membership"], Json::parse(R"({"d|/p/a|Notes":"/p/a|New"})"));
  EXPECT_EQ((*moved)["order"], Json::object());
}

TEST_F(SidebarFoldersTest, MoveWithoutPlaceLeavesTheTargetListAndDropsTheRowElsewhere) {
  put({{"membership", {{"d|/p/a|n", "/p/a|F"}}},
       {"groups", {{{"name", "F"}, {"collapsed", false}, {"project", "/p/a"}}}},
       {"order",
        {{"group|/p/a|F", {"d|/p/a|n"}}, {"list|/p/a", {"b|/p/a", "h|/p/a"}}, {"group|/p/a|G", {"d|/p/a|n", "x"}}}}});
  // The first nullopt takes the row out of its folder, the second gives no position. The row
  // leaves the lists of F and G; the list of F is then empty and its key goes. The top-level list
  // is the target and stays as it was, without the row being added.
  auto out = move_sidebar_row(data.path(), workflows(), kA, {}, "d|/p/a|n", std::nullopt, std::nullopt);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["membership"], Json::object());
  EXPECT_EQ((*out)["order"], Json::parse(R"({"group|/p/a|G":["x"],"list|/p/a":["b|/p/a","h|/p/a"]})"));
}

TEST_F(SidebarFoldersTest, MoveWithPlaceMergesTheShownOrderAndPlacesTheRow) {
  // The place is applied to the merged list and not to the list as shown, so the stored order of c
  // and a survives a move made from a view that had them the other way round.
  put({{"order", {{"list|/p/a", {"c", "a"}}}}});
  // Shown a, row, c over stored c, a: merged c, a, row; then the row goes before c.
  auto out = move_sidebar_row(data.path(), workflows(), kA, {}, "b|/p/a", std::nullopt,
                              RowReorder{{false, "c"}, {"a", "b|/p/a", "c"}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["order"]["list|/p/a"], Json::parse(R"(["b|/p/a","c","a"])"));

  // A place after a key the list does not hold: the merged order, the row at its end.
  put({{"order", {{"list|/p/a", {"c", "a"}}}}});
  // The row is in neither the shown nor the stored list this time, so it reaches the end through
  // the placing step alone.
  out = move_sidebar_row(data.path(), workflows(), kA, {}, "h|/p/a", std::nullopt, RowReorder{{true, "zzz"}, {"a", "c"}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["order"]["list|/p/a"], Json::parse(R"(["c","a","h|/p/a"])"));
}

TEST_F(SidebarFoldersTest, MovingAWorkflowRowClearsItsOwnFolder) {
  define(7, "Nightly");
  define(8, "Nightly");
  // The id in the key is read as a number with an optional plus sign, so "+7" finds workflow 7.
  // Moving it to the top level has to clear its folder field, or that field would keep it in
  // Nightly.
  auto out = move_sidebar_row(data.path(), workflows(), kA, {}, "f|/p/a|+7", std::nullopt, std::nullopt);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(folder_of(7), std::nullopt);
  // Into the folder of its own name: the workflow folder is promoted with its other member.
  out = move_sidebar_row(data.path(), workflows(), kA, {}, "f|/p/a|7", "Nightly", std::nullopt);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["membership"], Json::parse(R"({"f|/p/a|7":"/p/a|Nightly","f|/p/a|8":"/p/a|Nightly"})"));
  // By now workflow 8 alone keeps Nightly in existence. Moving 7 into it makes one shared group
  // and takes 8 along, whose folder field is cleared as well.
  EXPECT_EQ(read_groups(layout()).size(), 1u);
  EXPECT_EQ(folder_of(8), std::nullopt);
}

// Merging resolves a name held by both kinds of folder in favour of the shared one. The returned
// flag tells whether anything changed, so a second run over the result has to give false.
TEST_F(SidebarFoldersTest, MergeMovesWorkflowsIntoTheSharedFolderOfTheirName) {
  EXPECT_FALSE(*merge_workflow_folders(data.path(), std::nullopt, kA));
  // The folder text is trimmed for the comparison, so " Plans " matches the group. Workflow 2 is a
  // member already and merely loses its leftover name. Loose has no shared folder and is left
  // alone.
  define(1, " Plans ");
  define(2, "Plans");
  define(3, "Loose");
  put({{"groups", {{{"name", "Plans"}, {"collapsed", false}, {"project", "/p/a"}}}},
       {"membership", {{"f|/p/a|2", "/p/a|Plans"}}},
       {"order", {{"folder|/p/a|Plans", {"f|/p/a|1", "f|/p/a|2"}}, {"group|/p/a|Plans", {"f|/p/a|2"}}}},
       {"foldedWorkflowFolders", {"/p/a|Plans"}}});
  bm::testing::LogSince log;
  auto merged = merge_workflow_folders(data.path(), workflows(), kA);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_TRUE(*merged);
  EXPECT_EQ(read_membership(layout()), (SidebarMembership{{"f|/p/a|1", "/p/a|Plans"}, {"f|/p/a|2", "/p/a|Plans"}}));
  // The group's own order comes first and newcomers follow: [2] joined with [1, 2] gives 2, 1. The
  // folder| list is then gone.
  EXPECT_EQ(read_order(layout()), (SidebarOrder{{"group|/p/a|Plans", {"f|/p/a|2", "f|/p/a|1"}}}));
  EXPECT_TRUE(read_text_list(layout(), "foldedWorkflowFolders").empty());
  EXPECT_EQ(folder_of(1), std::nullopt);
  EXPECT_EQ(folder_of(2), std::nullopt);
  EXPECT_EQ(folder_of(3), "Loose");
  EXPECT_TRUE(log.has("workflow 1 of /p/a merged into shared folder 'Plans'"));
  EXPECT_TRUE(log.has("workflow 2 of /p/a dropped stale folder name 'Plans', its shared folder stays"));
  auto again = merge_workflow_folders(data.path(), workflows(), kA);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

// A membership is shown if either its row or its folder belongs to the project, which keeps two of
// the three below. Projects are compared as whole paths, so nothing of /p/ab may slip in, and a
// group without a project is left out. Order keys come out sorted, whatever their order in the
// file.
TEST_F(SidebarFoldersTest, TheViewHoldsOnlyTheProjectsEntries) {
  put({{"groups", {{{"name", "F"}, {"collapsed", true}, {"project", "/p/a"}},
                   {{"name", "F"}, {"collapsed", false}, {"project", "/p/ab"}},
                   {{"name", "Bare"}, {"collapsed", false}}}},
       {"membership", {{"c|/p/b|x", "/p/a|F"}, {"d|/p/a|y", "/p/b|G"}, {"d|/p/b|z", "/p/b|G"}}},
       {"foldedWorkflowFolders", {"/p/a|W", "/p/ab|W"}},
       {"order", {{"list|/p/a", {"1"}}, {"list|/p/ab", {"2"}}, {"group|/p/a|F", {"3"}}, {"folder|/p/a|W", {"4"}},
                  {"group|/p/ab|F", {"5"}}}}});
  EXPECT_EQ(sidebar_folders_view(layout(), kA), Json::parse(R"({"project":"/p/a",
    "groups":[{"name":"F","collapsed":true,"project":"/p/a"}],
    "membership":{"c|/p/b|x":"/p/a|F","d|/p/a|y":"/p/b|G"},
    "foldedWorkflowFolders":["W"],
    "order":{"folder|/p/a|W":["4"],"group|/p/a|F":["3"],"list|/p/a":["1"]}})"));
  // An empty layout and an unknown project still give every part of the view, so a reader need not
  // test for missing keys.
  EXPECT_EQ(sidebar_folders_view(Json::object(), "unknown"), Json::parse(R"({"project":"unknown","groups":[],
    "membership":{},"foldedWorkflowFolders":[],"order":{}})"));
}

// The stored order wins for keys that are shown; stored keys no longer shown are dropped, and
// repeats in the stored list count once. A new key goes behind its neighbour from the shown list,
// or to the front if it has none. So n, a, b, m over b, a gives n, b, m, a: n has nobody before
// it, m follows b.
TEST(SidebarRowOrder, MergesShownKeysOverTheStoredList) {
  struct Case {
    Keys shown;
    // Having no stored list and having an empty one are separate inputs with the same result, the
    // shown list.
    std::optional<Keys> stored;
    Keys merged;
  } cases[] = {
      {{"a", "b", "c"}, std::nullopt, {"a", "b", "c"}},
      {{"a", "b", "c"}, Keys{}, {"a", "b", "c"}},
      {{"a"}, Keys{"z", "a"}, {"a"}},
      {{"a", "b", "a"}, Keys{"b", "a"}, {"a", "b", "a"}},
      {{"a", "b", "c"}, Keys{"c", "b", "a", "c", "gone"}, {"c", "b", "a"}},
      {{"n", "a", "b", "m"}, Keys{"b", "a"}, {"n", "b", "m", "a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_row_order(c.shown, c.stored), c.merged);

  // Earlier copies of the row are removed before it is placed, so a, r, b, r with "after b"
  // becomes a, b, r. A pair's first value is true for after and false for before.
  EXPECT_EQ(place_row("r", {true, "b"}, {"a", "r", "b", "r"}), (Keys{"a", "b", "r"}));
  EXPECT_EQ(place_row("r", {false, "a"}, {"a", "b"}), (Keys{"r", "a", "b"}));
  // A row placed relative to itself must leave the list alone. Removing it first and then looking
  // for it would send it to the end.
  EXPECT_EQ(place_row("r", {false, "r"}, {"r", "a"}), (Keys{"r", "a"}));
  EXPECT_EQ(place_row("r", {false, "x"}, {"a", "r"}), (Keys{"a", "r"}));
}

// Both lists trim their entries and hold no duplicates. A blank path changes nothing, and an
// emptied list takes its key out of the file.
TEST_F(SidebarFoldersTest, HiddenProjectsAndTheProjectSequence) {
  EXPECT_TRUE(hidden_projects(data.path()).empty());
  EXPECT_EQ(*set_project_hidden(data.path(), " /p/a ", true), Keys{"/p/a"});
  EXPECT_EQ(*set_project_hidden(data.path(), "/p/a", true), Keys{"/p/a"});
  EXPECT_EQ(*set_project_hidden(data.path(), "  ", true), Keys{"/p/a"});
  EXPECT_EQ(*set_project_hidden(data.path(), "/p/a", false), Keys{});
  EXPECT_FALSE(layout().contains("hidden"));

  // The first appearance of a path fixes its position: b, a, b and a blank become b, a.
  EXPECT_EQ(*set_project_sequence(data.path(), {"b", "  a ", "b", ""}), (Keys{"b", "a"}));
  EXPECT_EQ(project_sequence(data.path()), (Keys{"b", "a"}));
  EXPECT_EQ(*set_project_sequence(data.path(), {}), Keys{});
  EXPECT_FALSE(layout().contains("projectSequence"));
}

// Board and sessions rows exist once per project and need no target. A worktree key holds the
// worktree's own path without the project, so its owner cannot be read from the key alone.
TEST(SidebarTemplateRows, KeysByKindName) {
  EXPECT_EQ(*sidebar_row_key("board", "/p", ""), "b|/p");
  EXPECT_EQ(*sidebar_row_key("sessions", "/p", ""), "h|/p");
  EXPECT_EQ(*sidebar_row_key("doc", "/p", "Notes"), "d|/p|Notes");
  EXPECT_EQ(*sidebar_row_key("direct", "/p", "@a"), "c|/p|@a");
  EXPECT_EQ(*sidebar_row_key("worktree", "/p", "/w/x"), "t|/w/x");
  EXPECT_EQ(*sidebar_row_key("workflow", "/p", "4"), "f|/p|4");
  EXPECT_EQ(sidebar_row_key("doc", "/p", "").error(), "Missing sidebar item target.");
  EXPECT_EQ(sidebar_row_key("mail", "/p", "x").error(), "Unknown sidebar item kind: mail");
}

}  // namespace
}  // namespace bm::project
