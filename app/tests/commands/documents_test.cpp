/*
 * Runs the document, trash, image and architecture-map commands through the command table against
 * a hub folder on disk, then checks the answers, the files, the log and the "hub-changed" events.
 * Tests place documents straight into the docs folder with fixed modification times, so listing
 * order and expiry values can be compared exactly. The fixture's event bus has to be installed
 * before the first command and taken out again in teardown, because the mission services hold only
 * a pointer to it. Expected event counts build up over a whole test, so a command added in the
 * middle can shift later checks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "bodies/mission_services.h"
#include "git/arch_map/snapshot.h"
#include "hub_fixture.h"
#include "shell/events.h"
#include "support/env.h"

namespace bm::app::commands {
namespace {

using bm::testing::tree_snapshot;

// The bus callback appends to `changes` under `mutex`, and tests read it through changed(), which
// takes the same lock.
class DocumentCommandsTest : public HubCommandsTest {
 protected:
  void SetUp() override {
    HubCommandsTest::SetUp();
    bus.attach([this](std::string_view name, const Json& payload) {
      std::lock_guard lock(mutex);
      if (name == "hub-changed") changes.push_back(payload);
    });
    bodies::set_mission_events(&bus);
  }
  void TearDown() override {
    // The bus is a member of this fixture, so the pointer has to be cleared before the object is
    // destroyed.
    bodies::set_mission_events(nullptr);
    HubCommandsTest::TearDown();
  }
  fs::path docs() const { return hub / "docs"; }
  // Writes a document without using a command, so no event is expected from it. `seconds` is Unix
  // time, converted to the file clock. The time is set after the text because writing the file
  // would move it again.
  void doc(std::string_view name, std::string_view text, std::int64_t seconds) {
    fs::path file = docs() / (std::string(name) + ".md");
    write_text(file, text);
    fs::last_write_time(file,
                        fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{seconds}}));
  }
  // Hands back a copy made under the lock, so callers can index it without holding the mutex.
  std::vector<Json> changed() {
    std::lock_guard lock(mutex);
    return changes;
  }
  // A failed command is recorded without stopping the test, and null is returned in its place.
  // Many commands also answer null on success, so the recorded failure is what tells the two
  // apart.
  Json ok(std::string_view name, Json args) {
    auto answer = call(name, args);
    EXPECT_TRUE(answer) << name << ": " << answer.error();
    return answer ? *answer : Json();
  }
  // Gives the error text, or an empty string after recording a failure when the command succeeded.
  std::string refused(std::string_view name, Json args) {
    auto answer = call(name, args);
    EXPECT_FALSE(answer) << name << " answered " << (answer ? answer->dump() : "");
    return answer ? std::string() : answer.error();
  }

  shell::EventBus bus;
  std::mutex mutex;
  std::vector<Json> changes;
};

TEST_F(DocumentCommandsTest, ListsNewestFirstWithPinsAndExpiry) {
  EXPECT_EQ(ok("docs", {{"project", key}}), Json::array());
  doc("a", "x", 1'700'000'000);
  doc("B", "yy", 1'700'000'000);
  doc("new", "zzz", 1'700'000'100);
  // B carries an expiry of its own, `a` is pinned, and `new` has no entry. The answer shows 42 for
  // B, no expiresAt for `a`, and for `new` its modification time plus 14 days: 1700000100000 +
  // 1209600000 = 1701209700000. The pin does not lift `a` to the top, and at equal times B comes
  // before `a`.
  write_text(docs() / ".tree.json", R"({"parents":{},"pinned":["a"],"expiresAt":{"B":42}})");
  EXPECT_EQ(ok("docs", {{"project", key}}), Json::parse(R"([
    {"name":"new","modified":1700000100000,"bytes":3,"pinned":false,"expiresAt":1701209700000},
    {"name":"B","modified":1700000000000,"bytes":2,"pinned":false,"expiresAt":42},
    {"name":"a","modified":1700000000000,"bytes":1,"pinned":true}])"));
}

TEST_F(DocumentCommandsTest, WritesReadsRenamesAndTrashes) {
  EXPECT_EQ(ok("write_doc", {{"project", key}, {"name", "Plan"}, {"text", "# Plan\n"}}), Json(nullptr));
  ASSERT_EQ(changed().size(), 1u);
  EXPECT_EQ(changed()[0].at("project"), key);
  EXPECT_EQ(changed()[0].at("areas"), Json::array({"docs"}));
  // The count includes the newline: "# Plan\n" is 7 characters.
  EXPECT_NE(log_text().find("docs/Plan.md saved by Me (7 chars)"), std::string::npos);
  // The name is accepted with its .md ending as well as without it.
  EXPECT_EQ(ok("read_doc", {{"project", key}, {"name", "Plan.md"}}), "# Plan\n");

  // Only the letter case changes here, and the answer is the name the document ends up with.
  EXPECT_EQ(ok("rename_doc", {{"project", key}, {"name", "Plan"}, {"to", "plan"}}), "plan");
  EXPECT_TRUE(fs::exists(docs() / "plan.md"));
  EXPECT_EQ(ok("delete_doc", {{"project", key}, {"name", "plan"}}), Json(nullptr));
  EXPECT_EQ(refused("delete_doc", {{"project", key}, {"name", "plan"}}), "There is no document named \"plan\".");
  EXPECT_EQ(changed().size(), 1u) << "only a write announces a change";

  // Holds until the end of the test and switches the author's name in the log. The Korean text is
  // 2 characters but 6 bytes in UTF-8, so the logged count is of characters.
  testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  ok("write_doc", {{"project", key}, {"name", "메모"}, {"text", "안녕"}});
  EXPECT_NE(log_text().find("docs/메모.md saved by 나 (2 chars)"), std::string::npos);
}

TEST_F(DocumentCommandsTest, BadNamesAndBadArgumentsChangeNothing) {
  doc("Plan", "keep", 1'700'000'000);
  // Taken after Plan exists, so a name such as "x/../Plan" would reach a real document if it were
  // resolved instead of refused.
  auto before = tree_snapshot(system::data_dir());
  // An empty `error` marks arguments of a wrong type or a missing key, where only the reader's
  // "invalid args" prefix is checked. The long text is one byte over the limit of 1000000.
  struct Case {
    std::string command;
    Json args;
    std::string error;
  } cases[] = {
      {"write_doc", {{"project", key}, {"name", "../escape"}, {"text", "x"}}, "The document needs a valid name."},
      {"write_doc", {{"project", key}, {"name", ".hidden"}, {"text", "x"}}, "The document needs a valid name."},
      {"write_doc", {{"project", key}, {"name", "a/b"}, {"text", "x"}}, "The document needs a valid name."},
      {"write_doc",
       {{"project", key}, {"name", "Plan"}, {"text", std::string(1'000'001, 'x')}},
       "A document can hold at most 1000000 bytes. Split it into several."},
      {"read_doc", {{"project", key}, {"name", "..\\x"}}, "The document needs a valid name."},
      {"rename_doc", {{"project", key}, {"name", "Plan"}, {"to", "../../Plan"}}, "The document needs a valid name."},
      {"rename_doc", {{"project", key}, {"name", "Plan"}, {"to", " .. "}}, "The document needs a valid name."},
      {"delete_doc", {{"project", key}, {"name", "x/../Plan"}}, "The document needs a valid name."},
      {"docs", {{"project", "../x"}}, "There is no such project."},
      {"docs", {{"project", ".hidden"}}, "There is no such project."},
      {"write_doc", {{"project", key}, {"name", 5}, {"text", "x"}}, ""},
      {"read_doc", {{"project", key}}, ""},
      {"set_doc_pinned", {{"project", key}, {"name", "Plan"}, {"pinned", "yes"}}, ""},
  };
  for (const auto& c : cases) {
    std::string error = refused(c.command, c.args);
    if (c.error.empty())
      EXPECT_NE(error.find("invalid args `"), std::string::npos) << c.command << ": " << error;
    else
      EXPECT_EQ(error, c.error) << c.command << " " << c.args.dump().substr(0, 80);
  }
  // The argument reader names the first bad key in table order.
  EXPECT_NE(refused("write_doc", {{"name", 1}}).find("`project`"), std::string::npos);
  EXPECT_EQ(tree_snapshot(system::data_dir()), before);
  EXPECT_TRUE(changed().empty());
}

TEST_F(DocumentCommandsTest, TreePinsMetadataAndTrash) {
  doc("Top", "top", 1'700'000'300);
  doc("Child", "see [[Top]]", 1'700'000'200);
  doc("Grand", "", 1'700'000'100);
  EXPECT_EQ(ok("set_doc_parent", {{"project", key}, {"name", "Child"}, {"parent", "Top"}}), Json(nullptr));
  ok("set_doc_parent", {{"project", key}, {"name", "Grand"}, {"parent", "Child"}});
  // Grand is under Child and Child under Top, so this move would close a loop.
  EXPECT_EQ(refused("set_doc_parent", {{"project", key}, {"name", "Top"}, {"parent", "Grand"}}),
            "\"Top\" cannot go under \"Grand\": that is the document itself or one of its own.");
  Json outline = ok("doc_outline", {{"project", key}});
  ASSERT_EQ(outline.size(), 3u);
  // Top, Child and Grand are nested, which puts Grand at depth 2. Its expiry is again the
  // modification time plus 14 days.
  EXPECT_EQ(outline[2], Json::parse(R"({"name":"Grand","depth":2,"modified":1700000100000,"hasChildren":false,
                                        "pinned":false,"expiresAt":1701209700000})"));
  EXPECT_EQ(outline[0].at("hasChildren"), true);
  // A null parent moves the document back to the top level, hence depth 0 below.
  ok("set_doc_parent", {{"project", key}, {"name", "Grand"}, {"parent", nullptr}});
  EXPECT_EQ(ok("doc_outline", {{"project", key}})[2].at("depth"), 0);

  Json pinned = ok("set_doc_pinned", {{"project", key}, {"name", "Top"}, {"pinned", true}});
  EXPECT_EQ(pinned, Json::parse(R"({"pinned":true})"));
  // Read before unpinning, so the new expiry can be no earlier than this moment plus 14 days
  // (1209600000 ms). Counting from Top's modification time in 2023 instead would fail the check.
  auto before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  Json unpinned = ok("set_doc_pinned", {{"project", key}, {"name", "Top"}, {"pinned", false}});
  EXPECT_EQ(unpinned.at("pinned"), false);
  EXPECT_GE(unpinned.at("expiresAt").get<std::int64_t>(), before + 1'209'600'000);
  // The two pin changes account for both events; the three accepted parent moves add none.
  EXPECT_EQ(changed().size(), 2u);

  Json meta = ok("doc_meta", {{"project", key}, {"name", "Top"}});
  // Child appears twice for separate reasons: its text links to [[Top]], and the tree places it
  // under Top.
  EXPECT_EQ(meta.at("backlinks"), Json::array({"Child"}));
  EXPECT_EQ(meta.at("children"), Json::array({"Child"}));
  EXPECT_EQ(refused("doc_meta", {{"project", key}, {"name", "Gone"}}), "There is no document named \"Gone\".");

  EXPECT_EQ(ok("list_doc_trash", {{"project", key}}), Json::array());
  ok("delete_doc", {{"project", key}, {"name", "Top"}});
  // Takes the trashed document's name again, so the restore has to pick a free one and answers
  // "Top (2)". The 3 bytes listed in the trash are the old text "top".
  doc("Top", "another top", 1'700'000'400);
  Json trash = ok("list_doc_trash", {{"project", key}});
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_EQ(trash[0].at("name"), "Top");
  EXPECT_EQ(trash[0].at("bytes"), 3);
  std::string file = trash[0].at("file");
  EXPECT_EQ(refused("restore_doc", {{"project", key}, {"file", "../" + file}}), "Invalid trash file name.");
  EXPECT_EQ(ok("restore_doc", {{"project", key}, {"file", file}}), "Top (2)");
  EXPECT_EQ(read_text(docs() / "Top (2).md"), "top");
  // The restore adds the third event; the delete before it adds none.
  EXPECT_EQ(changed().size(), 3u);
  EXPECT_EQ(refused("restore_doc", {{"project", key}, {"file", file}}), "That trashed document no longer exists.");
  // The restore took the file out of the trash, so purging it by name removes 0. Without a file
  // name the whole trash is emptied, which by then holds just Grand.
  EXPECT_EQ(ok("purge_doc_trash", {{"project", key}, {"file", file}}), 0);
  ok("delete_doc", {{"project", key}, {"name", "Grand"}});
  EXPECT_EQ(ok("purge_doc_trash", {{"project", key}}), 1);
  EXPECT_EQ(ok("list_doc_trash", {{"project", key}}), Json::array());
}

TEST_F(DocumentCommandsTest, ImagesComeAsBytesFromInsideTheProject) {
  write_text(project.path() / "img" / "a b.png", "PNG");
  // The path is percent-encoded, as in a document's link: %20 stands for the space in "a b.png".
  Json bytes = ok("project_image", {{"project", key}, {"path", "img/a%20b.png"}});
  // The characters are stored as numbers, so the expected array is 80, 78, 71.
  EXPECT_EQ(bytes, Json::array({'P', 'N', 'G'}));
  EXPECT_NE(log_text().find("drew a image/png of 3 bytes in a document"), std::string::npos);
  EXPECT_EQ(refused("project_image", {{"project", key}, {"path", "../x.png"}}),
            "The image path climbs out of the project.");
  EXPECT_NE(log_text().find("a document's image was refused: The image path climbs out of the project."),
            std::string::npos);
  EXPECT_EQ(refused("project_image", {{"project", "nope"}, {"path", "a.png"}}),
            "This project's folder could not be found.");
}

TEST_F(DocumentCommandsTest, TheArchitectureMapIsTheStoredOneOutsideARepositoryAndFollowsTheSwitch) {
  const Json empty = Json::parse(R"({"enabled":true,"hasRepo":false,"autoRefreshIntervalSecs":300,"snapshot":null})");
  EXPECT_EQ(ok("arch_map", {{"project", key}}), empty);
  EXPECT_EQ(refused("arch_map", {{"project", "../nope"}}), "There is no such project.");

  // Stored directly in the hub folder, since without a repository there is nothing to draw a map
  // from.
  git::arch_map::Snapshot stored;
  stored.commit = "abc1234";
  stored.branch = "main";
  stored.total_files = 3;
  stored.total_lines = 12345;
  stored.ir.title = "shop";
  git::arch_map::Node cart;
  cart.id = "src/cart";
  cart.label = "cart";
  cart.size = 900;
  cart.files = 2;
  cart.lang = "C++";
  stored.ir.nodes.push_back(cart);
  stored.files["src/cart"] = 2;
  ASSERT_TRUE(git::arch_map::write_arch_snapshot(hub, stored));
  Json view = ok("arch_map", {{"project", key}});
  ASSERT_TRUE(view.at("snapshot").is_object());
  EXPECT_EQ(view["snapshot"]["commit"], "abc1234");
  EXPECT_EQ(view["snapshot"]["totalLines"], 12345);
  EXPECT_EQ(view["snapshot"]["ir"]["nodes"][0]["id"], "src/cart");
  EXPECT_EQ(view["snapshot"]["files"], Json::parse(R"({"src/cart":2})"));
  EXPECT_TRUE(changed().empty());

  // A redraw without a repository draws nothing but still tells the window.
  Json redrawn = ok("refresh_arch_map", {{"project", key}});
  // The stored map survives a redraw that had nothing to draw.
  EXPECT_EQ(redrawn, view);
  ASSERT_EQ(changed().size(), 1u);
  EXPECT_EQ(changed()[0].at("project"), key);
  EXPECT_EQ(changed()[0].at("areas"), Json::array({"archmap"}));

  // The next call already sees the switch, with no restart or reload in between.
  write_text(system::data_dir() / "settings.json", R"({"architectureMap":false})");
  EXPECT_EQ(ok("arch_map", {{"project", key}}).at("enabled"), false);
}

}  // namespace
}  // namespace bm::app::commands
