/*
 * Writes alert files into the hub folders of two projects, loads them together and checks the
 * resulting list. The cases cover which JSON keys feed each field, which files are passed over,
 * and how alerts of several projects are ordered.
 */
#include "hub/alerts.h"

#include <algorithm>
#include <gtest/gtest.h>

#include "record_test_support.h"
#include "support/temp_dir.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;

class Alerts : public ::testing::Test {
 protected:
  bm::testing::TempDir data{"alerts"};
  ProjectHub shop{"shop-00000001", "Shop", "/work/shop"};
  ProjectHub mail{"mail-00000002", "Mail", "/work/mail"};
  // The file name matters: it decides whether the file is read, and gives the id when the JSON
  // holds none.
  void put(const ProjectHub& p, std::string_view name, std::string_view json) {
    bm::testing::write_bytes(data.path() / "hub" / p.folder / "alerts" / std::string(name), json);
  }
  std::vector<HubAlert> load() { return load_project_alerts(data.path(), {shop, mail}); }
};

TEST_F(Alerts, ABotAlertIsReadThroughItsOwnKeyNames) {
  put(shop, "x.json", R"({"id":"b-1","bot":"scout","title":" Disk full ","text":"on host","level":"problem",)"
                      R"("kind":"problem","created":700000000.5})");
  auto alerts = load();
  ASSERT_EQ(alerts.size(), 1u);
  // The title is trimmed, and "created" is moved by 978307200 seconds and turned into
  // milliseconds: 700000000.5 becomes 1678307200.5 s, then 1678307200500.
  EXPECT_EQ(alerts[0], (HubAlert{"b-1", "shop-00000001", "Shop", "scout", "Disk full", "on host", "problem",
                                 1678307200500}));
}

TEST_F(Alerts, KeysAreTriedInOrderAndTheFirstPresentOneCounts) {
  // The headline is present but no string, so "title" isn't tried and the body text stands in.
  put(shop, "a.b.json", R"({"headline":5,"title":"ignored","message":"the body","from":"ops"})");
  // The empty "kind" hides "level" and falls back to "info"; likewise the unreadable "at" hides
  // "created" and gives 0.
  put(shop, "k.json", R"({"kind":"","level":"Done","body":"b","at":"soon","created":3})");
  put(shop, "d.json", R"({"level":"done","body":"b","created":3})");
  auto alerts = load();
  ASSERT_EQ(alerts.size(), 3u);
  auto by_id = [&](std::string_view id) {
    return *std::find_if(alerts.begin(), alerts.end(), [&](const HubAlert& a) { return a.id == id; });
  };
  EXPECT_EQ(by_id("a.b").headline, "the body");
  EXPECT_EQ(by_id("a.b").bot, "ops");
  EXPECT_EQ(by_id("k").kind, "info");
  EXPECT_EQ(by_id("k").at, 0);
  EXPECT_EQ(by_id("d").kind, "done");
  EXPECT_EQ(by_id("d").at, 978'307'203'000);
}

TEST_F(Alerts, UnusableFilesAreSkippedSilently) {
  put(shop, "empty.json", "{}");
  put(shop, "blank.json", R"({"headline":"  ","body":" "})");
  put(shop, "broken.json", "{");
  put(shop, "list.json", "[1]");
  put(shop, ".json", R"({"body":"x"})");
  put(shop, "x.json.bak", R"({"body":"x"})");
  // The suffix is compared with its case, so ".JSON" doesn't count.
  put(shop, "x.JSON", R"({"body":"x"})");
  EXPECT_TRUE(load().empty());
}

TEST_F(Alerts, NewestFirstAcrossProjectsThenById) {
  put(shop, "1.json", R"({"id":"ab","body":"x","at":10})");
  put(shop, "2.json", R"({"id":"a","body":"x","at":10})");
  put(mail, "3.json", R"({"id":"m","body":"x","at":20})");
  put(shop, "4.json", R"({"id":"old","body":"x","at":1})");
  auto alerts = load();
  std::vector<std::string> ids;
  for (const auto& a : alerts) ids.push_back(a.id + "@" + a.project);
  // Time goes first, so Mail's 20 leads although Shop is loaded first; at 10, "a" precedes "ab".
  EXPECT_EQ(ids, (std::vector<std::string>{"m@Mail", "a@Shop", "ab@Shop", "old@Shop"}));
}

}  // namespace
}  // namespace bm::hub
