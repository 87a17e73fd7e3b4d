/*
 * Tries out the prediction of merge conflicts with the upstream main branch, and the search for
 * recorded conflict resolutions. The prediction compares the clone's HEAD with the origin/main it
 * last fetched, so the fixture fetches after each upstream commit. The steps of the first test
 * build on one another, going from an identical history to a real conflict, and their order
 * matters.
 */
#include "git/clash_probes.h"

#include <gtest/gtest.h>
#include <optional>

#include "git_fixture.h"

namespace bm::git {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// A clone of an upstream whose main branch moves on; the clone works on "work".
struct Upstream {
  Repo origin{"origin"};
  bm::testing::TempDir dir{"bm-clone"};
  // Members are initialised in the order of declaration, so dir has to stay above this one.
  fs::path clone = dir.path() / "clone";
  Upstream() {
    origin.write("f", "one\ntwo\nthree\n");
    origin.commit_all("base");
    git_ok(dir.path(), {"clone", "-q", origin.path().string(), clone.string()});
    git_ok(clone, {"checkout", "-q", "-b", "work"});
  }
  void commit_in_clone(const std::string& file, const std::string& text) const {
    testing::write_file(clone / file, text);
    git_ok(clone, {"add", "-A"});
    git_ok(clone, {"commit", "-q", "-m", "clone work"});
  }
  void advance_origin(const std::string& file, const std::string& text) {
    origin.write(file, text);
    origin.commit_all("upstream work");
    // Fetching moves only origin/main in the clone; the work branch and its files stay as they
    // were.
    git_ok(clone, {"fetch", "-q", "origin"});
  }
};

TEST(ClashProbes, PredictsOnlyRealClashesWithOriginsMain) {
  Upstream u;
  EXPECT_EQ(predict_main_clash(u.clone), std::nullopt);  // HEAD contains origin/main

  u.advance_origin("g", "new\n");
  EXPECT_EQ(predict_main_clash(u.clone), std::nullopt);  // only behind

  u.commit_in_clone("h", "mine\n");
  EXPECT_EQ(predict_main_clash(u.clone), std::nullopt);  // diverged but clean

  u.commit_in_clone("f", "one\nMINE\nthree\n");
  u.advance_origin("f", "one\nTHEIRS\nthree\n");
  auto clash = predict_main_clash(u.clone);
  ASSERT_TRUE(clash);
  EXPECT_EQ(clash->first, "main");
  EXPECT_EQ(clash->second, std::vector<std::string>{"f"});
  EXPECT_EQ(git_ok(u.clone, {"status", "--porcelain"}), "");  // nothing touched

  Repo lonely;
  EXPECT_EQ(predict_main_clash(lonely.path()), std::nullopt);  // no origin
}

TEST(ClashProbes, RerereRecordsAreSeenFromEveryWorktree) {
  Repo repo;
  auto linked = repo.path().parent_path() / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  EXPECT_FALSE(rerere_has_records(repo.path()));
  fs::create_directories(repo / ".git" / "rr-cache");
  // An empty folder holds no records; the answer turns true only once there is an entry inside it.
  EXPECT_FALSE(rerere_has_records(repo.path()));
  fs::create_directories(repo / ".git" / "rr-cache" / "0123abcd");
  EXPECT_TRUE(rerere_has_records(repo.path()));
  // The linked worktree has a git folder of its own, but the records sit in the one shared with
  // the main checkout, so the search has to look there.
  EXPECT_TRUE(rerere_has_records(linked));
  bm::testing::TempDir plain;
  EXPECT_FALSE(rerere_has_records(plain.path()));

  EXPECT_EQ(short_hash("0123456789abcdef"), "01234567");
  // Text shorter than eight characters comes back whole.
  EXPECT_EQ(short_hash("abc"), "abc");
}

}  // namespace
}  // namespace bm::git
