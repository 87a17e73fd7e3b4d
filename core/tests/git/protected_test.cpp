/*
 * Checks how the name of a project's work branch is chosen, remembered and recognised. The name
 * comes from the environment, else from the repository's remembered key, else from the GitHub
 * login, else from the local user; a chosen login name is stored in the repository's
 * configuration, and answers are also cached within the process. Identity cuts off the real user's
 * settings and empties that cache, so it has to be set up before a test asks for a name. The
 * branch tests create refs locally and need no remote.
 */
#include "git/protected.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "git_fixture.h"
#include "log_since.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;
using bm::testing::ScopedEnv;
using bm::testing::TempDir;
using namespace testing;

// A private gh folder and global git configuration, so that the login is what the test
// writes; no login at all unless asked for.
class Identity {
 public:
  // Runs after the members below, so the variables already point into m_dir when the files are
  // written. The cache lives as long as the process and would otherwise hand over names from an
  // earlier test.
  explicit Identity(std::string_view hosts_yml = "", std::string_view github_user = "") {
    testing::write_file(m_dir / "gh/hosts.yml", hosts_yml);
    std::string global = "[user]\n\tname = Test User\n\temail = test@example.invalid\n";
    if (!github_user.empty()) global += fmt::format("[github]\n\tuser = {}\n", github_user);
    testing::write_file(m_dir / "gitconfig", global);
    clear_work_branch_cache_for_testing();
  }

 private:
  // Has to come first, since the variables below take their paths from it.
  TempDir m_dir{"bm-identity"};
  ScopedEnv m_gh{"GH_CONFIG_DIR", (m_dir / "gh").c_str()};
  ScopedEnv m_global{"GIT_CONFIG_GLOBAL", (m_dir / "gitconfig").c_str()};
  // A work branch from the environment would win over everything the tests set up, so the caller's
  // value must not get through.
  ScopedEnv m_work{"BRINDLEMOR_WORK_BRANCH", nullptr};
  ScopedEnv m_user{"USER", "tester"};
  ScopedEnv m_username{"USERNAME", nullptr};
};

// Reads the repository's own configuration, so a global key cannot pass for a remembered one.
// Gives an empty string when the key is missing, and otherwise cuts off the line end git prints.
std::string remembered(const Repo& repo) {
  auto [ok, text] = testing::git_try(repo.path(), {"config", "--local", "--get", "brindlemor.workBranch"});
  return ok ? text.substr(0, text.find('\n')) : std::string();
}

TEST(BranchSlug, KeepsOnlyLowerLettersDigitsAndInnerDashes) {
  // Capitals are lowered, other characters dropped and outer dashes trimmed: "--Dev_User--" loses
  // its dashes and the underscore and becomes "devuser". Text with nothing usable gives an empty
  // slug.
  struct {
    const char* text;
    const char* slug;
  } cases[] = {
      {"John.Doe", "johndoe"}, {"--Dev_User--", "devuser"}, {"a-b-9", "a-b-9"}, {"!!!", ""}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(branch_slug(c.text), c.slug) << c.text;
}

TEST(UserWorkBranch, NamesTheLocalUser) {
  Identity none;
  {
    ScopedEnv user("USER", "Jane.Doe");
    EXPECT_EQ(user_work_branch(), "brindlemor-local-janedoe");
  }
  {
    // A blank USER counts as missing, so USERNAME is asked next.
    ScopedEnv user("USER", "  ");
    ScopedEnv username("USERNAME", "Bob");
    EXPECT_EQ(user_work_branch(), "brindlemor-local-bob");
  }
  // Identity has taken USERNAME away as well, so no user is left and the name ends without a
  // suffix.
  ScopedEnv user("USER", nullptr);
  EXPECT_EQ(user_work_branch(), "brindlemor-local");
}

TEST(ReadHostsUser, FindsTheUserOfGithubsOwnBlockOnly) {
  // The "user" key must sit directly under github.com: a deeper one is ignored, and the next
  // unindented key ends the block. Both layers of quotes come off, and an empty value does not end
  // the search, so "later" is found.
  struct {
    const char* name;
    const char* text;
    std::optional<std::string> user;
  } cases[] = {
      {"plain", "github.com:\n    oauth_token: x\n    user: octocat\n", "octocat"},
      {"quoted", "\"github.com\":\r\n  user: \"'Octo.Cat'\"\r\n", "Octo.Cat"},
      {"comments and blanks", "# gh\n\ngithub.com:\n  # note\n  user: me\n", "me"},
      {"other host", "enterprise.example:\n  user: nope\n", std::nullopt},
      {"block left", "github.com:\n  git_protocol: https\nother:\n  user: nope\n", std::nullopt},
      {"nested only", "github.com:\n  users:\n    deep:\n      user: nope\n", std::nullopt},
      {"tab indented", "github.com:\n\tuser: tabbed\n", "tabbed"},
      {"empty user", "github.com:\n  user: ''\n  user: later\n", "later"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_hosts_user(c.text), c.user) << c.name;
}

TEST(GithubLogin, ComesFromHostsFileElseTheGlobalGitKey) {
  {
    // Both sources have a user here, and the hosts file wins.
    Identity from_file("github.com:\n  user: Octo.Cat\n", "global-user");
    EXPECT_EQ(github_login(), "octocat");
  }
  {
    // The nested user does not count, so the hosts file gives nothing and the global git key is
    // used.
    Identity nested("github.com:\n  users:\n    deep:\n      user: nope\n", "Global.User");
    EXPECT_EQ(github_login(), "globaluser");
  }
  {
    // A user of only punctuation is no login, and git is not asked then.
    Identity punctuation("github.com:\n  user: '!!!'\n", "global-user");
    EXPECT_EQ(github_login(), std::nullopt);
  }
  Identity none;
  EXPECT_EQ(github_login(), std::nullopt);
}

TEST(ProjectWorkBranch, TheEnvironmentOverridesEverythingAndLeavesNoTrace) {
  Identity login("github.com:\n  user: octocat\n");
  Repo repo;
  {
    ScopedEnv work("BRINDLEMOR_WORK_BRANCH", "  feature-x  ");
    EXPECT_EQ(project_work_branch(repo.path()), "feature-x");
    EXPECT_EQ(default_work_branch(), "feature-x");
    // The override is neither cached nor stored, so it ends with the variable.
    EXPECT_EQ(work_branch_cache_size_for_testing(), 0u);
    EXPECT_EQ(remembered(repo), "");
  }
  // Blanks alone do not count as an override, so the login is used again.
  ScopedEnv blank("BRINDLEMOR_WORK_BRANCH", "   ");
  EXPECT_EQ(project_work_branch(repo.path()), "brindlemor-octocat");
}

TEST(ProjectWorkBranch, WithoutALoginIsTheLocalNameAndTouchesNoRepository) {
  Identity none;
  Repo repo;
  ScopedEnv user("USER", "Jane.Doe");
  EXPECT_EQ(project_work_branch(repo.path()), "brindlemor-local-janedoe");
  EXPECT_EQ(default_work_branch(), "brindlemor-local-janedoe");
  // A name made from the local user is not written to the repository.
  EXPECT_EQ(remembered(repo), "");
}

TEST(ProjectWorkBranch, ChoosesTheLoginNameAndRemembersIt) {
  Identity login("github.com:\n  user: octocat\n");
  Repo repo;
  LogSince log;
  EXPECT_EQ(project_work_branch(repo.path()), "brindlemor-octocat");
  EXPECT_EQ(default_work_branch(), "brindlemor-octocat");
  EXPECT_EQ(remembered(repo), "brindlemor-octocat");
  EXPECT_NE(log.text().find("work-branch: chose brindlemor-octocat in " + repo.path().string() +
                            " because it is the first computer of this login (remembered: true)"),
            std::string::npos);
  // Cached: a changed key is not read again in this process.
  repo.git({"config", "brindlemor.workBranch", "changed"});
  EXPECT_EQ(project_work_branch(repo.path()), "brindlemor-octocat");
  // With the cache empty the stored key is read again and wins over the login, although "changed"
  // has nothing to do with it.
  clear_work_branch_cache_for_testing();
  EXPECT_EQ(project_work_branch(repo.path()), "changed");
}

TEST(ProjectWorkBranch, KeepsARememberedNameAfterTheLoginChanged) {
  Identity login("github.com:\n  user: newlogin\n");
  Repo repo;
  repo.git({"config", "brindlemor.workBranch", "brindlemor-oldlogin"});
  EXPECT_EQ(project_work_branch(repo.path()), "brindlemor-oldlogin");
}

TEST(ProjectWorkBranch, TakesAnExistingLocalBranchOfTheLogin) {
  Identity login("github.com:\n  user: octocat\n");
  Repo repo;
  repo.git({"branch", "brindlemor-octocat"});
  // Writes the remote-tracking ref directly, as if origin had been fetched. The local branch shows
  // that this computer already uses the name, so no suffix is added.
  repo.git({"update-ref", "refs/remotes/origin/brindlemor-octocat", "HEAD"});
  LogSince log;
  EXPECT_EQ(project_work_branch(repo.path()), "brindlemor-octocat");
  EXPECT_NE(log.text().find("because the local branch already exists"), std::string::npos);
}

TEST(ProjectWorkBranch, SuffixesANameAnotherComputerOwnsOnOrigin) {
  Identity login("github.com:\n  user: octocat\n");
  Repo repo;
  // Here the name exists on origin but not locally, which is taken to mean that another computer
  // owns it.
  repo.git({"update-ref", "refs/remotes/origin/brindlemor-octocat", "HEAD"});
  LogSince log;
  std::string name = project_work_branch(repo.path());
  EXPECT_TRUE(std::regex_match(name, std::regex("brindlemor-octocat-[0-9a-z]{6}"))) << name;
  // The suffix is random, so without the stored key a later run could not arrive at the same name.
  EXPECT_EQ(remembered(repo), name);
  EXPECT_NE(log.text().find("because another computer owns it on origin; assigned a random 6-character suffix "
                            "(remembered: true)"),
            std::string::npos);
}

TEST(ProjectWorkBranch, AFolderOutsideARepositoryStillGetsAName) {
  Identity login("github.com:\n  user: octocat\n");
  TempDir outside;
  LogSince log;
  // The name is chosen as usual, but there is no repository to keep it in, hence "remembered:
  // false" in the log.
  EXPECT_EQ(project_work_branch(outside.path()), "brindlemor-octocat");
  EXPECT_NE(log.text().find("because it is the first computer of this login (remembered: false)"), std::string::npos);
}

TEST(ProjectWorkBranch, TheCacheForgetsGoneFoldersAndStaysWithinItsCap) {
  Identity none;
  TempDir parent;
  for (int i = 0; i < 3; ++i) {
    fs::create_directories(parent / std::to_string(i));
    project_work_branch(parent / std::to_string(i));
  }
  // One of three cached folders disappears. Asking for a new one drops it and adds the new entry,
  // 3 - 1 + 1, so the size is 3 again.
  fs::remove(parent / "1");
  {
    LogSince log;
    fs::create_directories(parent / "new");
    project_work_branch(parent / "new");
    EXPECT_EQ(work_branch_cache_size_for_testing(), 3u);
    EXPECT_NE(log.text().find("forgot the work branch of 1 project folder(s) gone or over the cap"), std::string::npos);
  }
  clear_work_branch_cache_for_testing();
  // One folder more than the cap of 256. All of them still exist, so only the cap can have removed
  // one.
  for (int i = 0; i < 257; ++i) {
    fs::create_directories(parent / fmt::format("cap{}", i));
    project_work_branch(parent / fmt::format("cap{}", i));
  }
  EXPECT_EQ(work_branch_cache_size_for_testing(), 256u);
}

TEST(IsMainBranch, KnowsMainMasterAndTheConfiguredName) {
  // A value of "1" left over from the caller would turn the protection of main off.
  ScopedEnv allow("BRINDLEMOR_ALLOW_MAIN", nullptr);
  ScopedEnv main_branch("MAIN_BRANCH", "  trunk ");
  // The whole name has to match, with the same capitals, after blanks and "refs/heads/" are
  // removed; the configured name adds to main and master and does not replace them.
  struct {
    const char* name;
    bool main;
  } cases[] = {
      {"main", true},       {" refs/heads/master ", true}, {"trunk", true}, {"refs/heads/trunk", true},
      {"Main", false},      {"refs/heads/", false},        {"", false},     {"develop", false},
      {"main-line", false}, {"refs/heads/main2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_main_branch(c.name), c.main) << c.name;

  // Just the exact text "1" lifts the rule; "true" and a "1" with a blank before it leave main
  // protected.
  struct {
    const char* value;
    bool main;
  } allows[] = {{"1", false}, {"true", true}, {" 1", true}};
  for (const auto& a : allows) {
    ScopedEnv value("BRINDLEMOR_ALLOW_MAIN", a.value);
    EXPECT_EQ(is_main_branch("main"), a.main) << a.value;
  }
}

// The candidates are the bare word and the local user's name, here "brindlemor-local-tester". The
// current name is taken out, so a login name, being neither, leaves both.
TEST(EarlierWorkBranchNames, GivesTheBareWordFirstAndNeverTheCurrentName) {
  ScopedEnv user("USER", "tester");
  EXPECT_EQ(earlier_work_branch_names("brindlemor-local-tester"), std::vector<std::string>{"brindlemor"});
  EXPECT_EQ(earlier_work_branch_names("brindlemor-octocat"),
            (std::vector<std::string>{"brindlemor", "brindlemor-local-tester"}));
  EXPECT_EQ(earlier_work_branch_names("brindlemor"), std::vector<std::string>{"brindlemor-local-tester"});
}

}  // namespace
}  // namespace bm::git
