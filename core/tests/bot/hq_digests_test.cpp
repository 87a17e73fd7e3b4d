/*
 * Checks how a project is boiled down to a short digest and how a piece of text is matched to one
 * project. The fixture writes real hub folders with issue and mission files, then the digests are
 * read back from disk, so file layout, store order and summary text are tested together. A digest
 * joins the first useful README lines with a few open issues and running missions, and carries the
 * latest activity and the HQ the project belongs to.
 */
#include "bot/hq/hq_digests.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "hub/mission_files.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;
using bm::testing::write_file;

class HqDigests : public ::testing::Test {
 protected:
  bm::testing::TempDir data;
  // A project folder with a hub; returns the hub key.
  std::string project(const std::string& name, const fs::path& parent = {}) {
    // The parent can be changed so that two projects share a folder name yet get different hub
    // keys.
    fs::path folder = (parent.empty() ? data.path() / "repos" : parent) / name;
    fs::create_directories(folder);
    fs::path hub = hub::hub_folder_name(folder, data.path());
    EXPECT_TRUE(hub::create_hub_folder(hub, folder));
    return hub.filename().string();
  }
  fs::path folder(const std::string& name) const { return data.path() / "repos" / name; }
  fs::path hub(const std::string& key) const { return data.path() / "hub" / key; }
  // The id is also the file name, so a repeated id would overwrite the earlier issue. One time
  // serves as both created and updated.
  void issue(const std::string& key, int id, const std::string& title, const std::string& status, double time) {
    write_file(hub(key) / "issues" / (std::to_string(id) + ".json"),
               Json{{"id", id}, {"title", title}, {"body", ""}, {"status", status}, {"assignee", ""}, {"created", time},
                    {"updated", time}, {"comments", Json::array()}}
                   .dump());
  }
  void mission(const std::string& key, int id, const std::string& title, double updated) {
    write_file(hub(key) / "missions" / (std::to_string(id) + ".json"),
               Json{{"id", id}, {"title", title}, {"goal", title}, {"status", "running"}, {"created", 1},
                    {"updated", updated}}
                   .dump());
  }
  // The pointer leads into the given vector and is valid no longer than that; an unknown key gives
  // null.
  const ProjectDigest* digest(const std::vector<ProjectDigest>& all, const std::string& key) {
    for (const auto& d : all)
      if (d.key == key) return &d;
    return nullptr;
  }
};

TEST_F(HqDigests, ReadmeLinesAndOpenWorkMakeTheSummary) {
  std::string shop = project("shop");
  // The tag line, the image line and the blank line are skipped, and the carriage returns go too.
  // Four lines are then taken: "# Shop", "Sells tea online.", a lone "!" and "line five"; "line
  // six" comes too late.
  write_file(folder("shop") / "README.md",
             "<p align=\"center\">\r\n![logo](logo.png)\r\n# Shop\r\n\r\nSells tea online.\n!\nline five\nline six\n");
  for (int i = 1; i <= 5; ++i) issue(shop, i, "open " + std::to_string(i), "todo", 10.0 * i);
  // Finished issues stay out of the summary, but their time still counts: 500 here beats the open
  // issues (at most 50) and the missions (at most 104).
  issue(shop, 6, "finished", "done", 500);
  issue(shop, 7, "also finished", "done", 60);
  for (int i = 1; i <= 4; ++i) mission(shop, i, "mission " + std::to_string(i), 100.0 + i);
  auto all = project_digests(data.path(), {});
  const auto* d = digest(all, shop);
  // Items follow the stores' own order, whatever it is.
  std::vector<std::string> mission_order;
  for (const auto& m : hub::read_missions(hub(shop))) mission_order.emplace_back(m->title.view());
  // The summary expected below starts its missions with number 4, so a store that ordered them
  // otherwise is caught here first.
  ASSERT_EQ(mission_order.front(), "mission 4");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "shop");
  // Three issues and three missions at most: open 4, open 5 and mission 1 are left out.
  EXPECT_EQ(d->summary, "# Shop Sells tea online. ! line five open 1; open 2; open 3; mission 4; mission 3; mission 2");
  EXPECT_EQ(d->last_activity, 500);
  EXPECT_FALSE(d->hq);
}

TEST_F(HqDigests, ReadmeChoiceLengthAndHqs) {
  std::string lower = project("lower");
  write_file(folder("lower") / "readme.md", std::string(400, 'a') + "\nb\nc\nd\ne\n");
  std::string bad = project("bad");
  // These bytes are not valid UTF-8, and such a README gives an empty summary instead of an error.
  write_file(folder("bad") / "README", "\xff\xfe not text");
  std::string empty = project("empty");
  // The key lower is in both HQs and bad just in the second, so the digests show which HQ wins.
  // The entry x matches no project.
  std::vector<Hq> hqs{{"1", "First", "", {"x", lower}, "", 1}, {"2", "Second", "", {lower, bad}, "", 2}};
  auto all = project_digests(data.path(), hqs);
  // The cut to 300 characters also removes the short lines that follow the long one.
  EXPECT_EQ(digest(all, lower)->summary, std::string(300, 'a'));
  EXPECT_EQ(digest(all, lower)->hq, "First") << "the first HQ in the given list";
  EXPECT_EQ(digest(all, bad)->summary, "");
  EXPECT_EQ(digest(all, bad)->hq, "Second");
  EXPECT_EQ(digest(all, empty)->summary, "");
  EXPECT_EQ(digest(all, empty)->last_activity, 0);
}

TEST_F(HqDigests, ATextNamesOneProjectOrNone) {
  std::string shop = project("shop");
  fs::create_directories(data.path() / "other");
  std::string twin = project("shop", data.path() / "other");
  std::string blog = project("blog");
  auto hubs = hub::list_project_hubs(data.path());
  EXPECT_EQ(resolve_project_key(hubs, blog), blog);
  EXPECT_EQ(resolve_project_key(hubs, " blog "), blog);
  EXPECT_EQ(resolve_project_key(hubs, shop), shop) << "an exact key wins over the shared name";
  // The full folder path settles what the shared name cannot.
  EXPECT_EQ(resolve_project_key(hubs, (data.path() / "other" / "shop").string()), twin);
  bm::testing::LogSince log;
  // Two hubs are called shop, so the bare name picks neither and the clash is logged; a guess
  // could send work to the wrong project.
  EXPECT_FALSE(resolve_project_key(hubs, "shop"));
  EXPECT_TRUE(log.has(fmt::format("hq: project \"shop\" is ambiguous: ")));
  EXPECT_FALSE(resolve_project_key(hubs, "  "));
  EXPECT_FALSE(resolve_project_key(hubs, "nothing"));
}

}  // namespace
}  // namespace bm::bot
