/*
 * Checks how Chrome's user data folder is chosen, how profiles are read from its Local State JSON,
 * and how a requested profile name is validated. The fixture points BRINDLEMOR_CHROME_HOME at an
 * empty temporary folder, so a fixture test starts without a Local State and writes one when its
 * case needs it. read_chrome_profiles gets that folder as an argument, while the formatting,
 * current-profile and validation calls find it through the environment.
 */
#include "browser/chrome_profiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "support/app_log.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::browser {
namespace {

class ChromeProfiles : public ::testing::Test {
 protected:
  // Must be declared before home, whose initialiser takes this path; destruction runs in reverse,
  // so the override ends before the folder does.
  testing::TempDir chrome{"bm-chrome"};
  testing::ScopedEnv home{"BRINDLEMOR_CHROME_HOME", chrome.path().c_str()};
  // The temporary stream closes at the end of the statement, so the text is complete before the
  // next read; a second call replaces the first text.
  void local_state(std::string_view text) { std::ofstream(chrome / "Local State") << text; }
};

TEST_F(ChromeProfiles, UserDataFolderRefusesTestingBuildsAndEmptyOverrides) {
  EXPECT_EQ(chrome_user_data_dir(), chrome.path());
  {
    testing::LogSince log;
    testing::ScopedEnv forbidden("BRINDLEMOR_CHROME_HOME", "/opt/Chrome-for-Testing/profile");
    EXPECT_EQ(chrome_user_data_dir(), testing::test_home() / ".config/google-chrome");
    EXPECT_TRUE(log.has("ignoring BRINDLEMOR_CHROME_HOME override pointing to forbidden testing Chrome path"));
  }
  // A fresh log, so that the refusal logged in the block above does not count here: an empty
  // override falls back to the same default folder, but silently.
  testing::LogSince log;
  testing::ScopedEnv empty("BRINDLEMOR_CHROME_HOME", "");
  EXPECT_EQ(chrome_user_data_dir(), testing::test_home() / ".config/google-chrome");
  EXPECT_FALSE(log.has("ignoring"));
}

TEST(TestingChrome, MarkersAreFoundWithoutRegardToCase) {
  static const struct {
    std::string_view path;
    bool testing;
  } cases[] = {
      {"/usr/bin/ChromeDriver", true},
      {"/usr/bin/google-chrome-stable", false},
      {"/home/u/.cache/chrome-headless-shell/linux/chrome-headless-shell", true},
      {"/Applications/Google Chrome for Testing.app", true},
      {"com.google.Chrome.for.Testing", true},
      {"/usr/lib/chromium/chromium", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_testing_chrome_path(c.path), c.testing) << c.path;
  testing::LogSince log;
  auto refused = refuse_testing_chrome("Chrome executable", "/opt/chromedriver\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Refusing Chrome executable: Brindlemor requires the user's real Google Chrome, never a testing Chrome "
            "build");
  EXPECT_TRUE(log.has("refused Chrome executable matching forbidden testing browser build: /opt/chromedriver"));
  EXPECT_TRUE(refuse_testing_chrome("Chrome executable", "/usr/bin/chromium"));
}

TEST(ProfileFolderNames, OnlyDefaultAndNumberedProfiles) {
  for (std::string_view ok : {"Default", "Profile 1", "Profile 12", "Profile 007"})
    EXPECT_TRUE(is_chrome_profile_folder_name(ok)) << ok;
  // Names are matched as given, without trimming or case folding, so a doubled blank or a trailing
  // newline is enough to fail.
  for (std::string_view bad : {"", "default", "profile 1", "Profile ", "Profile x", "Profile  1", "Guest Profile",
                               "System Profile", "../x", "Profile 1\n"})
    EXPECT_FALSE(is_chrome_profile_folder_name(bad)) << bad;
}

TEST_F(ChromeProfiles, ListsValidProfilesCurrentFirst) {
  // Each entry carries its own edge case: a name with outer blanks and a newline becomes "Work
  // stuff", an empty name falls back to the folder, a user name without "@" gives no account, and
  // a negative time counts as unset. The fraction of 1700000000.7 is cut off.
  local_state(R"({"profile":{"last_used":"Profile 2","info_cache":{
    "Profile 10":{"name":"  Work\nstuff ","user_name":"Someone@Example.COM","active_time":1700000000.7},
    "Default":{"name":"","user_name":"nobody","active_time":0},
    "Profile 2":{"name":"Home","user_name":"","active_time":-5},
    "Guest Profile":{"name":"Guest"},
    "System Profile":{"name":"System"}}}})");
  auto read = read_chrome_profiles(chrome.path());
  EXPECT_EQ(read.last_used, "Profile 2");
  ASSERT_EQ(read.profiles.size(), 3u);
  EXPECT_EQ(read.profiles[0].folder, "Profile 2");
  EXPECT_TRUE(read.profiles[0].current);
  EXPECT_FALSE(read.profiles[0].account);
  EXPECT_FALSE(read.profiles[0].active_time);
  EXPECT_EQ(read.profiles[1].folder, "Default");
  EXPECT_EQ(read.profiles[1].name, "Default");
  EXPECT_FALSE(read.profiles[1].account);
  EXPECT_EQ(read.profiles[2].folder, "Profile 10");
  EXPECT_EQ(read.profiles[2].account, "someone@example.com");
  EXPECT_EQ(read.profiles[2].active_time, 1700000000);

  // The time is printed in local time, so the zone is fixed: 1700000000 is 22:13:20 UTC on
  // 2023-11-14.
  testing::ScopedEnv tz("TZ", "UTC");
  EXPECT_EQ(format_chrome_profiles(),
            "- Home (Profile 2) [current]\n"
            "- Default (Default)\n"
            "- Work stuff (Profile 10) <someone@example.com> last used 2023-11-14 22:13");
}

TEST_F(ChromeProfiles, MissingOrBrokenLocalStateReadsAsDefault) {
  EXPECT_EQ(format_chrome_profiles(), "active: Default (Default)");
  local_state("{not json");
  EXPECT_EQ(read_chrome_profiles(chrome.path()).last_used, "Default");
  EXPECT_TRUE(read_chrome_profiles(chrome.path()).profiles.empty());
  // An empty last_used counts as Default, and the Default entry is then marked current.
  local_state(R"({"profile":{"last_used":"","info_cache":{"Default":{"name":"Me"}}}})");
  auto read = read_chrome_profiles(chrome.path());
  EXPECT_EQ(read.last_used, "Default");
  ASSERT_EQ(read.profiles.size(), 1u);
  EXPECT_TRUE(read.profiles[0].current);
  EXPECT_EQ(current_chrome_profile(), "Default");
}

TEST_F(ChromeProfiles, ValidatesProfileArguments) {
  using R = std::expected<std::optional<std::string>, std::string>;
  EXPECT_EQ(validate_chrome_profile(std::nullopt), R(std::nullopt));
  EXPECT_EQ(validate_chrome_profile("   "), R(std::nullopt));
  // Without a readable Local State every valid name is accepted.
  EXPECT_EQ(validate_chrome_profile(" Profile 3 "), R("Profile 3"));
  // Control characters are refused before any trimming; otherwise this newline would be stripped
  // like the blanks above and the name would pass.
  EXPECT_EQ(validate_chrome_profile("Profile 3\n"),
            R(std::unexpected("refusing Chrome profile containing control characters or NUL")));
  EXPECT_EQ(validate_chrome_profile("profile 1"), R(std::unexpected("invalid Chrome profile folder name: profile 1")));
  // With a readable profile list a well-formed name must also be in it, so the Profile 3 accepted
  // above is now unknown.
  local_state(R"({"profile":{"last_used":"Default","info_cache":{"Default":{"name":"Me"}}}})");
  EXPECT_EQ(validate_chrome_profile(" Profile 3 "), R(std::unexpected("unknown Chrome profile: Profile 3")));
  EXPECT_EQ(validate_chrome_profile("Default"), R("Default"));
}

}  // namespace
}  // namespace bm::browser
