/*
 * Drives the settings view against a temporary data folder: some tests plant files and read them
 * through app_settings_view, others change a setting through app_setting_set_user and check the
 * view, the file text and the log. Values come from settings.json, tailoring.json and one-word
 * files such as approval, and the view joins them under one set of names. A pending permission
 * request lives in settings.json beside the values, so a change may have to clear it too. Each
 * test gets its own fixture, while changes within a test build on one another.
 */
#include "system/settings_view.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "support.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/json_writer.h"

namespace bm::system {
namespace {
namespace fs = std::filesystem;

struct SettingsViewTest : ::testing::Test {
  // Declared before settings, which is built from it; members are initialised in declaration
  // order.
  testing::TempDir data{"bm-settings-view"};
  testing::ScopedEnv path{"PATH", "/nonexistent"};  // no ontology memory server
  fs::path settings = data / "settings.json";

  std::string read(std::string_view file) { return test::read_text(data / file); }
  bool exists(std::string_view file) { return fs::exists(data / file); }
  // Loads and saves the whole file, so settings stored earlier in the test survive. A failed
  // ASSERT here leaves just this helper, not the calling test.
  void ask_pending(std::string_view setting) {
    SettingsFile s = load_settings(data.path());
    s.pending_permission = PendingPermission{std::string(setting), "all", "claude-1"};
    ASSERT_TRUE(save_settings(data.path(), s));
  }
};

TEST_F(SettingsViewTest, AnEmptyDataFolderShowsEveryDefaultAndNoRequest) {
  Json view = to_json(app_settings_view(data.path()));
  // The whole text is compared, so adding, renaming or reordering a setting means updating this
  // string. Keys are in alphabetical order, and a missing request is written as null rather than
  // left out.
  EXPECT_EQ(json_text(view),
            R"({"values":{"alert_sound":"loud","alert_voice":"arms","appearance":"system","approval":"ask",)"
            R"("architecture_map":"on","celebration":"full","commit_co_author":"on","language":"system",)"
            R"("mail_dock_badge":"off","mission_effort":"default","mission_grading":"off","ontology_wendrel":"off",)"
            R"("reply_length":"standard","retention_days":"14","tour":"not seen yet"},"pendingPermission":null})");
  // Reading the view must not write the defaults to disk.
  EXPECT_FALSE(exists("settings.json"));
}

TEST_F(SettingsViewTest, StoredValuesAreReadFromEachFileAndBadOnesFallBack) {
  // "Dark" with a capital is refused when it comes from the file and falls back to system,
  // although the setter accepts " Dark " from a user and stores it as dark.
  test::write_text(settings, R"({"appearance": "Dark", "language": "de", "retentionDays": 30,
      "pendingPermission": {"setting": "approval", "value": "all", "by": "codex-2"}})");
  test::write_text(data / "grade-missions", "on\n");
  test::write_text(data / "approval", "everything");
  // A file holding just white space counts as unset, so the default shows.
  test::write_text(data / "mission-effort", "  \n");
  test::write_text(data / "tailoring.json", R"({"reply_length": "short"})");
  AppSettingsView view = app_settings_view(data.path());
  EXPECT_EQ(view.values["appearance"], "system");
  EXPECT_EQ(view.values["language"], "de");
  EXPECT_EQ(view.values["retention_days"], "30");
  EXPECT_EQ(view.values["mission_grading"], "on");
  EXPECT_EQ(view.values["approval"], "ask");
  EXPECT_EQ(view.values["mission_effort"], "default");
  EXPECT_EQ(view.values["reply_length"], "short");
  EXPECT_EQ(view.pending_permission, (PendingPermission{"approval", "all", "codex-2"}));

  // In the file "yes" does not count as on; the setter is what turns a user's "yes" into the
  // stored "on".
  test::write_text(data / "grade-missions", "yes");
  EXPECT_EQ(app_settings_view(data.path()).values["mission_grading"], "off");
  // A file that is not JSON at all gives the defaults and no request.
  test::write_text(settings, "{not json");
  EXPECT_EQ(app_settings_view(data.path()).values["language"], "system");
  EXPECT_EQ(app_settings_view(data.path()).pending_permission, std::nullopt);
}

TEST_F(SettingsViewTest, WordFilesAreTrimmedAndBlankOrMissingOnesAreUnset) {
  EXPECT_EQ(read_word_file(data.path(), "approval"), std::nullopt);
  test::write_text(data / "approval", " \t\n");
  EXPECT_EQ(read_word_file(data.path(), "approval"), std::nullopt);
  test::write_text(data / "approval", "\ttools \n");
  EXPECT_EQ(read_word_file(data.path(), "approval"), "tools");
  // Bytes 0xff and 0xfe never occur in valid UTF-8. The length is given because the text is raw
  // bytes.
  test::write_text(data / "approval", std::string("\xff\xfe", 2));
  EXPECT_EQ(read_word_file(data.path(), "approval"), std::nullopt);
  // A folder under the file's name reads as unset instead of raising an error.
  fs::create_directory(data / "grade-missions");
  EXPECT_EQ(read_word_file(data.path(), "grade-missions"), std::nullopt);
}

TEST_F(SettingsViewTest, AUserChangeLandsInItsOwnFileAndComesBackInTheView) {
  // One change: name and value as the user types them, canonical as the key in the view, shown as
  // the value there, and file as the place where it must land.
  struct Case {
    const char* name;
    const char* value;
    const char* canonical;
    const char* shown;
    const char* file;
    const char* stored;  // a part of the file's text
  };
  // Spelling is normalised before storing: "mission-effort" with "HIGH" becomes mission_effort
  // with high, "30 days" becomes the number 30, and "Japanese" becomes the code ja.
  const Case cases[] = {
      {"Appearance", " Dark ", "appearance", "dark", "settings.json", R"("appearance": "dark")"},
      {"mission-effort", "HIGH", "mission_effort", "high", "mission-effort", "high"},
      // The user may widen agent permissions; an agent could not.
      {"approval", "all", "approval", "all", "approval", "all"},
      {"mission_grading", "yes", "mission_grading", "on", "grade-missions", "on"},
      {"celebration", "quiet", "celebration", "quiet", "tailoring.json", R"("celebration": "quiet")"},
      {"retention_days", "30 days", "retention_days", "30", "settings.json", R"("retentionDays": 30)"},
      {"language", "Japanese", "language", "ja", "settings.json", R"("language": "ja")"},
      {"commit_co_author", "off", "commit_co_author", "off", "settings.json", R"("commitCoAuthor": false)"},
      {"tour", "open", "tour", "open now", "settings.json", R"("tourOpen": true)"},
  };
  // The rows share one data folder, so later rows write into a settings.json that already holds
  // earlier values.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogSince log;
    auto view = app_setting_set_user(data.path(), c.name, c.value);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->values[c.canonical], c.shown);
    // The returned view must equal one read afresh from disk, so it cannot show a value that was
    // not stored.
    EXPECT_EQ(app_settings_view(data.path()), *view);
    // A substring is enough and needed, since settings.json gathers keys from several rows.
    EXPECT_NE(read(c.file).find(c.stored), std::string::npos) << read(c.file);
    // For tour the log has the word open while the view shows "open now". The std::string makes
    // this a comparison of text, not of two pointers.
    EXPECT_TRUE(log.has(fmt::format("settings: {} set by user to {}", c.canonical,
                                    c.canonical == std::string("tour") ? "open" : c.shown)))
        << log.text();
  }
  // Back to a default: the one-word file and the tailoring key disappear or hold the default.
  ASSERT_TRUE(app_setting_set_user(data.path(), "appearance", "system"));
  // A default is stored by leaving its key out, not by writing "system".
  EXPECT_EQ(read("settings.json").find("appearance"), std::string::npos);
  ASSERT_TRUE(app_setting_set_user(data.path(), "celebration", "full"));
  EXPECT_EQ(read("tailoring.json").find("celebration"), std::string::npos);
}

TEST_F(SettingsViewTest, RefusedChangesGiveTheirSentenceAndTouchNothing) {
  testing::LogSince log;
  auto unknown = app_setting_set_user(data.path(), "volume", "11");
  ASSERT_FALSE(unknown);
  // Just the start is checked, so settings added further along the list do not break this test.
  EXPECT_TRUE(unknown.error().starts_with("There is no setting \"volume\". The settings: appearance, language,"))
      << unknown.error();
  auto bad = app_setting_set_user(data.path(), "alert_sound", "deafening");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "alert_sound takes off, soft, medium, loud, not \"deafening\".");
  // The special names match only as written.
  EXPECT_FALSE(app_setting_set_user(data.path(), "Tour_Closed", ""));
  // Three refusals have passed by now and settings.json still does not exist.
  EXPECT_FALSE(fs::exists(settings));
  EXPECT_FALSE(log.has("set by user"));

  // A store that cannot be written passes its error up, and nothing is logged.
  fs::create_directory(data / "mission-effort");
  auto unwritable = app_setting_set_user(data.path(), "mission_effort", "low");
  ASSERT_FALSE(unwritable);
  EXPECT_NE(unwritable.error().find("mission-effort"), std::string::npos) << unwritable.error();
  EXPECT_FALSE(log.has("set by user"));
}

TEST_F(SettingsViewTest, AChangeSettlesOnlyTheRequestForItsOwnSetting) {
  ask_pending("approval");
  // Changing appearance must leave the request about approval waiting.
  auto other = app_setting_set_user(data.path(), "appearance", "light");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->pending_permission, (PendingPermission{"approval", "all", "claude-1"}));
  EXPECT_EQ(to_json(*other)["pendingPermission"]["by"], "claude-1");

  // The request asked for "all" and the user picks "tools": another value for the same setting
  // settles it as well.
  auto settled = app_setting_set_user(data.path(), "approval", "tools");
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->pending_permission, std::nullopt);
  EXPECT_EQ(read("approval"), "tools");
  // In the file a settled request is an absent key, unlike the null in the view's JSON.
  EXPECT_EQ(read("settings.json").find("pendingPermission"), std::string::npos);
  // Settling rewrites settings.json and has to keep the appearance stored before.
  EXPECT_EQ(load_settings(data.path()).appearance, "light");

  ask_pending("mission_grading");
  // Dismissing clears the request without granting it, so the value is ignored and no
  // grade-missions file appears.
  auto dismissed = app_setting_set_user(data.path(), "dismiss_permission", "ignored");
  ASSERT_TRUE(dismissed);
  EXPECT_EQ(dismissed->pending_permission, std::nullopt);
  EXPECT_FALSE(exists("grade-missions"));
}

TEST_F(SettingsViewTest, ClosingTheTourRecordsItSeenEvenWithoutASettingsFile) {
  auto closed = app_setting_set_user(data.path(), "tour_closed", "");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->values["tour"], "seen");
  // The exact text shows that a closed tour is recorded by toured alone, with no tourOpen key set
  // to false.
  EXPECT_EQ(read("settings.json"), "{\n  \"toured\": true\n}");

  ASSERT_TRUE(app_setting_set_user(data.path(), "tour", "open"));
  // An open tour shows as "open now" even though it was closed once before.
  EXPECT_EQ(app_settings_view(data.path()).values["tour"], "open now");
  ASSERT_TRUE(app_setting_set_user(data.path(), "tour_closed", ""));
  SettingsFile s = load_settings(data.path());
  EXPECT_TRUE(s.toured);
  EXPECT_FALSE(s.tour_open);

  // With a folder where settings.json belongs, closing the tour must report failure.
  fs::remove(settings);
  fs::create_directory(settings);
  EXPECT_FALSE(app_setting_set_user(data.path(), "tour_closed", ""));
}

}  // namespace
}  // namespace bm::system
