/*
 * Exercises the search for processes tied to a worktree folder, and their ending, on real child
 * processes. The first tests pin the pure text rules: path trimming, search keys, path arguments
 * and name patterns. The later ones start sleeps and shells in temporary folders, then check what
 * is found by working folder or by argument, and which signal ended each child. The stop tests
 * also match log text, so changed wording in those messages fails them.
 */
#include "git/worktree_processes.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <string>
#include <unistd.h>

#include <thread>
#include <utility>
#include <vector>

#include "git/orphan_processes.h"
#include "git_fixture.h"
#include "log_since.h"
#include "process_fixture.h"
#include "support/temp_dir.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;
using bm::testing::TempDir;
using namespace testing;

using namespace std::chrono_literals;

// A worktree-like folder with its canonical text.
struct Folder {
  // Declared before path because members are initialised in declaration order and path is built
  // from root.
  TempDir root{"bm-wtp"};
  fs::path path = root / "worktree-a";
  std::string canonical;
  Folder() {
    fs::create_directories(path);
    // The folder must exist first, since fs::canonical throws for a missing path. Tests compare
    // with this text because the system reports working folders with links resolved.
    canonical = fs::canonical(path).string();
  }
};

// The cast puts the signed pid_t and the unsigned pid field in the same type before they are
// compared.
bool found_pid(const std::vector<WorktreeProcess>& found, pid_t pid) {
  return std::any_of(found.begin(), found.end(),
                     [&](const auto& p) { return p.pid == static_cast<std::uint32_t>(pid); });
}

TEST(WorktreePaths, TrimSlashesKeysAndArgumentsFollowTheirRules) {
  struct {
    const char* text;
    // Slashes go only while a name remains before them: "/a/b//" becomes "/a/b", while "/", "//"
    // and "C:/" stay whole because trimming would change which root they mean.
    const char* trimmed;
  } trims[] = {{"/a/b//", "/a/b"}, {"/", "/"}, {"//", "//"}, {"C:/", "C:/"}, {"a", "a"}, {"", ""}};
  for (const auto& t : trims) EXPECT_EQ(trim_trailing_slashes(t.text), t.trimmed) << t.text;

  struct {
    const char* canonical;
    // The key is lower case with forward slashes. A short last name such as "wt" takes its parent
    // along, giving "repo/wt", while "LongName" stands alone; "/ab" has no parent name to add.
    const char* key;
  } keys[] = {{"/work/repo/wt", "repo/wt"},
              {"/Work/Repo/LongName/", "longname"},
              {"C:\\Users\\Me\\WT", "me/wt"},
              {"/ab", "ab"},
              {"/", ""}};
  for (const auto& k : keys) EXPECT_EQ(worktree_search_key(k.canonical), k.key) << k.canonical;

  const std::string w = "/a/wt";
  struct {
    std::vector<std::string> candidates;
    // The path as written in the argument, or nullopt. An option counts by what follows its "=",
    // so "--manifest=/a/wt/Cargo.toml" gives "/a/wt/Cargo.toml", but "-/a/wt/x" has no "=" and
    // gives nothing. "/a/wt2" shares only the text, not the folder, and case matters. With several
    // hits the first candidate wins.
    std::optional<std::string> found;
  } args[] = {
      {{"/a/wt"}, "/a/wt"},
      {{"/a/wt/"}, "/a/wt/"},
      {{"/a/wt/src/x.rs"}, "/a/wt/src/x.rs"},
      {{"/a/wt2"}, std::nullopt},
      {{"/A/wt"}, std::nullopt},
      {{"--manifest=/a/wt/Cargo.toml"}, "/a/wt/Cargo.toml"},
      {{"--dir", "/a/wt"}, "/a/wt"},
      {{"-/a/wt/x"}, std::nullopt},
      {{"--dir="}, std::nullopt},
      {{"/elsewhere", "--x=/a/wt/1", "/a/wt/2"}, "/a/wt/1"},
  };
  for (const auto& a : args) EXPECT_EQ(argument_path_inside(a.candidates, w), a.found) << a.candidates.front();
}

TEST(CanonicalTextLenient, ResolvesLinksAndAppendsMissingNames) {
  TempDir dir;
  std::string real = fs::canonical(dir.path()).string();
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_EQ(canonical_text_lenient(dir / "link"), real + "/real");
  EXPECT_EQ(canonical_text_lenient(dir / "link/"), real + "/real");
  EXPECT_EQ(canonical_text_lenient(dir / "link/not/yet"), real + "/real/not/yet");
  // Names that don't exist yet may be appended, but ".." after a missing name has no real parent
  // to resolve to, so there is no answer.
  EXPECT_EQ(canonical_text_lenient(dir / "missing/../x"), std::nullopt);
}

TEST(ProcessNameMatches, IgnoresCaseAndExeAndTakesDashPatternsAsPrefixes) {
  struct {
    const char* name;
    std::vector<std::string> patterns;
    // A pattern ending in a dash matches as a prefix, which also covers names cut short: Linux
    // keeps 15 characters, exactly the length of "build-script-bu". Other patterns need the whole
    // name. An empty pattern is no prefix of everything: it matches "" and ".exe", whose suffix is
    // dropped, but not "x".
    bool matches;
  } cases[] = {
      {"build-script-bu", {"build-script-"}, true},
      {"TOOL.EXE", {"tool"}, true},
      {"tool-watch", {"tool"}, false},
      {"cargo", {"rustc", "Cargo"}, true},
      {"", {""}, true},
      {"x", {""}, false},
      {".exe", {""}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(process_name_matches(c.name, c.patterns), c.matches) << c.name;
}

TEST(ProcessTable, ReadsNamesParentsAndCommandLines) {
  Folder folder;
  Spawned child(folder.path, {"sleep", "30"});
  auto pid = static_cast<std::uint32_t>(child.pid());
  EXPECT_EQ(process_name(pid), "sleep");
  EXPECT_EQ(parent_process_id(pid), static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(process_working_folder(pid), folder.canonical);
  auto all = process_exe_and_args(pid, "");
  // Three entries: the executable's path, then the two arguments, whose first is the command name
  // itself.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1], "sleep");
  EXPECT_EQ(all[2], "30");
  // A key found nowhere in the command line yields an empty list, whereas a matching key returns
  // the full list and not just the matching entry.
  EXPECT_EQ(process_exe_and_args(pid, "no-such-key"), std::vector<std::string>{});
  EXPECT_EQ(process_exe_and_args(pid, "sleep").size(), 3u);
  auto ids = list_process_ids();
  EXPECT_NE(std::find(ids.begin(), ids.end(), pid), ids.end());

  auto ancestry = own_process_ancestry();
  EXPECT_TRUE(ancestry.contains(static_cast<std::uint32_t>(::getpid())));
  // Process 1 is left out of the ancestry, so a test run started directly by it has no parent to
  // look for.
  if (::getppid() > 1) {
    EXPECT_TRUE(ancestry.contains(static_cast<std::uint32_t>(::getppid())));
  }
  EXPECT_FALSE(ancestry.contains(1));
  EXPECT_FALSE(ancestry.contains(pid));
}

TEST(FindWorktreeProcesses, FindsWorkingFoldersAndPathArgumentsButNotSiblings) {
  Folder folder;
  // The name begins with "worktree-a", so a plain text prefix comparison would wrongly take this
  // folder for the worktree.
  fs::path sibling = folder.root / "worktree-a2";
  fs::create_directories(sibling);
  fs::create_directories(folder.path / "sub");
  Spawned below(folder.path / "sub", {"sleep", "30"});
  Spawned beside(sibling, {"sleep", "30"});
  std::string file = folder.canonical + "/Cargo.toml";
  // The shell works in the parent folder, so only its argument can tie it to the worktree. The
  // trailing ":" keeps the shell from replacing itself with sleep, which would lose that argument.
  // The second "sh" fills $0 and the option becomes $1.
  Spawned by_option(folder.root.path(), {"sh", "-c", "sleep 30; :", "sh", "--manifest-path=" + file});
  Spawned by_bare_option(folder.root.path(), {"sh", "-c", "sleep 30; :", "sh", "-" + file});

  auto found = find_worktree_processes(folder.path);
  EXPECT_TRUE(found_pid(found, below.pid()));
  EXPECT_FALSE(found_pid(found, beside.pid()));
  EXPECT_FALSE(found_pid(found, by_bare_option.pid()));
  ASSERT_TRUE(found_pid(found, by_option.pid()));
  for (const auto& p : found) {
    if (p.pid == static_cast<std::uint32_t>(by_option.pid())) {
      // A match by argument reports the path taken from that argument; a match by working folder,
      // as below, reports that folder.
      EXPECT_EQ(p.path, file);
      EXPECT_EQ(p.name, "sh");
    }
    if (p.pid == static_cast<std::uint32_t>(below.pid())) {
      EXPECT_EQ(p.path, folder.canonical + "/sub");
    }
  }
}

TEST(FindWorktreeProcesses, SparesThisProcess) {
  Folder folder;
  fs::path before = fs::current_path();
  // The test process itself now works in the folder and would match if it weren't spared. The old
  // folder is restored before the checks, so later tests start from where they expect to.
  fs::current_path(folder.path);
  auto found = find_worktree_processes(folder.path);
  fs::current_path(before);
  EXPECT_FALSE(found_pid(found, ::getpid()));
  EXPECT_TRUE(found.empty());
}

TEST(StopWorktreeProcesses, DoesNothingAndSaysNothingForAQuietFolder) {
  Folder folder;
  LogSince log;
  EXPECT_TRUE(stop_worktree_processes(folder.path, "its worktree is deleted", 1500ms).empty());
  EXPECT_FALSE(log.has(folder.path.string()));
}

TEST(StopWorktreeProcesses, EndsProcessesWithSigterm) {
  Folder folder;
  Spawned child(folder.path, {"sleep", "30"});
  LogSince log;
  auto stopped = stop_worktree_processes(folder.path, "its worktree is deleted", 1500ms);
  ASSERT_EQ(stopped.size(), 1u);
  // A match by working folder carries the canonical path, here the worktree itself.
  EXPECT_EQ(stopped[0], (WorktreeProcess{"sleep", folder.canonical, static_cast<std::uint32_t>(child.pid())}));
  // SIGTERM as the ending signal shows that sleep left within the grace and no SIGKILL was needed.
  EXPECT_EQ(child.end_signal(), SIGTERM);
  EXPECT_TRUE(log.has(fmt::format("ended pid {} (sleep) working in {} before its worktree is deleted: SIGTERM sent",
                                  child.pid(), folder.canonical)));
  // The text stops before the duration, which varies. This summary names the folder as the caller
  // passed it, while the line for each pid uses the canonical path.
  EXPECT_TRUE(log.has(
      fmt::format("ended 1 process(es) working in {} before its worktree is deleted in ", folder.path.string())));
  EXPECT_FALSE(log.has("killed pid"));
  EXPECT_FALSE(log.has("still working in " + folder.path.string()));
}

TEST(StopWorktreeProcesses, KillsWhatIgnoresSigtermOnceTheGracePassed) {
  // Both values are spelled as nanoseconds because the braced list needs a single type. A zero
  // grace must still end the process, with "0.0" in the log.
  for (auto grace : {std::chrono::nanoseconds(200ms), std::chrono::nanoseconds(0)}) {
    Folder folder;
    Spawned stubborn(folder.path, {"sleep", "30"}, Spawned::Term::ignored);
    LogSince log;
    auto stopped = stop_worktree_processes(folder.path, "prune idle worktree pool slot", grace);
    // The process got both signals but is reported once.
    EXPECT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stubborn.end_signal(), SIGKILL);
    EXPECT_TRUE(log.has(fmt::format("killed pid {} (sleep) still working in {} {}s after it was asked to end\n",
                                    stubborn.pid(), folder.canonical, grace == 0ms ? "0.0" : "0.2")));
  }
}

TEST(StopWorktreeProcesses, HandlesProcessesStartedWhileEndingInALaterPass) {
  Folder folder;
  // On SIGTERM the shell starts one more process in the folder and leaves.
  Spawned starter(folder.path, {"sh", "-c", "trap 'sleep 30 & exit 0' TERM; sleep 1000 & wait"});
  // Waits up to 400 × 5 ms, about 2 seconds. The trap is set before the background sleep starts,
  // so seeing two processes means the shell is ready for SIGTERM.
  for (int i = 0; i < 400 && find_worktree_processes(folder.path).size() < 2; ++i) std::this_thread::sleep_for(5ms);
  LogSince log;
  auto stopped = stop_worktree_processes(folder.path, "its worktree is deleted", 1500ms);
  // The shell, its first sleep and the sleep started by the trap make three.
  EXPECT_GE(stopped.size(), 3u);
  EXPECT_TRUE(log.has("before its worktree is deleted (started while ending, pass 2): SIGTERM sent"));
  EXPECT_TRUE(log.has(" ms (1 started while ending)\n"));
  EXPECT_TRUE(find_worktree_processes(folder.path).empty());
}

TEST(FindNamedProcesses, GivesEachMatchingFolderItsFinding) {
  Folder a;
  Folder b;
  Spawned in_a(a.path, {"sleep", "30"});
  Spawned in_b(b.path, {"sh", "-c", "sleep 30; :"});
  // The first folder can't be resolved but still takes index 0, so the finding in a must carry
  // index 1. "SLEEP" shows that case is ignored.
  auto found = find_named_processes({"/nonexistent/../x", a.path, b.path}, {"SLEEP"});
  std::vector<std::pair<std::size_t, std::uint32_t>> seen;
  for (const auto& f : found) seen.emplace_back(f.folder_index, f.pid);
  EXPECT_NE(std::find(seen.begin(), seen.end(), std::pair<std::size_t, std::uint32_t>{1, in_a.pid()}), seen.end());
  for (const auto& f : found) {
    EXPECT_EQ(f.name, "sleep");
    EXPECT_NE(f.pid, static_cast<std::uint32_t>(in_b.pid()));  // a shell, not a sleep
  }
  EXPECT_TRUE(find_named_processes({"/nonexistent/../x"}, {"sleep"}).empty());
}

TEST(OsErrorText, NamesTheSystemTextAndNumber) {
  EXPECT_EQ(os_error_text(EPERM), "Operation not permitted (os error 1)");
}

}  // namespace
}  // namespace bm::git
