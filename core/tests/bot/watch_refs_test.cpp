/*
 * Runs the ref-watching code against real git repositories in temporary folders and checks three
 * ways of noticing a moved branch. Local branches are read straight from the git directory or
 * compared by file stamps, while remote ones go through an ls-remote listing, its parser, and a
 * comparison of the seen heads with the ones to keep. The seen and keep maps carry state from one
 * look to the next, so the first look only records and a later one reports. Log lines are checked
 * along with return values. The last test covers how an origin URL is reduced to owner/repo and
 * remembered.
 */
#include "bot/watch_refs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "../git/git_fixture.h"
#include "bot/watch_stamp.h"
#include "git/github_remote.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;
using bm::git::testing::git_ok;
using bm::git::testing::Repo;

// The names go in untouched, so a test can hand over blanks, repeats and invalid names and leave
// the cleaning to the code under test.
BotWatch refs_watch(std::vector<std::string> refs) {
  BotWatch watch;
  watch.sources = {"refs"};
  watch.refs = std::move(refs);
  return watch;
}

TEST(GitRefs, BranchHeadsFromLooseFilesSymbolicRefsAndPackedRefs) {
  Repo repo("heads");
  fs::path git_dir = repo / ".git";
  std::string main_id = repo.head();
  // The short name and the full refs/heads/ path must lead to the same commit. A tag is reached
  // only by its full path.
  EXPECT_EQ(read_branch_head(git_dir, "main"), main_id);
  EXPECT_EQ(read_branch_head(git_dir, "refs/heads/main"), main_id);
  repo.git({"tag", "v1"});
  EXPECT_EQ(read_branch_head(git_dir, "refs/tags/v1"), main_id);
  EXPECT_EQ(read_branch_head(git_dir, "v1"), std::nullopt) << "a plain name is a branch";
  // A loose ref file may hold "ref: " and another ref's name instead of an id. The reader has to
  // follow it to main and return the commit found there.
  bm::testing::write_file(git_dir / "refs" / "heads" / "alias", "ref: refs/heads/main\n");
  EXPECT_EQ(read_branch_head(git_dir, "alias"), main_id);

  repo.git({"branch", "packed"});
  // pack-refs --all moves the ids into the packed-refs file and removes the loose files. The
  // assertion after it proves that the next read cannot be answered from a loose file.
  repo.git({"pack-refs", "--all"});
  ASSERT_FALSE(fs::exists(git_dir / "refs" / "heads" / "packed"));
  EXPECT_EQ(read_branch_head(git_dir, "packed"), main_id);
  EXPECT_EQ(read_branch_head(git_dir, "alias"), main_id) << "the target now lives in packed-refs";
  EXPECT_EQ(read_branch_head(git_dir, "missing"), std::nullopt);
  // This replaces the whole packed-refs file with an id of 39 hex digits, one short of a SHA-1 id,
  // so the line must be refused rather than returned cut short.
  bm::testing::write_file(git_dir / "packed-refs", std::string(39, 'a') + " refs/heads/short\n");
  EXPECT_EQ(packed_ref_commit(git_dir, "refs/heads/short"), std::nullopt);
}

TEST(GitRefs, LocalStampMovesWithACommitAndSkipsRemoteNames) {
  Repo repo("stamp");
  // A name under origin/ has no part in the local stamp. Alone it gives the same empty text as
  // having no repository.
  EXPECT_EQ(refs_fingerprint(repo.path(), refs_watch({"origin/main"})), "");
  EXPECT_EQ(refs_fingerprint(std::nullopt, refs_watch({"main"})), "");
  std::string before = refs_fingerprint(repo.path(), refs_watch({"main", "origin/main"}));
  fs::path git_dir = repo / ".git";
  // The packed-refs stamp comes first, then one |name=stamp part for each local branch.
  // origin/main adds nothing, which is why watching main alone gives an equal stamp below.
  EXPECT_EQ(before, fmt::format("{}|main={}", stat_stamp(git_dir / "packed-refs"), stat_stamp(git_dir / "refs/heads/main")));
  EXPECT_EQ(refs_fingerprint(repo.path(), refs_watch({"main"})), before);
  // The branch file holds an id of fixed length, so a commit leaves its size unchanged. The pause
  // lets the modification time differ.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  repo.write("b.txt", "b");
  repo.commit_all("next");
  EXPECT_NE(refs_fingerprint(repo.path(), refs_watch({"main"})), before);
}

TEST(GitRefs, RemoteHeadsFromARealBareRemote) {
  bm::testing::TempDir place("bm-remote");
  fs::path bare = place / "origin.git";
  git_ok(place.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  Repo repo("local");
  repo.git({"remote", "add", "origin", bare.string()});
  repo.git({"push", "-q", "origin", "main"});
  // Both remote branches point at the same commit, so one id is expected twice. The tag pushed
  // next must not turn up among the heads.
  repo.git({"push", "-q", "origin", "main:release-1"});
  repo.git({"tag", "v1"});
  repo.git({"push", "-q", "origin", "v1"});
  std::string first = repo.head();

  bm::testing::LogSince log;
  // "bad name" contains a space and is dropped before git runs, hence the count of 2 in the log
  // line for three requested names.
  auto listed = list_remote_heads(repo.path(), {"main", "release-1", "bad name"});
  EXPECT_EQ(listed.exit_code, 0) << listed.output;
  EXPECT_TRUE(log.has("bot: refs ls-remote origin for 2 branch(es) exited 0 after ")) << log.text();
  auto heads = parse_remote_heads(listed.output);
  EXPECT_EQ(heads, (std::map<std::string, std::string>{{"origin/main", first}, {"origin/release-1", first}}));
  // When no name is usable the result is success with empty output, not an error.
  EXPECT_EQ(list_remote_heads(repo.path(), {"-x", "a b"}), (ChildResult{0, ""}));

  // A new commit on the watched branch of the remote is a moved head.
  std::map<std::string, std::string> seen, keep;
  // With nothing in seen there is no earlier head to compare, so no event comes back, but the head
  // is still stored in keep.
  EXPECT_EQ(note_ref_head("scout", "origin/main", heads["origin/main"], seen, keep), std::nullopt);
  EXPECT_TRUE(log.has(fmt::format("bot: scout started watching ref origin/main at {}: nothing fires on the first look",
                                  first.substr(0, 7))));
  // What one look kept becomes what the next has seen. Without this step the second commit would
  // again count as a first look.
  seen = keep;
  repo.write("c.txt", "c");
  std::string second = repo.commit_all("more");
  repo.git({"push", "-q", "origin", "main"});
  auto moved = parse_remote_heads(list_remote_heads(repo.path(), {"main"}).output);
  auto line = note_ref_head("scout", "origin/main", moved["origin/main"], seen, keep);
  EXPECT_EQ(line, fmt::format("[ref:origin/main] {}..{}", first.substr(0, 7), second.substr(0, 7)));
  EXPECT_TRUE(log.has("bot: scout " + *line));
  EXPECT_EQ(keep["origin/main"], second);
  // An id equal to the seen one reports nothing, even when the same map serves as both seen and
  // keep.
  EXPECT_EQ(note_ref_head("scout", "origin/main", second, keep, keep), std::nullopt);

  // Without an origin the listing fails like git does, and is logged with its code.
  Repo lonely("lonely");
  EXPECT_NE(list_remote_heads(lonely.path(), {"main"}).exit_code, 0);
}

TEST(GitRefs, ListingLinesAndTheProbeItem) {
  std::string id(40, 'a'), other(64, 'B');
  // Of the five lines two survive. The tag and HEAD are not under refs/heads/, and xyz is no id. A
  // 64-digit id is accepted with its capitals kept, and blanks around the tab and the name are
  // trimmed.
  std::string listing = id + "\trefs/heads/main\n" + other + "\trefs/tags/v1\n" + "xyz\trefs/heads/bad\n" + other +
                        " \t refs/heads/z \n" + id + "\tHEAD\n";
  EXPECT_EQ(parse_remote_heads(listing), (std::map<std::string, std::string>{{"origin/main", id}, {"origin/z", other}}));
  EXPECT_EQ(remote_refs_probe({"main", "dev"}), "\x01refs main dev");
  // Names are trimmed, repeats dropped and a leading dash refused, as git would take such a name
  // for an option. The origin/ prefix stays.
  EXPECT_EQ(watch_refs(refs_watch({" main ", "main", "-bad", "origin/dev"})), (std::vector<std::string>{"main", "origin/dev"}));
}

TEST(GitRefs, GithubRepositoryOfOrigin) {
  struct Case {
    std::string url;
    std::optional<std::string> repo;
  };
  // Credentials end at the last @ before the path, so p@ss may contain one, while an @ inside a
  // path does not change the host. The host is compared with its case, and exactly two path
  // segments are required after an optional .git or closing slash is removed.
  const Case cases[] = {
      {"https://github.com/acme/shop.git", "acme/shop"},
      {" http://github.com/acme/shop/ ", "acme/shop"},
      {"https://token@github.com/acme/shop", "acme/shop"},
      {"https://user:p@ss@github.com/acme/shop.git", "acme/shop"},
      {"https://github.com/acme/shop/", "acme/shop"},
      {"git@github.com:Owner/Repo.git", "Owner/Repo"},
      {"https://GitHub.com/acme/shop", std::nullopt},
      {"https://github.com/acme/shop/issues", std::nullopt},
      {"https://gitlab.com/x@github.com", std::nullopt},
      {"git@github.com:ac me/shop", std::nullopt},
      {"git@github.com:acme/shop.git", "acme/shop"},
      {"ssh://git@github.com/acme/shop.git", "acme/shop"},
      {"git://github.com/a-b_c/d.e", "a-b_c/d.e"},
      {"https://gitlab.com/acme/shop", std::nullopt},
      {"https://github.com/acme", std::nullopt},
      {"https://github.com/acme/shop/extra", std::nullopt},
      {"git@github.com:acme/sh op", std::nullopt},
      {"/srv/git/shop.git", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(git::parse_github_remote(c.url), c.repo) << c.url;

  Repo repo("gh");
  repo.git({"remote", "add", "origin", "git@github.com:acme/shop.git"});
  bm::testing::LogSince log;
  EXPECT_EQ(github_repo_of(repo.path()), "acme/shop");
  EXPECT_TRUE(log.has("bot: github source in " + repo.path().string() + ": origin is acme/shop"));
  Repo none("nogh");
  EXPECT_EQ(github_repo_of(none.path()), std::nullopt);
  EXPECT_TRUE(log.has("origin is no GitHub repository"));
  // The negative answer was stored for this path by the call above, so an origin added afterwards
  // goes unnoticed. The single log line confirms that the lookup ran once.
  none.git({"remote", "add", "origin", "https://github.com/late/comer"});
  EXPECT_EQ(github_repo_of(none.path()), std::nullopt) << "remembered, git not run again";
  EXPECT_EQ(log.count("bot: github source in " + none.path().string()), 1u);
}

}  // namespace
}  // namespace bm::bot
