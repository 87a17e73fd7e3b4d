// Ship-branch lookups against a real bare remote, and the GitHub name rules.
#include "mission/pr_ship/ship_lookup.h"

#include <gtest/gtest.h>
#include <optional>

#include "../git/git_fixture.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using bm::git::testing::git_ok;
using bm::git::testing::git_try;
using bm::git::testing::Repo;

// In the URL forms the host is matched without regard to case, and a user name, port, doubled
// slash, trailing slash or ".git" is tolerated. The git@ form wants the host in lower case. A
// query, a fragment, an extra path part or a space inside the name, even a non-breaking one,
// refuses the whole address rather than being cut off.
TEST(ShipLookup, GithubRemotesGiveOwnerAndRepository) {
  struct {
    std::string url;
    std::optional<std::string> repo;
  } cases[] = {
      {"git@github.com:acme/widget.git", "acme/widget"},
      {"ssh://git@github.com/acme/widget", "acme/widget"},
      {"https://github.com/acme/widget.git/", "acme/widget"},
      {"https://bot@GitHub.COM:443/acme/widget", "acme/widget"},
      {"http://github.com//acme/widget", "acme/widget"},
      {"  https://github.com/acme/widget  ", "acme/widget"},
      {"https://github.com/acme/widget?tab=code", std::nullopt},
      {"https://github.com/acme/widget#readme", std::nullopt},
      {"https://gitlab.com/acme/widget", std::nullopt},
      {"git@GitHub.com:acme/widget", std::nullopt},
      {"https://github.com/acme/widget/extra", std::nullopt},
      {"https://github.com/acme/.hidden", std::nullopt},
      {"https://github.com/-acme/widget", std::nullopt},
      {"https://github.com/acme/wid..get", std::nullopt},
      {"https://github.com/acme/widget/.git", std::nullopt},
      {"https://github.com/acme/wid get", std::nullopt},
      {"https://github.com/acme/wid\u00a0get", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_github_repo(c.url), c.repo) << c.url;
  EXPECT_TRUE(is_github_name("a.b_c-d"));
  // An underscore is allowed inside a name but not at its start.
  EXPECT_FALSE(is_github_name("_ab"));
  EXPECT_FALSE(is_github_name(".."));

  // From here the address comes from a real repository's remotes. A missing remote and one on
  // another host both give an empty list, so no -R argument is produced for them.
  Repo repo;
  EXPECT_TRUE(gh_repo_args(repo.path(), "origin").empty()) << "no such remote";
  repo.git({"remote", "add", "origin", "git@github.com:acme/widget.git"});
  repo.git({"remote", "add", "elsewhere", "https://example.com/acme/widget.git"});
  EXPECT_EQ(gh_repo_args(repo.path(), "origin"), (std::vector<std::string>{"-R", "acme/widget"}));
  EXPECT_TRUE(gh_repo_args(repo.path(), "elsewhere").empty());
}

// An argument is refused when it is empty, starts with a dash, which git would read as an option,
// or holds a control character. Letters outside ASCII pass.
TEST(ShipLookup, SafeArgumentsAndSameRepositoryPullRequests) {
  for (std::string_view ok : {"main", "ship/feature-x/abc1234", "origin", "caf\u00e9"})
    EXPECT_TRUE(is_safe_git_arg(ok)) << ok;
  // The last two are the delete character and U+0085, a control character that takes two bytes in
  // UTF-8, so checking only for bytes below a space would miss them.
  for (std::string_view bad : {"", "-x", "--upload-pack=evil", "a\nb", "a\tb", "a\x7f", "a\u0085b"})
    EXPECT_FALSE(is_safe_git_arg(bad)) << bad;

  // The owner login and the repository name disagree with nameWithOwner on purpose, to show which
  // one wins.
  Json pr = {{"isCrossRepository", false},
             {"headRepositoryOwner", {{"login", " Acme "}}},
             {"headRepository", {{"name", "Widget"}, {"nameWithOwner", "other/thing"}}}};
  // " Acme " and "Widget" match "acme/widget", so the parts are trimmed and compared without
  // regard to case, ahead of nameWithOwner.
  EXPECT_TRUE(is_same_repo_pr(pr, std::string("acme/widget")));
  EXPECT_FALSE(is_same_repo_pr(pr, std::string("acme/widgets")));
  // A blank expected repository skips the name comparison, leaving only the isCrossRepository
  // test.
  EXPECT_TRUE(is_same_repo_pr(pr, std::string("  ")));
  Json by_name = pr;
  // With no owner login, nameWithOwner is used instead.
  by_name["headRepositoryOwner"]["login"] = "";
  EXPECT_TRUE(is_same_repo_pr(by_name, std::string("Other/Thing")));
  Json cross = pr;
  // Only a real boolean false counts as the same repository. Both a missing field and the string
  // "false" are refused, even when no repository is expected.
  cross.erase("isCrossRepository");
  EXPECT_FALSE(is_same_repo_pr(cross, std::nullopt));
  cross["isCrossRepository"] = "false";
  EXPECT_FALSE(is_same_repo_pr(cross, std::nullopt));
  // A repository is expected but the pull request names none, so it cannot be matched and is
  // refused.
  Json empty = {{"isCrossRepository", false}};
  EXPECT_FALSE(is_same_repo_pr(empty, std::string("acme/widget")));

  // The work branch is trimmed and the commit cut to its first 7 characters.
  EXPECT_EQ(ship_branch_name(" feature-x ", "abc1234def"), "ship/feature-x/abc1234");
}

TEST(ShipLookup, ShipBranchesOnTheRemoteAreListedAndDeletedEverywhere) {
  bm::testing::TempDir root;
  fs::path bare = root.path() / "remote.git";
  git_ok(root.path(), {"init", "-q", "--bare", bare.string()});
  Repo repo;
  repo.git({"remote", "add", "origin", bare.string()});
  std::string head = repo.head();
  // "feature-x-old" shares the text but not the path part, so it must stay out of the list for
  // "feature-x". The deeper "zz/deep" belongs to it.
  for (std::string branch : {"ship/feature-x/abc1234", "ship/feature-x-old/def5678", "ship/feature-x/zz/deep"})
    repo.git({"push", "-q", "origin", "HEAD:refs/heads/" + branch});
  repo.git({"branch", "ship/feature-x/abc1234"});
  // The abc1234 branch now exists in three places: on the remote, as a local branch and as a
  // remote-tracking ref. Deleting it must clear all three.
  repo.git({"fetch", "-q", "origin"});

  auto heads = list_remote_ship_branches(repo.path(), "origin", "feature-x");
  EXPECT_EQ(heads, (std::map<std::string, std::string>{{"ship/feature-x/abc1234", head},
                                                       {"ship/feature-x/zz/deep", head}}));
  // Names starting with a dash and an unknown remote give an empty result rather than an error, so
  // an empty list does not prove that the remote has no ship branches.
  EXPECT_TRUE(list_remote_ship_branches(repo.path(), "-origin", "feature-x").empty());
  EXPECT_TRUE(list_remote_ship_branches(repo.path(), "origin", "--all").empty());
  EXPECT_TRUE(list_remote_ship_branches(repo.path(), "nowhere", "feature-x").empty());

  // An unsafe name touches nothing.
  delete_ship_branch(repo.path(), "origin", "-ship/feature-x/abc1234");
  delete_ship_branch(repo.path(), "--mirror", "ship/feature-x/abc1234");
  // Both branches are still there, so neither refused call deleted anything.
  EXPECT_EQ(list_remote_ship_branches(repo.path(), "origin", "feature-x").size(), 2u);

  delete_ship_branch(repo.path(), "origin", "ship/feature-x/abc1234");
  EXPECT_EQ(list_remote_ship_branches(repo.path(), "origin", "feature-x").size(), 1u);
  // rev-parse with --verify fails when the ref does not exist, so a false result means the local
  // branch is gone.
  EXPECT_FALSE(git_try(repo.path(), {"rev-parse", "-q", "--verify", "refs/heads/ship/feature-x/abc1234"}).first);
  EXPECT_FALSE(
      git_try(repo.path(), {"rev-parse", "-q", "--verify", "refs/remotes/origin/ship/feature-x/abc1234"}).first);
  // Already gone on the remote: the remote-tracking ref still goes.
  git_ok(bare, {"update-ref", "-d", "refs/heads/ship/feature-x/zz/deep"});
  // The push that deletes the branch has nothing left to delete here. That must not stop the local
  // clean-up.
  delete_ship_branch(repo.path(), "origin", "ship/feature-x/zz/deep");
  EXPECT_FALSE(git_try(repo.path(), {"rev-parse", "-q", "--verify", "refs/remotes/origin/ship/feature-x/zz/deep"}).first);
  EXPECT_TRUE(list_remote_ship_branches(repo.path(), "origin", "feature-x").empty());
}

}  // namespace
}  // namespace bm::mission
