// The reader's building blocks on their own: names, files, configuration, refs, the worktree
// list and loose commits, each on real files and real repositories.
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include "git/git_read_commits.h"
#include "git/git_read_config.h"
#include "git/git_read_folders.h"
#include "git/git_read_outside.h"
#include "git/git_read_refs.h"
#include "git/git_read_worktrees.h"
#include "git/git_read_writes.h"
#include "git/runner.h"
#include "git_fixture.h"
#include "log_since.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// A failed discovery is reported without ending the test, and the empty layout returned then
// spares the caller from dereferencing an empty optional.
RepoLayout layout_of(const fs::path& dir) {
  auto layout = discover_repository(dir.string());
  EXPECT_TRUE(layout) << dir;
  return layout ? *layout : RepoLayout{};
}

// Matches the fixed log prefix with the reason right after it, so the text given must be the start
// of the logged reason, not a part from its middle.
bool logged_reason(std::string_view reason) {
  return testing::log_text().find("asking git instead of reading files: " + std::string(reason)) != std::string::npos;
}

// Two levels of strictness are told apart here: is_git_dir accepts whatever git could use as a git
// folder, while is_main_git_dir also wants a folder that stands by itself, with a regular HEAD
// file.
TEST(ReaderFolders, GitFolderTests) {
  bm::testing::TempDir root;
  write_file(root / "linked/HEAD", "ref: refs/heads/main\n");
  // With a commondir file the folder needs no objects or refs of its own, which is how a linked
  // worktree's git folder looks. That is enough for is_git_dir and rules it out as a main one.
  write_file(root / "linked/commondir", "../..\n");
  EXPECT_TRUE(is_git_dir((root / "linked").string()));
  EXPECT_FALSE(is_main_git_dir((root / "linked").string()));

  fs::create_directories(root / "main/objects");
  fs::create_directories(root / "main/refs");
  write_file(root / "head-file", "ref: refs/heads/main\n");
  // The link leads to a valid HEAD text, so the only thing that can turn is_main_git_dir down is
  // that HEAD is a symlink.
  fs::create_symlink(root / "head-file", root / "main/HEAD");
  EXPECT_TRUE(is_git_dir((root / "main").string()));
  EXPECT_FALSE(is_main_git_dir((root / "main").string()));
  // The link has to go first: a write through it would land in head-file and leave HEAD a symlink.
  // The same text in a regular file then flips the strict answer.
  fs::remove(root / "main/HEAD");
  write_file(root / "main/HEAD", "ref: refs/heads/main\n");
  EXPECT_TRUE(is_main_git_dir((root / "main").string()));
}

// A leading slash or backslash is enough, and a drive letter counts only with a slash of either
// kind after it. "C:" alone is relative, because Windows reads it as the current folder on that
// drive.
TEST(ReaderFolders, AbsolutePathsOfAnyPlatform) {
  const std::pair<const char*, bool> cases[] = {
      {"/x", true}, {"\\x", true}, {"C:/x", true}, {"c:\\x", true}, {"C:", false}, {"a/b", false}, {"", false},
  };
  for (const auto& [path, absolute] : cases) EXPECT_EQ(is_absolute_any_platform(path), absolute) << path;
}

// A true answer claims that git would find no repository from this folder upwards, so anything
// that might prove otherwise must give false. The relative path below fails for that reason: its
// parents are not known from the text.
TEST(ReaderFolders, NoRepositoryAboveOnlyWhenNothingCanContainTheFolder) {
  bm::testing::TempDir root;
  fs::create_directories(root / "a/b");
  EXPECT_TRUE(no_repository_above((root / "a/b").string()));
  EXPECT_FALSE(no_repository_above("a/b"));
  {
    // Being set is what counts, even with an empty value. The inner block limits the override, so
    // the checks after it see the usual environment again.
    bm::testing::ScopedEnv empty("GIT_DIR", "");
    EXPECT_FALSE(no_repository_above((root / "a/b").string()));
  }
  Repo repo;
  fs::create_directories(repo / "deep/er");
  EXPECT_FALSE(no_repository_above((repo / "deep/er").string()));
  // The same folder gave true at the top of the test. A lone HEAD file in its parent, without
  // objects or refs and with a text that is no ref, is enough to take that answer back.
  write_file(root / "a/HEAD", "x\n");
  EXPECT_FALSE(no_repository_above((root / "a/b").string()));
  // /proc lies on a file system of its own: git's search would stop there.
  EXPECT_FALSE(no_repository_above("/proc/self"));
}

// The first search passes over three near misses: .envrc is not an env file name, the .env inside
// .git is not looked at, and the one in the hidden folder is reachable only through a symlink,
// which is not followed.
TEST(ReaderFolders, EnvFileSearch) {
  bm::testing::TempDir root;
  fs::create_directories(root / "x/y");
  write_file(root / "x/.envrc", "");
  write_file(root / ".git/.env", "");
  bm::testing::TempDir elsewhere;
  fs::create_directories(elsewhere / "hidden");
  write_file(elsewhere / "hidden/.env", "");
  fs::create_symlink(elsewhere / "hidden", root / "x/link");
  EXPECT_TRUE(no_env_files(root.path().string()));
  // Matches although it is in capitals and has a suffix: names are compared without regard to
  // case, and ".env." followed by more text counts as well.
  write_file(root / "x/y/.ENV.local", "");
  EXPECT_FALSE(no_env_files(root.path().string()));
}

TEST(ReaderFolders, AWorkingTreeTooBigIsRefused) {
  bm::testing::TempDir root;
  for (int folder = 0; folder < 20; ++folder) {
    fs::path dir = root / std::to_string(folder);
    fs::create_directories(dir);
    for (int file = 0; file < 1'000; ++file) write_file(dir / std::to_string(file), "");
  }
  // 20 folders and 20,000 files: more entries than the walk looks at.
  std::uint64_t before = read_refusal_count();
  EXPECT_FALSE(no_env_files(root.path().string()));
  // False also means "an env file was found", so the return value alone cannot show why the walk
  // ended. The counter and the logged reason prove that this was a refusal, counted once.
  EXPECT_EQ(read_refusal_count(), before + 1);
  EXPECT_TRUE(logged_reason("a working tree too big to look for .env files in"));
  // Leaves 19 folders and 19,000 files, 19,019 entries in all, which is few enough for the walk to
  // finish and give a real answer.
  fs::remove_all(root / "19");
  EXPECT_TRUE(no_env_files(root.path().string()));
}

// The first and the last dot split a key. Section and variable name are lowered while the part
// between them keeps its case, since git compares subsections exactly: Branch.Main.Merge becomes
// branch.Main.merge, and in remote.a.b.url the subsection is a.b.
TEST(ReaderConfig, NormalKeys) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Branch.Main.Merge", "branch.Main.merge"},
      {"core.hooksPath", "core.hookspath"},
      {"remote.a.b.url", "remote.a.b.url"},
      {"core.", std::nullopt},
      {".x", std::nullopt},
      {"1a.b", std::nullopt},
      {"a..b", std::nullopt},
      {"nodot", std::nullopt},
      {"a.b_c", std::nullopt},
  };
  for (const auto& [key, normal] : cases) EXPECT_EQ(normalize_config_key(key), normal) << key;
}

// A plain value reads back from a config file unchanged without quotes. Spaces inside are fine,
// but git drops them at the ends, starts a comment at # or ;, and gives quotes and backslashes a
// meaning. Control characters are refused too, including the two-byte UTF-8 form of U+0085, and so
// is an empty value.
TEST(ReaderConfig, PlainValues) {
  const std::pair<const char*, bool> cases[] = {
      {"main", true}, {"/a/b c", true}, {"", false},     {" x", false},    {"x\t", false},       {"a#b", false},
      {"a;b", false}, {"a\"b", false},  {"a\\b", false}, {"a\x7f", false}, {"a\xc2\x85", false},
  };
  for (const auto& [value, plain] : cases) EXPECT_EQ(is_plain_config_value(value), plain) << value;
}

TEST(ReaderConfig, RepositoryConfigChecks) {
  // A key without an equals sign means true to git. So a lone "bare" is refused just like "bare =
  // true", and a lone repositoryformatversion holds no number that could be known.
  const std::pair<const char*, const char*> refused[] = {
      {"[core]\n\trepositoryformatversion = 2\n", "an unknown repository format version"},
      {"[core]\n\trepositoryformatversion\n", "an unknown repository format version"},
      {"[core]\n\trepositoryformatversion = 1\n[extensions]\n\tobjectFormat = sha256\n",
       "a repository extension (reftable, sha256 or other)"},
      {"[core]\n\tbare\n", "core.bare in the repository config"},
      {"[core]\n\tbare = true\n", "core.bare in the repository config"},
      {"[core]\n\tworktree = /x\n", "core.worktree in the repository config"},
      {"[extensions]\n\tworktreeConfig = yes\n", "extensions.worktreeConfig spelled other than true or false"},
      {"[include]\n\tpath = x\n", "a repository config this reader cannot parse"},
      {"bare = false\n", "a repository config this reader cannot parse"},
      {"\xff[core]\n", "a repository config that is not a plain bounded file"},
  };
  // Each row gets a repository of its own whose config is replaced as a whole, so no setting of an
  // earlier row can cause the refusal.
  for (const auto& [text, reason] : refused) {
    Repo repo;
    write_file(repo / ".git/config", text);
    EXPECT_FALSE(read_repository_config(layout_of(repo.path()))) << text;
    EXPECT_TRUE(logged_reason(reason)) << reason;
  }
  Repo repo;
  // Format version 1, bare = false and worktreeConfig = true are all accepted in this file. The
  // refusal that follows therefore comes from config.worktree, where core.bare is turned down even
  // when it is false.
  write_file(repo / ".git/config",
             "[core]\n\trepositoryformatversion = 1\n\tbare = false\n"
             "[extensions]\n\tworktreeConfig = true\n");
  write_file(repo / ".git/config.worktree", "[core]\n\tbare = false\n");
  EXPECT_FALSE(read_repository_config(layout_of(repo.path())));
  EXPECT_TRUE(logged_reason("core.worktree or core.bare in config.worktree"));
  fs::remove(repo / ".git/config.worktree");
  auto entries = read_repository_config(layout_of(repo.path()));
  ASSERT_TRUE(entries);
  // One entry per key: repositoryformatversion, bare and worktreeConfig. The extension may stay on
  // when there is no config.worktree file.
  EXPECT_EQ(entries->size(), 3u);
  // A missing config is a valid answer, an empty list, and must stay distinct from the empty
  // optional that stands for a refusal.
  fs::remove(repo / ".git/config");
  EXPECT_EQ(read_repository_config(layout_of(repo.path())), std::vector<ConfigEntry>{});
  write_file(repo / "real-config", "[core]\n");
  // The target would parse without trouble, so the refusal is about the link itself.
  fs::create_symlink(repo / "real-config", repo / ".git/config");
  EXPECT_FALSE(read_repository_config(layout_of(repo.path())));
}

TEST(ReaderConfig, ValuesFromOutsideAreAskedOnceWhileTheGlobalFilesStay) {
  Repo repo;
  RepoLayout layout = layout_of(repo.path());
  auto entries = read_repository_config(layout);
  ASSERT_TRUE(entries);
  // Without this, an answer kept from an earlier test could serve the first lookup, and the run
  // counts below would be too low.
  clear_outside_cache();
  testing::RecordingGit git;
  EXPECT_EQ(config_value(layout, *entries, "user.name").value, "Test User");
  EXPECT_EQ(config_value(layout, *entries, "user.name").value, "Test User");
  EXPECT_EQ(git.runs(), 1u);
  fs::path global = fs::path(std::getenv("HOME")) / ".gitconfig";
  std::string saved = read_file(global);
  // The changed file gets a new stamp, so the kept answer no longer applies and git runs a second
  // time. Git lets the last value of a repeated key win, hence the appended name.
  write_file(global, saved + "[user]\n\tname = Second Name\n");
  EXPECT_EQ(config_value(layout, *entries, "user.name").value, "Second Name");
  EXPECT_EQ(git.runs(), 2u);
  // An include in the global file escapes the stamp: git is asked every time.
  write_file(global, saved + "[Include]\n\tpath = /nonexistent\n");
  // The return values do not matter here, only the count: two lookups add two runs, from 2 to 4.
  config_value(layout, *entries, "user.name");
  config_value(layout, *entries, "user.name");
  EXPECT_EQ(git.runs(), 4u);
  // Puts the identity back and takes the include out, so that answers can be kept again for the
  // lookups below.
  write_file(global, saved);
  // "Unset" is kept like any value: two lookups of a key that does not exist cost one run, which
  // takes the count from 4 to 5.
  EXPECT_EQ(config_value(layout, *entries, "no.such").state, ConfigLookup::State::unset);
  EXPECT_EQ(config_value(layout, *entries, "no.such").state, ConfigLookup::State::unset);
  EXPECT_EQ(git.runs(), 5u);
}

TEST(ReaderConfig, OutsideNamesKeepGlobalKeysAndRefuseCommandOnes) {
  Repo repo;  // writes the test home's global identity
  clear_outside_cache();
  auto names = outside_config_names("^user\\.");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"user.name", "user.email"}));
  // Git uses this variable to hand -c settings to its child processes, so user.extra comes from
  // the command scope and not from a file. One such key makes the whole answer a refusal; it is
  // not just left out of the list.
  bm::testing::ScopedEnv parameters("GIT_CONFIG_PARAMETERS", "'user.extra'='x'");
  EXPECT_FALSE(outside_config_names("^user\\."));
  EXPECT_TRUE(logged_reason("a repository config key git read from outside it"));
}

TEST(ReaderConfig, HomeFallbackIsLoggedOncePerFolder) {
  bm::testing::TempDir profile;
  // A null value unsets the variable, which differs from setting it to an empty text. Only then
  // does USERPROFILE take over.
  bm::testing::ScopedEnv home("HOME", nullptr);
  bm::testing::ScopedEnv user_profile("USERPROFILE", profile.path().c_str());
  write_file(profile / ".gitconfig", "[user]\n\tname = From Profile\n");
  testing::LogSince log;
  auto first = outside_stamp();
  ASSERT_TRUE(first);
  EXPECT_EQ(outside_stamp(), first);
  write_file(profile / ".gitconfig", "[user]\n\tname = Changed\n");
  // The stamp follows the .gitconfig in the fallback folder too, not only one found through HOME.
  EXPECT_NE(outside_stamp(), first);
  std::string line = "HOME is unset; global git config is read from " + profile.path().string() + " (USERPROFILE)";
  std::string text = log.text();
  ASSERT_NE(text.find(line), std::string::npos);
  // The second search starts one character after the first hit. Finding nothing there shows that
  // three calls of outside_stamp wrote the line once.
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos);
}

// Values from outside a repository are asked of git in a folder that must not belong to one. With
// a .git in that folder, its config could mix into the answer, so the call is refused before it
// can mislead.
TEST(ReaderConfig, ACleanFolderHoldingGitIsUnsafe) {
  clear_outside_cache();
  fs::path clean = system::data_dir() / "tmp/git-outside-empty";
  fs::create_directories(clean / ".git");
  EXPECT_FALSE(outside_config_lines("unsafe-probe", {"config", "--show-scope", "--get-all", "user.name"}));
  EXPECT_TRUE(logged_reason("clean directory for outside git config is unsafe"));
  // The same cache key is used before and after, so success here also shows that the refusal was
  // not stored as the answer for "unsafe-probe".
  fs::remove_all(clean / ".git");
  EXPECT_TRUE(outside_config_lines("unsafe-probe", {"config", "--show-scope", "--get-all", "user.name"}));
}

// Only names that can be used as a path below the git folder and mean the same in every worktree
// are plain. That is why refs/bisect/bad fails although it is well formed: git keeps those refs
// per worktree. Revision syntax such as ~1 and @{1}, and the .lock suffix that git reserves for
// its lock files, are refused too.
TEST(ReaderRefs, PlainRefNames) {
  const std::pair<const char*, bool> cases[] = {
      {"refs/heads/main", true},  {"refs/heads/x/", false},
      {"refs/heads/.x", false},   {"refs/heads/a b", false},
      {"refs/bisect/bad", false}, {"refs", false},
      {"refs/", false},           {"refs/heads/a.lock", false},
      {"refs/heads/a..b", false}, {"refs/heads/a@{1}", false},
      {"refs/heads/a~1", false},  {"HEAD", false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(is_plain_ref_name(name), plain) << name;
}

TEST(ReaderRefs, LooseRefFiles) {
  bm::testing::TempDir root;
  const std::string id(40, 'a');
  struct Case {
    const char* text;
    // Empty means that the reader refuses the file and leaves the question to git. That is not the
    // same as Kind::missing, which is a definite "no such ref".
    std::optional<RefValue::Kind> kind;
  };
  const Case cases[] = {
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n", RefValue::Kind::direct},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n", std::nullopt},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n", std::nullopt},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\nextra\n", std::nullopt},
      {"ref: refs/heads/main\n", RefValue::Kind::symbolic},
      {"ref:  refs/heads/main\n", std::nullopt},
      {"ref: refs/heads/a.lock\n", std::nullopt},
  };
  // The form is exact: 40 lowercase hex digits or "ref: " with one space, then a plain name, then
  // a single newline. Capitals, a carriage return, a second line or a doubled space give a refusal
  // instead of a lenient reading.
  for (const auto& c : cases) {
    write_file(root / "ref", c.text);
    auto value = read_ref_file((root / "ref").string());
    EXPECT_EQ(value ? std::optional(value->kind) : std::nullopt, c.kind) << c.text;
  }
  // A folder in a ref's place is normal, since refs/heads/a is one while a branch a/b exists. It
  // therefore reads as missing, and so does a path below a regular file.
  fs::create_directories(root / "folder");
  EXPECT_EQ(read_ref_file((root / "folder").string())->kind, RefValue::Kind::missing);
  EXPECT_EQ(read_ref_file((root / "nothing").string())->kind, RefValue::Kind::missing);
  EXPECT_EQ(read_ref_file((root / "ref/below").string())->kind, RefValue::Kind::missing);
  // At this point "ref" holds the last row's text, which is refused anyway, so the logged reason
  // is what ties the second refusal to the symlink.
  fs::create_symlink(root / "ref", root / "link");
  EXPECT_FALSE(read_ref_file((root / "link").string()));
  EXPECT_TRUE(logged_reason("a symlink loose ref"));
}

TEST(ReaderRefs, ShortNamesResolveOnlyWhenExactlyOneRefMatches) {
  Repo repo;
  RepoLayout layout = layout_of(repo.path());
  RefLookup main = resolve_short_name(layout, "main");
  ASSERT_TRUE(main.found());
  EXPECT_EQ(main.ref.name, "refs/heads/main");
  EXPECT_EQ(main.ref.id, repo.head());

  // Three hex digits are fewer than the four git needs for a shortened object id, so "abc" can be
  // denied outright. Eight digits could name an object, and only git can tell.
  EXPECT_EQ(resolve_short_name(layout, "abc").state, RefLookup::State::not_found);
  EXPECT_TRUE(resolve_short_name(layout, "abcdef12").unreadable());
  EXPECT_TRUE(logged_reason("a name that could be an object id"));

  repo.git({"tag", "release"});
  // A ref under refs/tags may point at a tag object, which has to be followed to its commit. The
  // place of the ref decides, so even this lightweight tag is left to git, while the
  // remote-tracking ref below passes.
  EXPECT_TRUE(check_peelable(resolve_short_name(layout, "release")).unreadable());
  EXPECT_TRUE(logged_reason("peeling a ref that may be a tag"));
  repo.git({"update-ref", "refs/remotes/origin/main", "HEAD"});
  EXPECT_TRUE(check_peelable(resolve_short_name(layout, "origin/main")).found());

  // Now refs/tags/main and refs/heads/main both match. The name that resolved at the start of the
  // test becomes unreadable instead of one of the two being picked.
  repo.git({"tag", "main"});
  EXPECT_TRUE(resolve_short_name(layout, "main").unreadable());
  EXPECT_TRUE(logged_reason("a name more than one ref matches"));

  bm::testing::TempDir home;
  fs::path linked = home / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  RepoLayout linked_layout = layout_of(linked);
  // Makes sure that the file written next lands in the linked worktree's own git folder and not in
  // the shared one.
  ASSERT_NE(linked_layout.git_dir, linked_layout.common_dir);
  // Git tries a name directly inside the git folder before it looks under refs, so a file called
  // "side" competes with the branch of that name.
  write_file(fs::path(linked_layout.git_dir) / "side", "x\n");
  EXPECT_TRUE(resolve_short_name(linked_layout, "side").unreadable());
  EXPECT_TRUE(logged_reason("a name that is also a file in the git folder"));
}

TEST(ReaderRefs, MissingUpstream) {
  Repo repo;
  repo.git({"checkout", "-q", "-b", "feature"});
  RepoLayout layout = layout_of(repo.path());
  auto entries = read_repository_config(layout);
  ASSERT_TRUE(entries);
  // The branch is taken from HEAD, as nothing stands before the @. The answer copies git's error
  // text without the final newline and is marked as failed, so callers can treat it like a real
  // run.
  auto answer = answer_missing_upstream(layout, *entries, "@{u}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->stderr_text, "fatal: no upstream configured for branch 'feature'");
  EXPECT_FALSE(answer->ok);
  // For a branch that does not exist git has another message, so no answer is made up. The next
  // line lacks the upstream suffix and is not a question for this function at all.
  EXPECT_FALSE(answer_missing_upstream(layout, *entries, "nobranch@{upstream}"));
  EXPECT_FALSE(answer_missing_upstream(layout, *entries, "feature"));
  repo.git({"config", "branch.feature.merge", "refs/heads/main"});
  // The entries are a copy taken before the config command ran and would not show the new key.
  // With a merge setting present, the upstream can no longer be called unconfigured.
  entries = read_repository_config(layout);
  EXPECT_FALSE(answer_missing_upstream(layout, *entries, "@{u}"));
}

TEST(ReaderWorktrees, StampChangesWithTheFilesTheListDependsOn) {
  Repo repo;
  std::string common = (repo / ".git").string();
  std::string first = worktree_list_stamp(common);
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(worktree_list_stamp(common), first);
  // Packing moves the branch id from its loose file into packed-refs. The worktree list reads the
  // same afterwards, but the stamp covers the files behind it, so it may change more often than
  // the list does.
  repo.git({"pack-refs", "--all"});
  std::string packed = worktree_list_stamp(common);
  EXPECT_NE(packed, first);
  bm::testing::TempDir home;
  // Detached, so no branch is created and the new stamp comes from the entry under .git/worktrees.
  repo.git({"worktree", "add", "-q", "--detach", (home / "w").string()});
  std::string with_worktree = worktree_list_stamp(common);
  EXPECT_NE(with_worktree, packed);
  // Runs in the linked worktree but writes below the common folder: that worktree's HEAD and the
  // new branch ref are both kept there.
  git_ok(home / "w", {"checkout", "-q", "-b", "moved"});
  EXPECT_NE(worktree_list_stamp(common), with_worktree);
}

TEST(ReaderWorktrees, EntriesGitWouldPrintOtherwiseAreRefused) {
  Repo repo;
  bm::testing::TempDir home;
  fs::path one = home / "one";
  repo.git({"worktree", "add", "-q", "-b", "one", one.string()});
  RepoLayout layout = layout_of(repo.path());
  auto entries = read_repository_config(layout);
  ASSERT_TRUE(entries);
  auto list = worktree_list_porcelain(layout, *entries);
  ASSERT_TRUE(list);
  // The text has to equal git's own output byte for byte, because callers parse either one the
  // same way.
  EXPECT_EQ(*list, spawn_git({"worktree", "list", "--porcelain"}, repo.path()).stdout_text);
  EXPECT_TRUE(nothing_to_prune(layout));

  // Git wraps a reason in quotes and escapes it when it holds special characters such as a double
  // quote. The reader refuses such an entry instead of copying those rules.
  write_file(repo / ".git/worktrees/one/locked", "say \"hi\"\n");
  EXPECT_FALSE(worktree_list_porcelain(layout, *entries));
  EXPECT_TRUE(logged_reason("a locked entry whose reason git quotes"));

  write_file(repo / ".git/worktrees/one/locked", "moving disk\n");
  // The entry's gitdir file still names the old place, so its checkout is gone. Listing is refused
  // even though the plain lock reason would be accepted by itself.
  fs::rename(one, home / "moved-away");
  EXPECT_FALSE(worktree_list_porcelain(layout, *entries));
  EXPECT_TRUE(logged_reason("a relative or prunable entry in the worktree list"));
  EXPECT_TRUE(nothing_to_prune(layout));  // locked: git keeps it
  // Without the lock nothing protects the entry of the missing checkout, so git would prune it and
  // the answer turns to false.
  fs::remove(repo / ".git/worktrees/one/locked");
  EXPECT_FALSE(nothing_to_prune(layout));

  // The entry now leads to an existing checkout again, but through a symlink. The path in the file
  // and the real path differ, so the text git would print is not certain.
  fs::create_symlink(home / "moved-away", home / "via-link");
  write_file(repo / ".git/worktrees/one/gitdir", (home / "via-link/.git").string() + "\n");
  EXPECT_FALSE(worktree_list_porcelain(layout, *entries));
  EXPECT_TRUE(logged_reason("a worktree path that is not its real path"));

  write_file(repo / ".git/config", read_file(repo / ".git/config") + "[core]\n\tignorecase = maybe\n");
  // Has to be read again, as the old entries do not hold the appended value. Config parsing
  // accepts "maybe"; the worktree list is what needs a clear true or false.
  entries = read_repository_config(layout);
  EXPECT_FALSE(worktree_list_porcelain(layout, *entries));
  EXPECT_TRUE(logged_reason("core.ignorecase spelled other than true or false"));
}

// The id of a commit object written loose with exactly this body.
std::string loose_commit(const Repo& repo, const std::string& body) {
  write_file(repo / "body.tmp", body);
  // The --literally option skips git's own format check, so a test can store a body that git would
  // otherwise reject. The object is written loose, which is the only form read_loose_commit
  // handles.
  std::string id = repo.git({"hash-object", "-t", "commit", "-w", "--literally", "body.tmp"});
  fs::remove(repo / "body.tmp");
  return id.substr(0, 40);
}

TEST(ReaderCommits, MessagesAndTheirRefusals) {
  Repo repo;
  std::string common = (repo / ".git").string();
  std::string tree = repo.git({"rev-parse", "HEAD^{tree}"}).substr(0, 40);
  std::string header = "tree " + tree + "\nauthor A <a@b> 1 +0000\ncommitter A <a@b> 1 +0000\n";
  // The first empty line ends the header and everything after it is the message, final newline
  // included. A commit without any text gives an empty string, which is an answer and not a
  // refusal.
  EXPECT_EQ(commit_message(common, loose_commit(repo, header + "\nplain\n")), "plain\n");
  EXPECT_EQ(commit_message(common, loose_commit(repo, header + "\n")), "");
  // The extra line stands before the empty line and is thus a header. Its name alone causes the
  // refusal; the value x is no real signature.
  EXPECT_FALSE(commit_message(common, loose_commit(repo, header + "gpgsig x\n\nsigned\n")));
  EXPECT_TRUE(logged_reason("a signed or re-encoded commit"));
  EXPECT_FALSE(commit_message(common, loose_commit(repo, header + "\nwindows\r\n")));
  EXPECT_TRUE(logged_reason("a commit message with carriage returns"));
  // A tree is no commit.
  EXPECT_FALSE(read_loose_commit(common, tree));

  std::string head = repo.head();
  // The commit itself is loose and readable. The shallow file changes which parents git reports,
  // so its presence is enough to refuse.
  write_file(repo / ".git/shallow", head + "\n");
  EXPECT_FALSE(read_loose_commit(common, head));
  EXPECT_TRUE(logged_reason("alternates, grafts or a shallow clone"));
  // Taken away first so that the next refusal can only come from the replace ref.
  fs::remove(repo / ".git/shallow");
  // Replaces the commit with itself, so nothing would read differently. The reader refuses because
  // a replace ref exists, without weighing its effect.
  repo.git({"update-ref", "refs/replace/" + head, head});
  EXPECT_FALSE(read_loose_commit(common, head));
  EXPECT_TRUE(logged_reason("replace refs"));
}

TEST(ReaderCommits, AncestryWalksLastParentFirstAndStopsAtItsLimit) {
  Repo repo;
  std::string common = (repo / ".git").string();
  std::string first = repo.head();
  // A commit counts as its own ancestor, as in git merge-base --is-ancestor.
  EXPECT_EQ(is_ancestor(common, first, first), Ancestry::yes);
  repo.write("two.txt", "2\n");
  std::string second = repo.commit_all("two");
  EXPECT_EQ(is_ancestor(common, first, second), Ancestry::yes);
  EXPECT_EQ(is_ancestor(common, second, first), Ancestry::no);

  // A long history, unpacked into loose objects.
  std::string stream;
  // Each commit names the one before it by mark, so commit 2 has "from :1", and commit 1 has no
  // parent. The chain is thus unrelated to the repository's own first commit.
  for (int i = 1; i <= 5'002; ++i) {
    stream += "commit refs/heads/long\nmark :" + std::to_string(i) + "\ncommitter A <a@b> 1 +0000\ndata 1\nx\n" +
              (i > 1 ? "from :" + std::to_string(i - 1) + "\n" : "") + "\n";
  }
  write_file(repo / "stream.tmp", stream);
  bm::testing::TempDir scratch;
  // fast-import may leave its objects in a pack, which the loose reader cannot use. The import
  // runs in a scratch repository because unpack-objects skips objects that the target already has.
  git_ok(scratch.path(), {"init", "-q"});
  // The two paths travel as arguments $1 and $2 and are never pasted into the script, so spaces in
  // them do no harm. The extra "sh" fills $0.
  reliability::ChildCommand import;
  import.program = "/bin/sh";
  import.args = {"-c",
                 "git fast-import --quiet < \"$1\" && cat .git/objects/pack/*.pack | git -C \"$2\" unpack-objects -q",
                 "sh", (repo / "stream.tmp").string(), repo.path().string()};
  import.cwd = scratch.path();
  ASSERT_TRUE(reliability::run_to_end(import)->success);
  // unpack-objects brings over objects but no refs, so the branch is set by hand. The command's
  // output already ends in the newline that a loose ref needs.
  write_file(repo / ".git/refs/heads/long", git_ok(scratch.path(), {"rev-parse", "refs/heads/long"}));
  std::string tip = repo.git({"rev-parse", "long"}).substr(0, 40);
  // The true answer is "no", but the walk stops before it reaches the root. Having seen only part
  // of the history, it must say unreadable, so that the caller asks git.
  EXPECT_EQ(is_ancestor(common, first, tip), Ancestry::unreadable);
  EXPECT_TRUE(logged_reason("a long history to walk"));
}

// Some rules are narrower than git's: "ü" would be a legal branch name, but it is refused here.
TEST(ReaderWrites, BranchNameRules) {
  const std::pair<const char*, bool> names[] = {
      {"feature/x", true}, {"a_b-c.d", true}, {"", false},     {"HEAD", false},   {"-x", false},
      {"x.", false},       {"a..b", false},   {"a/.b", false}, {"a.lock", false}, {"a/b.lock/c", false},
      {"a b", false},      {"a//b", false},   {"ü", false},
  };
  for (const auto& [name, valid] : names) EXPECT_EQ(is_valid_branch_name(name), valid) << name;

  // Refs share one tree of names, so refs/heads/feature as a file leaves no room for feature/x
  // below it. Whole components count: "feat" is free, and the tag x does not block a branch x.
  std::vector<std::string> refs = {"refs/heads/feature", "refs/tags/x", "refs/heads/Other/deep"};
  EXPECT_TRUE(branch_name_conflicts(refs, false, "refs/heads/feature/x"));
  EXPECT_TRUE(branch_name_conflicts(refs, false, "refs/heads/feature"));
  EXPECT_FALSE(branch_name_conflicts(refs, false, "refs/heads/x"));
  EXPECT_FALSE(branch_name_conflicts(refs, false, "refs/heads/other"));
  // The flag turns on comparison without regard to case. On a file system that ignores case, a
  // file "other" would collide with the folder "Other" that holds the branch deep.
  EXPECT_TRUE(branch_name_conflicts(refs, true, "refs/heads/other"));
  EXPECT_FALSE(branch_name_conflicts(refs, false, "refs/heads/feat"));
}

TEST(ReaderWrites, LooseRefsNestedTooDeeplyAreRefused) {
  Repo repo;
  std::string deep = "refs/heads";
  // The leaf holds a valid id, so only the 33 folders above it can be the reason for the refusal.
  for (int i = 0; i < 33; ++i) deep += "/d";
  write_file(repo / ".git" / deep / "leaf", repo.head() + "\n");
  std::vector<std::string> names;
  EXPECT_FALSE(collect_loose_ref_names((repo / ".git").string(), "refs/heads", 0, names));
  EXPECT_TRUE(logged_reason("loose refs nested too deeply"));
}

TEST(ReaderWrites, CommitterNamesGitWouldCleanUpAreRefused) {
  Repo repo;
  RepoLayout layout = layout_of(repo.path());
  auto entries = read_repository_config(layout);
  ASSERT_TRUE(entries);
  auto identity = committer_identity(layout, *entries);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->first, "Test User");
  // The variable outranks user.name. Git strips a dot from the end of a name, so "Name." would be
  // recorded as "Name"; the reader refuses instead of returning a name that git would not write.
  bm::testing::ScopedEnv name("GIT_COMMITTER_NAME", "Name.");
  EXPECT_FALSE(committer_identity(layout, *entries));
  EXPECT_TRUE(logged_reason("a committer name or email git would clean up"));
}

TEST(ReaderWrites, WritingANewFileLockedNeverReplacesOne) {
  bm::testing::TempDir root;
  std::string path = (root / "config.worktree").string();
  EXPECT_TRUE(write_new_file_locked(path, "[core]\n\thooksPath = /x\n"));
  EXPECT_EQ(read_file(path), "[core]\n\thooksPath = /x\n");
  // An existing file makes the call fail and keeps its text. The lock file is gone after the
  // success as well as after this refusal, so a later writer is not blocked.
  EXPECT_FALSE(write_new_file_locked(path, "other\n"));
  EXPECT_EQ(read_file(path), "[core]\n\thooksPath = /x\n");
  EXPECT_FALSE(fs::exists(path + ".lock"));
  write_file(root / "empty", "");
  // An empty config is turned down, and this early way out must release the lock too.
  EXPECT_FALSE(enable_worktree_config((root / "empty").string()));
  EXPECT_FALSE(fs::exists((root / "empty.lock")));
}

}  // namespace
}  // namespace bm::git
