/*
 * Sets up two projects, each with a hub and a workflow folder, and copies or moves sidebar folders
 * from A to B. A folder exists either as a group in the shared sidebar layout, whose members are
 * listed there, or as a folder name written in the workflow files themselves. Each transfer is
 * checked in three places: the documents with their tree and comments, the workflow files, and the
 * layout. Names already taken in B get a number, and the links, parents and comments that travel
 * along have to follow the new name.
 */
#include "project/folder_transfer.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "hub/hub_folders.h"
#include "hub/mission_files.h"
#include "project/sidebar_folder_listing.h"
#include "project/sidebar_layout.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "workflow/run_lock.h"
#include "workflow/workflow_file.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using bm::testing::read_text;
using bm::testing::write_file;
using Names = std::vector<std::string>;

// One project of a transfer. The key is the project path as recorded in its hub, and layout
// entries are built from it.
struct Side {
  bm::testing::TempDir folder{"bm-transfer-project"};
  fs::path hub;
  fs::path flows;
  std::string key;
};

class FolderTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* side : {&a, &b}) {
      side->hub = data.path() / "hubs" / side->folder.path().filename();
      side->flows = data.path() / "workflows" / side->folder.path().filename();
      ASSERT_TRUE(hub::create_hub_folder(side->hub, side->folder.path()));
      // Read back from the hub and not taken from the temporary folder, because the layout has to
      // match the recorded spelling.
      side->key = hub::read_folder_json(side->hub)->path;
    }
  }
  void doc(const Side& side, std::string_view name, std::string_view text) {
    write_file(side.hub / "docs" / (std::string(name) + ".md"), text);
  }
  std::string doc_text(const Side& side, std::string_view name) {
    return read_text(side.hub / "docs" / (std::string(name) + ".md"));
  }
  // Without a folder the workflow belongs to one through the sidebar alone. With one, the workflow
  // file itself names it.
  void flow(const Side& side, std::int64_t id, std::optional<std::string> folder) {
    workflow::Workflow definition;
    definition.id = id;
    definition.name = fmt::format("flow {}", id);
    definition.routine.kind = "none";
    definition.folder = std::move(folder);
    // A field kept outside the typed definition, there to show that it survives the copy.
    definition.extra.set("trigger", Json({{"on", "push"}}));
    fs::create_directories(side.flows);
    ASSERT_TRUE(workflow::write_workflow_file(definition, workflow::workflow_file_path(side.flows, id)));
  }
  void put(const Json& layout) { write_file(data.path() / "sidebar.json", layout.dump()); }
  Json layout() { return read_sidebar(data.path()); }
  std::expected<FolderTransfer, std::string> transfer(std::string_view name, TransferMode mode) {
    return transfer_folder(data.path(), a.hub, a.flows, b.hub, b.flows, name, mode);
  }
  // Sidebar keys for a document and, below, for a workflow. A folder's id has no such prefix, just
  // the project key and the name.
  std::string d(const Side& side, std::string_view name) { return fmt::format("d|{}|{}", side.key, name); }
  std::string f(const Side& side, std::int64_t id) { return fmt::format("f|{}|{}", side.key, id); }
  std::string id(const Side& side, std::string_view name) { return fmt::format("{}|{}", side.key, name); }
  Json group(const Side& side, std::string_view name, bool collapsed = false) {
    return {{"name", name}, {"collapsed", collapsed}, {"project", side.key}};
  }

  // Plans of A: Notes (with a child and a grandchild) and workflow 1; B already has a
  // folder Plans and a document Notes.
  void plans_folder() {
    doc(a, "Notes", "# Notes\nSee [[Child]] and [[Notes|this]] and [[Other]].\n");
    doc(a, "Child", "# Child\nBack to [[Notes]].\n");
    doc(a, "Grand", "# Grand and more\n");
    doc(a, "Other", "# Other\n");
    write_file(a.hub / "docs" / ".tree.json",
               R"({"parents":{"Child":"Notes","Grand":"Child","Ghost":"Notes"},"ids":{"Notes":"id-n","Child":"id-c"}})");
    write_file(a.hub / "docs" / ".comments.json", R"({"Notes":[{"text":"good"}],"Other":[]})");
    flow(a, 1, std::nullopt);
    doc(b, "Notes", "# Theirs\n");
    put({{"groups", {group(a, "Plans", true), group(b, "Plans")}},
         {"membership", {{d(a, "Notes"), id(a, "Plans")}, {f(a, 1), id(a, "Plans")}}},
         {"order", {{"group|" + id(a, "Plans"), {f(a, 1), d(a, "Notes")}}, {"list|" + a.key, {d(a, "Other"), d(a, "Child")}}}},
         {"recent", true}});
  }

  bm::testing::TempDir data{"bm-transfer-data"};
  Side a, b;
};

TEST_F(FolderTransferTest, RefusesABlankNameAndTheSameProject) {
  auto blank = transfer("   ", TransferMode::copy);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Name the folder.");
  auto same = transfer_folder(data.path(), a.hub, a.flows, a.hub, a.flows, "Plans", TransferMode::copy);
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), "Choose another project.");
  // Another hub that records the same project folder.
  fs::path twin = data.path() / "hubs" / "twin";
  // The hub folders differ, so comparing their paths would not be enough; the project recorded
  // inside is what makes them the same.
  ASSERT_TRUE(hub::create_hub_folder(twin, a.folder.path()));
  auto recorded = transfer_folder(data.path(), a.hub, a.flows, twin, b.flows, "Plans", TransferMode::move);
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error(), "Choose another project.");
  auto missing = transfer("Plans", TransferMode::copy);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The folder could not be found.");
}

TEST_F(FolderTransferTest, CopyingASharedFolderRenamesWhatIsTakenAndLeavesTheSource) {
  plans_folder();
  bm::testing::LogSince log;
  // The spaces around the name are trimmed before the folder is looked up.
  auto copied = transfer(" Plans ", TransferMode::copy);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(copied->target_folder, "Plans 2");
  // The list names the top document alone, while the total also counts Child and Grand below it.
  EXPECT_EQ(copied->docs, Names{"Notes 2"});
  EXPECT_EQ(copied->total_docs, 3u);
  ASSERT_EQ(copied->workflows.size(), 1u);
  std::int64_t made = copied->workflows[0];
  EXPECT_EQ(folder_transfer_to_json(*copied),
            Json({{"targetFolder", "Plans 2"}, {"docs", {"Notes 2"}}, {"totalDocs", 3}, {"workflows", {made}}}));

  EXPECT_EQ(doc_text(b, "Notes"), "# Theirs\n");
  // The heading and the link target take the new name and the shown text of the link stays. Other
  // is not part of the folder, so the link to it is left as it was.
  EXPECT_EQ(doc_text(b, "Notes 2"), "# Notes 2\nSee [[Child]] and [[Notes 2|this]] and [[Other]].\n");
  EXPECT_EQ(doc_text(b, "Child"), "# Child\nBack to [[Notes 2]].\n");
  EXPECT_EQ(doc_text(b, "Grand"), "# Grand and more\n");
  EXPECT_FALSE(fs::exists(b.hub / "docs" / "Other.md"));
  // Children keep their parents; a copy takes no ids from the source tree.
  EXPECT_EQ(read_json_file(b.hub / "docs" / ".tree.json"),
            Json::parse(R"({"parents":{"Child":"Notes 2","Grand":"Child"}})"));
  EXPECT_EQ(read_json_file(b.hub / "docs" / ".comments.json"), Json::parse(R"({"Notes 2":[{"text":"good"}]})"));
  auto definition = workflow::read_workflow_file(b.flows, made);
  ASSERT_TRUE(definition);
  EXPECT_EQ(definition->name, "flow 1");
  // Membership of a shared folder is kept in the sidebar, so the workflow file still names none.
  EXPECT_EQ(definition->folder, std::nullopt);
  ASSERT_TRUE(definition->extra.find("trigger"));

  Json after = layout();
  // The new group takes over the collapsed state of the source group.
  EXPECT_EQ(after["groups"].back(), Json::parse(fmt::format(R"({{"name":"Plans 2","collapsed":true,"project":"{}"}})", b.key)));
  EXPECT_EQ(after["membership"][d(b, "Notes 2")], id(b, "Plans 2"));
  EXPECT_EQ(after["membership"][f(b, made)], id(b, "Plans 2"));
  // The saved order survives with both keys translated: the workflow under its new id comes first,
  // then the renamed document.
  EXPECT_EQ(after["order"]["group|" + id(b, "Plans 2")], Json({f(b, made), d(b, "Notes 2")}));
  EXPECT_EQ(after["recent"], true);
  // The source is as it was.
  EXPECT_TRUE(fs::exists(a.hub / "docs" / "Notes.md"));
  EXPECT_TRUE(workflow::read_workflow_file(a.flows, 1));
  EXPECT_EQ(after["membership"][d(a, "Notes")], id(a, "Plans"));
  EXPECT_TRUE(log.has(fmt::format("folder 'Plans' copied from {} to {} as 'Plans 2': 1 top doc(s) (3 total), 1 workflow(s)",
                                  a.hub.filename().string(), b.hub.filename().string())));
}

TEST_F(FolderTransferTest, MovingASharedFolderTakesItsMembersOutOfTheSource) {
  plans_folder();
  // The mission refers to two documents that leave and to Keep, which does not.
  write_file(a.hub / "missions" / "4.json",
             R"({"id":4,"title":"M4","goal":"g","status":"running","docs":["Notes","Keep"],"prdDocs":["Child"]})");
  auto moved = transfer("Plans", TransferMode::move);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(fs::exists(a.hub / "docs" / "Notes.md"));
  EXPECT_FALSE(fs::exists(a.hub / "docs" / "Grand.md"));
  EXPECT_TRUE(fs::exists(a.hub / "docs" / "Other.md"));
  EXPECT_FALSE(workflow::read_workflow_file(a.flows, 1));
  // Ghost loses its entry as well, because its parent Notes has gone.
  EXPECT_EQ(read_json_file(a.hub / "docs" / ".tree.json"), Json::parse(R"({"parents":{},"ids":{}})"));
  EXPECT_EQ(read_json_file(a.hub / "docs" / ".comments.json"), Json::parse(R"({"Other":[]})"));
  // A move carries the ids over.
  EXPECT_EQ(read_json_file(b.hub / "docs" / ".tree.json")["ids"],
            Json::parse(R"({"Notes 2":"id-n","Child":"id-c"})"));
  auto mission = hub::read_mission_file(a.hub, 4);
  ASSERT_TRUE(mission);
  // References to moved documents are taken out of the mission, and a list that loses its last
  // entry stays as an empty array.
  EXPECT_EQ(*mission->extra.find("docs"), Json({"Keep"}));
  EXPECT_EQ(*mission->extra.find("prdDocs"), Json::array());

  Json after = layout();
  EXPECT_EQ(after["groups"].size(), 2u);  // B's Plans and the new Plans 2
  for (const auto& g : after["groups"]) EXPECT_EQ(g["project"], b.key);
  EXPECT_FALSE(after["membership"].contains(d(a, "Notes")));
  EXPECT_FALSE(after["order"].contains("group|" + id(a, "Plans")));
  // Child is dropped from the project's own order too, although it was moved merely as a
  // descendant of Notes.
  EXPECT_EQ(after["order"]["list|" + a.key], Json({d(a, "Other")}));
}

TEST_F(FolderTransferTest, AMemberOfAnotherKindKeepsTheSourceFolder) {
  doc(a, "Notes", "x");
  // The second member is neither a document nor a workflow, so the transfer does not take it
  // along.
  put({{"groups", {group(a, "Plans")}},
       {"membership", {{d(a, "Notes"), id(a, "Plans")}, {"c|" + a.key + "|general", id(a, "Plans")}}}});
  ASSERT_TRUE(transfer("Plans", TransferMode::move));
  Json after = layout();
  EXPECT_EQ(after["membership"]["c|" + a.key + "|general"], id(a, "Plans"));
  // With a member left behind, the source group has to stay even after a move; otherwise that
  // membership would point at nothing.
  EXPECT_EQ(after["groups"][0], group(a, "Plans"));
  // B has no folder of this name here, so it arrives without a number.
  EXPECT_EQ(after["groups"][1]["name"], "Plans");
}

TEST_F(FolderTransferTest, AWorkflowFolderArrivesFoldedAndARunningOneStays) {
  flow(a, 3, "Nightly");
  flow(a, 5, "Nightly");
  flow(b, 9, "Nightly");
  put({{"foldedWorkflowFolders", {id(a, "Nightly")}}, {"order", {{"folder|" + id(a, "Nightly"), {f(a, 5), f(a, 3)}}}}});
  // The lock holds the id of this test process, which is alive, so workflow 5 counts as running.
  write_file(workflow::run_lock_path(a.flows, 5), std::to_string(::getpid()));
  bm::testing::LogSince log;
  auto refused = transfer("Nightly", TransferMode::move);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "A folder with a running workflow cannot be moved. Stop the run first.");
  EXPECT_TRUE(log.has("folder 'Nightly' not moved from"));
  EXPECT_TRUE(workflow::read_workflow_file(a.flows, 5));

  // The lock is still there: a running workflow stops a move, but not a copy.
  auto copied = transfer("Nightly", TransferMode::copy);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(copied->target_folder, "Nightly 2");
  // B already has workflow 9, so the new ids go on from 10. They are given in saved order, which
  // makes flow 5 number 10 and flow 3 number 11.
  EXPECT_EQ(copied->workflows, (std::vector<std::int64_t>{10, 11}));
  EXPECT_EQ(workflow::read_workflow_file(b.flows, 10)->name, "flow 5");
  EXPECT_EQ(workflow::read_workflow_file(b.flows, 10)->folder, "Nightly 2");

  fs::remove(workflow::run_lock_path(a.flows, 5));
  auto moved = transfer("Nightly", TransferMode::move);
  ASSERT_TRUE(moved) << moved.error();
  // The copy above took Nightly 2, so the next free name has a 3.
  EXPECT_EQ(moved->target_folder, "Nightly 3");
  Json after = layout();
  // The source entry went with the move, and both arrivals are folded as the source was.
  EXPECT_EQ(after["foldedWorkflowFolders"], Json({id(b, "Nightly 2"), id(b, "Nightly 3")}));
  EXPECT_FALSE(after["order"].contains("folder|" + id(a, "Nightly")));
  EXPECT_EQ(after["order"]["folder|" + id(b, "Nightly 3")], Json({f(b, 12), f(b, 13)}));
  EXPECT_FALSE(workflow::read_workflow_file(a.flows, 3));
}

TEST_F(FolderTransferTest, AWorkflowFolderWithoutSavedOrderGetsNoOrderList) {
  flow(a, 2, "Caf\u00e9");
  // The workflow stores the accented letter as one code point, while the request spells it as e
  // plus a combining accent. The two are matched as the same name, and the target takes the stored
  // spelling.
  auto copied = transfer("Cafe\u0301", TransferMode::copy);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(copied->target_folder, "Caf\u00e9");
  // There was no fold state or order to carry over, so no layout file is written.
  EXPECT_FALSE(fs::exists(data.path() / "sidebar.json"));
}

TEST(FolderTransferNames, FirstFreeVariant) {
  std::set<std::string> taken = {"Plans", "Plans 2"};
  EXPECT_EQ(unique_name("Plans", taken), "Plans 3");
  // The same call gives another answer because the name handed out before was added to the set.
  EXPECT_EQ(unique_name("Plans", taken), "Plans 4");
  EXPECT_EQ(unique_name(" Notes ", taken), "Notes");
  EXPECT_EQ(unique_name("Cafe\u0301", taken), "Cafe\u0301");
  // The set now holds this name in its decomposed spelling. That counts as the same name, so a
  // number is added, while the result keeps the spelling that was asked for.
  EXPECT_EQ(unique_name("Caf\u00e9", taken), "Caf\u00e9 2");
}

}  // namespace
}  // namespace bm::project
