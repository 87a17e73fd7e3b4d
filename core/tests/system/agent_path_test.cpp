// The search path agent tools and their helpers are started with.
#include "system/agent_path.h"

#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include <filesystem>

#include "../git/git_fixture.h"
#include "agent/engine.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::system {
namespace {

namespace fs = std::filesystem;
using bm::git::testing::log_text;
using bm::git::testing::write_file;

// The fixed folders as this machine has them, each followed by a colon.
std::string fixed_folders(CandidateTest test) {
  std::string out;
  for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin"}) {
    std::error_code error;
    // The two tests differ for a plain file, which exists but is no directory. Passing `error`
    // makes a folder that cannot be examined count as absent instead of throwing.
    bool keep = test == system::CandidateTest::Exists ? fs::exists(folder, error) : fs::is_directory(folder, error);
    if (keep) out += std::string(folder) + ":";
  }
  return out;
}

class SearchPath : public ::testing::Test {
 protected:
  bm::testing::TempDir home{"search-home"};
  // Initialised from `home`, so it has to be declared after it.
  std::string h = home.path().string();
  // Creates missing parents too. `rel` must be relative, since joining an absolute path would
  // discard the home folder.
  void make(std::string_view rel) { fs::create_directories(home.path() / rel); }
};

TEST_F(SearchPath, UserEntriesKeepTheirPlaceAndSystemFoldersComeOnceAtTheEnd) {
  make(".local/bin");
  make(".cargo/bin");
  std::string fixed = fixed_folders(system::CandidateTest::Exists);
  struct Case {
    std::optional<std::string> path;
    std::string expected;
  } cases[] = {
      {"/usr/bin:" + h + "/bin",
       "/usr/bin:" + h + "/bin:" + h + "/.local/bin:" + h + "/.cargo/bin:" + fixed + "/bin:/usr/sbin:/sbin"},
      {std::nullopt, h + "/.local/bin:" + h + "/.cargo/bin:" + fixed + "/usr/bin:/bin:/usr/sbin:/sbin"},
      {":/a::/a:", "/a:" + h + "/.local/bin:" + h + "/.cargo/bin:" + fixed + "/usr/bin:/bin:/usr/sbin:/sbin"},
      // A trailing slash makes another entry: the system folder is still added.
      {"/usr/bin/", "/usr/bin/:" + h + "/.local/bin:" + h + "/.cargo/bin:" + fixed + "/usr/bin:/bin:/usr/sbin:/sbin"},
      // A folder the user already lists keeps the user's place.
      {h + "/.cargo/bin:/x", h + "/.cargo/bin:/x:" + h + "/.local/bin:" + fixed + "/usr/bin:/bin:/usr/sbin:/sbin"},
  };
  // The order is the user's entries, the folders under home, the fixed ones, then the system ones,
  // with each folder listed once. In the first row /usr/bin is the user's, so the tail starts at
  // /bin. Empty entries and repeats drop out: ":/a::/a:" leaves "/a". The user's own entries are
  // kept without being looked up: the bin folder under home is never created here.
  for (const auto& c : cases)
    EXPECT_EQ(agent_search_path(c.path, h, system::CandidateTest::Exists), c.expected) << c.path.value_or("(unset)");
}

TEST_F(SearchPath, WithNothingInstalledOnlyTheFixedAndSystemFoldersRemain) {
  // A home that does not exist is no error; its candidate folders simply fail the test and are
  // left out.
  EXPECT_EQ(agent_search_path(std::nullopt, (home.path() / "missing").string(), system::CandidateTest::Directory),
            fixed_folders(system::CandidateTest::Directory) + "/usr/bin:/bin:/usr/sbin:/sbin");
}

TEST_F(SearchPath, FilesAndLinksPassTheTestsTheyShould) {
  write_file(home.path() / ".local/bin", "a file where a folder would be\n");
  make("real");
  fs::create_directories(home.path() / ".claude");
  fs::create_symlink(home.path() / "real", home.path() / ".claude/local");
  fs::create_symlink(home.path() / "nowhere", home.path() / ".bun");  // dangling: .bun/bin cannot be examined
  fs::create_directories(home.path() / ".volta");
  // Unlike `.bun`, the parent folder is real here and the last part is the broken link. Both tests
  // follow links, so neither finds anything.
  fs::create_symlink(home.path() / "nowhere", home.path() / ".volta/bin");
  std::string exists = agent_search_path(std::string("/p"), h, system::CandidateTest::Exists);
  std::string directory = agent_search_path(std::string("/p"), h, system::CandidateTest::Directory);
  // The plain file at .local/bin passes the existence test but not the directory one. The link to
  // a real folder passes both.
  EXPECT_EQ(exists, "/p:" + h + "/.local/bin:" + h + "/.claude/local:" + fixed_folders(system::CandidateTest::Exists) +
                        "/usr/bin:/bin:/usr/sbin:/sbin");
  EXPECT_EQ(directory,
            "/p:" + h + "/.claude/local:" + fixed_folders(system::CandidateTest::Directory) + "/usr/bin:/bin:/usr/sbin:/sbin");
}

TEST_F(SearchPath, TheProcessFormFindsAnAgentToolInstalledUnderHome) {
  make(".local/bin");
  fs::path tool = home.path() / ".local/bin/claude";
  write_file(tool, "#!/bin/sh\n");
  fs::permissions(tool, fs::perms::owner_all);
  // The form without a path argument reads HOME and PATH from the environment, so both must be set
  // before the call.
  bm::testing::ScopedEnv home_env("HOME", h.c_str());
  bm::testing::ScopedEnv path_env("PATH", "/nonexistent-folder");
  std::string path = agent_search_path(system::CandidateTest::Exists);
  // Searching backwards from position 0 can match just at the start, which makes this a prefix
  // check. The rest of the path varies with the machine.
  EXPECT_EQ(path.rfind("/nonexistent-folder:" + h + "/.local/bin:", 0), 0u) << path;
  EXPECT_TRUE(agent::engine_on_path(path, "claude"));
  EXPECT_FALSE(agent::engine_on_path(path, "grok"));
}

TEST_F(SearchPath, AnUnsetOrNonUnicodePathCountsAsAbsent) {
  bm::testing::ScopedEnv home_env("HOME", (home.path() / "missing").c_str());
  // The reference comes from the explicit form with no path, so the two checks below compare the
  // environment form with a known absent PATH.
  std::string bare = agent_search_path(std::nullopt, (home.path() / "missing").string(), system::CandidateTest::Exists);
  {
    // A null value removes the variable. The inner block restores it before the next override is
    // made.
    bm::testing::ScopedEnv path_env("PATH", nullptr);
    EXPECT_EQ(agent_search_path(system::CandidateTest::Exists), bare);
  }
  bm::testing::ScopedEnv path_env("PATH", "/a\xff:/b");
  // The byte 0xff cannot occur in UTF-8. One bad entry discards the whole PATH, so the readable
  // "/b" is missing from the result as well.
  EXPECT_EQ(agent_search_path(system::CandidateTest::Exists), bare);
}

}  // namespace
}  // namespace bm::system
