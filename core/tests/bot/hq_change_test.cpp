/*
 * Covers creating, changing and disbanding HQs and moving projects between them. An HQ is kept as
 * a record plus the bot file of its commander, and the tests read both back, because every change
 * has to reach the two of them. Expected failures come back as an error sentence in the result,
 * and the tests compare those sentences exactly. The fixture registers three projects before each
 * test, so HQs can be given projects by name from the start.
 */
#include "bot/hq/hq_change.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "bot/hq/hq_order.h"
#include "hub/hub_folders.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;
using bm::testing::read_existing;
using bm::testing::write_file;

class HqChanges : public ::testing::Test {
 protected:
  bm::testing::TempDir data;
  // Each initializer runs project(), which uses `data`, so `data` must stay declared above this
  // line: members are initialized in declaration order.
  std::string shop = project("shop"), blog = project("blog"), infra = project("infra");

  std::string project(const std::string& name) {
    fs::path folder = data.path() / "repos" / name;
    fs::create_directories(folder);
    fs::path hub = hub::hub_folder_name(folder, data.path());
    EXPECT_TRUE(hub::create_hub_folder(hub, folder));
    return hub.filename().string();
  }
  // value() throws when the text does not parse, so a missing or broken bot file fails the test at
  // once.
  Json bot_json(const std::string& name) { return bm::parse_json(read_existing(bot_file_path(data.path(), name))).value(); }
  // Yields an empty HQ after a failure, so the test goes on and reports its other checks as well.
  Hq created(std::string_view name, std::string_view purpose = "", std::vector<std::string> projects = {}) {
    auto hq = create_hq(data.path(), name, purpose, projects);
    EXPECT_TRUE(hq) << hq.error();
    return hq.value_or(Hq{});
  }
};

TEST_F(HqChanges, CreatingWritesTheRecordTheCommanderAndTheFirstSeenList) {
  // Gives the king an engine to pass on, which the new commander is expected to share.
  write_file(data.path() / "bots" / "king.json",
             R"({"name":"king","role":"r","engine":"codex","created":1,"king":true})");
  bm::testing::LogSince log;
  // Name and purpose are trimmed, and a project that does not exist is dropped without failing the
  // creation.
  Hq sales = created("  Sales ", " sell tea ", {"shop", "nothing"});
  EXPECT_EQ(sales.id, "1");
  EXPECT_EQ(sales.name, "Sales");
  EXPECT_EQ(sales.projects, std::vector<std::string>{shop});
  EXPECT_EQ(read_existing(hq_file_path(data.path(), "1")), encode_hq(sales));
  Json bot = bot_json("hq1");
  EXPECT_EQ(bot["role"], "Commander of the HQ Sales: sell tea Once a day takes the most urgent work of its projects.");
  EXPECT_EQ(bot["engine"], "codex") << "the king's engine";
  EXPECT_EQ(bot["projects"], Json::array({shop}));
  EXPECT_EQ(bot["hq"], "1");
  EXPECT_TRUE(log.has(fmt::format("hq: HQ 1 \"Sales\" created with 1 project(s), commander @hq1")));
  std::set<std::string> all{shop, blog, infra};
  // The list holds all existing projects, including the two that were not given to the HQ.
  EXPECT_EQ(read_hq_seen(data.path()), all);

  project("later");
  created("Ops");
  EXPECT_EQ(read_hq_seen(data.path()), all) << "only the first HQ starts the seen list";
}

TEST_F(HqChanges, RefusalsNameTheirReasonAndWriteNothing) {
  created("shop hq");
  static const struct {
    const char* name;
    // "Shop" clashes with "shop hq" because case and the trailing "hq" do not count. " 1 " is
    // trimmed and clashes with that HQ's id, since an HQ can be addressed by either.
    const char* error;
  } cases[] = {{"  ", "An HQ needs a name."},
               {"Shop", "There is already an HQ named Shop."},
               {" 1 ", "There is already an HQ named 1."}};
  for (const auto& c : cases) EXPECT_EQ(create_hq(data.path(), c.name, "", {}), std::unexpected(std::string(c.error)));
  EXPECT_EQ(list_hqs(data.path()).size(), 1u);
  EXPECT_EQ(change_hq(data.path(), "nope", {}, {}, {}, {}), std::unexpected(std::string("There is no HQ named nope.")));
  EXPECT_EQ(disband_hq(data.path(), "nope"), std::unexpected(std::string("There is no HQ named nope.")));
  EXPECT_EQ(move_project_to_hq(data.path(), "nowhere", std::nullopt),
            std::unexpected(std::string("There is no project named nowhere.")));
  EXPECT_EQ(move_project_to_hq(data.path(), "shop", std::string("nope")),
            std::unexpected(std::string("There is no HQ named nope.")));
  // This call takes an id rather than a name, hence the different sentence.
  EXPECT_EQ(add_projects_to_hq(data.path(), "9", {"shop"}), std::unexpected(std::string("There is no HQ 9.")));
}

TEST_F(HqChanges, IdsFollowTheLargestAndCommanderNamesAvoidTakenFiles) {
  for (const char* id : {"1", "2", "7"})
    write_file(hq_file_path(data.path(), id), fmt::format(R"({{"id":"{}","name":"H{}"}})", id, id));
  // It cannot be read as an HQ, but its file name still counts. The next id is therefore 13, not
  // 8, and the file is not overwritten.
  write_file(hq_file_path(data.path(), "12"), "not an HQ");
  // Occupies the commander name that id 13 would give, so an x is added.
  write_file(bot_file_path(data.path(), "hq13"), "{}");
  Hq next = created("Next");
  EXPECT_EQ(next.id, "13") << "an unreadable file's stem is never taken";
  EXPECT_EQ(next.commander, "hq13x");
  EXPECT_EQ(read_existing(hq_file_path(data.path(), "12")), "not an HQ");
}

TEST_F(HqChanges, ProjectsBelongToOneHqAtATime) {
  Hq first = created("First", "", {"shop", "blog"});
  bm::testing::LogSince log;
  // Giving shop to the second HQ takes it from the first, and the first one's commander file is
  // rewritten as well.
  Hq second = created("Second", "", {"shop"});
  EXPECT_TRUE(log.has("created with 1 project(s)"));
  EXPECT_EQ(find_hq(data.path(), "First")->projects, std::vector<std::string>{blog});
  EXPECT_EQ(bot_json("hq1")["projects"], Json::array({blog})) << "the commander follows its HQ";

  auto moved = move_project_to_hq(data.path(), "blog", std::string("second"));
  ASSERT_TRUE(moved);
  EXPECT_EQ((*moved)->projects, (std::vector<std::string>{shop, blog}));
  EXPECT_TRUE(log.has(fmt::format("hq: project {} moved to HQ 2 \"Second\"", blog)));
  EXPECT_TRUE(find_hq(data.path(), "First")->projects.empty());

  auto home = move_project_to_hq(data.path(), "shop", std::nullopt);
  ASSERT_TRUE(home);
  // The outer result says that the move succeeded; the empty inner value says that the project is
  // now in no HQ.
  EXPECT_FALSE(*home);
  EXPECT_FALSE(hq_of_project(data.path(), shop));
  EXPECT_TRUE(move_project_to_hq(data.path(), "infra", std::nullopt)) << "a project in no HQ";
  EXPECT_TRUE(log.has(fmt::format("hq: project {} moved under the Zoderiz UD", infra)));
}

TEST_F(HqChanges, ChangingRenamesRepurposesAndMovesProjects) {
  created("Growth", "find users", {"shop"});
  created("Ops");
  EXPECT_EQ(change_hq(data.path(), "growth", std::string("Ops"), {}, {}, {}),
            std::unexpected(std::string("There is already an HQ named Ops.")));
  EXPECT_EQ(change_hq(data.path(), "growth", std::string("2"), {}, {}, {}),
            std::unexpected(std::string("There is already an HQ named 2."))) << "another HQ's id";
  // An HQ is not compared with itself, so changing only the case of its own name is allowed.
  auto same = change_hq(data.path(), "growth", std::string("GROWTH"), {}, {}, {});
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->name, "GROWTH");
  bm::testing::LogSince log;
  // Blank texts act differently: a blank name is ignored, while a blank purpose clears the old
  // one. The two lists are the projects to add and to remove.
  auto changed = change_hq(data.path(), "1", std::string("  "), std::string("   "), {"blog", "infra"}, {"shop"});
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(changed->name, "GROWTH") << "a blank name changes nothing";
  EXPECT_EQ(changed->purpose, "");
  EXPECT_EQ(changed->projects, (std::vector<std::string>{blog, infra}));
  EXPECT_EQ(bot_json("hq1")["role"], "Commander of the HQ GROWTH: once a day takes the most urgent work of its projects.");
  EXPECT_TRUE(log.has("hq: HQ 1 changed: \"GROWTH\" -> \"GROWTH\", 2 project(s)"));
}

TEST_F(HqChanges, DisbandingRemovesOnlyItsOwnCommander) {
  created("Growth", "", {"shop"});
  created("Ops");
  write_file(data.path() / "hqs" / ".1.reign.json", "{}");
  write_file(data.path() / "hqs" / ".2.reign.json", "{}");
  // Ties the second HQ's commander to HQ 1 by hand. The file must then outlive both disbandings:
  // it is not the commander of the first, and it no longer belongs to the second.
  Json retied = bot_json("hq2");
  retied["hq"] = "1";
  write_file(bot_file_path(data.path(), "hq2"), retied.dump());

  bm::testing::LogSince log;
  auto gone = disband_hq(data.path(), "growth");
  ASSERT_TRUE(gone);
  // The returned HQ still lists the projects it had, although its record is already gone.
  EXPECT_EQ(gone->projects, std::vector<std::string>{shop});
  EXPECT_FALSE(fs::exists(hq_file_path(data.path(), "1")));
  EXPECT_FALSE(fs::exists(bot_file_path(data.path(), "hq1")));
  EXPECT_FALSE(fs::exists(data.path() / "hqs" / ".1.reign.json"));
  EXPECT_TRUE(log.has("hq: HQ 1 \"Growth\" disbanded, 1 project(s) back under the Zoderiz UD"));

  ASSERT_TRUE(disband_hq(data.path(), "ops"));
  EXPECT_TRUE(fs::exists(bot_file_path(data.path(), "hq2"))) << "tied to another HQ now";
  EXPECT_FALSE(fs::exists(data.path() / "hqs" / ".2.reign.json"));
}

TEST_F(HqChanges, AnExistingCommanderKeepsItsOwnFieldsAndAnHqIdMustBeANumber) {
  write_file(bot_file_path(data.path(), "boss"),
             R"({"name":"boss","role":"old","engine":"grok","created":3,"everywhere":true,"muted":true,"mine":[1]})");
  // The commander "boss" already has a file, so saving must merge with it instead of starting a
  // new one.
  Hq hq{"5", "Team", "", {}, "boss", 1};
  ASSERT_TRUE(save_hq(data.path(), hq));
  // The role is rewritten, "everywhere" disappears, and "projects" and "hq" are set. The engine,
  // the creation time and fields such as "mine" are kept.
  EXPECT_EQ(read_existing(bot_file_path(data.path(), "boss")),
            R"({"name":"boss","role":"Commander of the HQ Team: once a day takes the most urgent work of its projects.","engine":"grok","created":3.0,"projects":[],"muted":true,"mine":[1],"hq":"5"})");
  // The id becomes a file name, so this one would lead out of the hqs folder to the path checked
  // below. Saving must fail before anything is written.
  hq.id = "../escape";
  EXPECT_EQ(save_hq(data.path(), hq), std::unexpected(std::string("HQ Team not saved: its id is not a number")));
  EXPECT_FALSE(fs::exists(data.path() / "escape.json"));
}

}  // namespace
}  // namespace bm::bot
