/*
 * Runs the settings record through real files in a fresh temporary folder for each test. Raw text
 * goes in through the fixture and comes back as a record, which is then compared field by field or
 * through its serialised text. The cases show that a bad file is read as the defaults instead of
 * raising an error, while a failed save hands back a message. Saving and loading must agree, so
 * the main save test also loads its own output again.
 */
#include "system/app_settings.h"

#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include "support.h"
#include "support/temp_dir.h"

namespace bm::system {
namespace {
namespace fs = std::filesystem;

struct SettingsFixture : ::testing::Test {
  // Declared before the path below because members are initialised in order and that path is built
  // from this folder.
  testing::TempDir data{"bm-settings"};
  fs::path file = data / "settings.json";
  SettingsFile load(const std::string& text) {
    test::write_text(file, text);
    return load_settings(data.path());
  }
  // The serialised text stands in for comparing fields: a single optional value or unknown key
  // that got through would make it longer than an empty object.
  bool is_default(const SettingsFile& s) { return settings_to_text(s) == "{}"; }
};

TEST_F(SettingsFixture, MissingFileGivesDefaults) {
  SettingsFile s = load_settings(data.path());
  EXPECT_TRUE(is_default(s));
  EXPECT_FALSE(s.toured);
  EXPECT_EQ(saved_ui_language(data.path()), std::nullopt);
}

TEST_F(SettingsFixture, ReadsEveryTypedKey) {
  // The pending permission lists its keys out of order with an extra one, so it has to be matched
  // by name and the extra ignored. The null map reads as unset, not as false.
  SettingsFile s = load(R"( {"appearance": "dark", "language": "ja", "alertSound": "soft", "alertVoice": "bow",
    "commitCoAuthor": false, "architectureMap": null, "ontologyWendrel": true, "retentionDays": 30,
    "toured": true, "tourOpen": false, "pendingPermission": {"by": "agent", "setting": "approval", "value": "all", "x": 1}}
    )");
  EXPECT_EQ(s.appearance, "dark");
  EXPECT_EQ(s.language, "ja");
  EXPECT_EQ(s.alert_sound, "soft");
  EXPECT_EQ(s.alert_voice, "bow");
  EXPECT_EQ(s.commit_co_author, false);
  EXPECT_EQ(s.architecture_map, std::nullopt);
  EXPECT_EQ(s.ontology_wendrel, true);
  EXPECT_EQ(s.retention_days, 30u);
  EXPECT_TRUE(s.toured);
  EXPECT_FALSE(s.tour_open);
  EXPECT_EQ(s.pending_permission, (PendingPermission{"approval", "all", "agent"}));
  EXPECT_EQ(saved_ui_language(data.path()), "ja");
}

TEST_F(SettingsFixture, MalformedFilesReadAsDefaults) {
  // One bad value costs the whole record, not just its own key. The retention limit is 32 bits, so
  // 4294967296 is one too many, and 3e1 is refused although it equals 30 because it is not written
  // as an integer. A known key given twice is refused at the top level and inside the pending
  // permission.
  const char* cases[] = {
      R"({"toured": null})",
      R"({"retentionDays": -1})",
      R"({"retentionDays": 4294967296})",
      R"({"retentionDays": 30.5})",
      R"({"retentionDays": 3e1})",
      R"({"language": "ja", "language": "ko"})",
      R"({"pendingPermission": {"setting": "approval", "value": "all"}})",
      R"({"pendingPermission": {"setting": "a", "value": "b", "by": "c", "by": "d"}})",
      R"({"pendingPermission": ["approval", "all"]})",
      R"({"appearance": "dark"} x)",
      R"({"appearance": 1})",
      R"(["appearance"])",
      "{\"appearance\": \"\xff\"}",
      "",
  };
  for (const char* text : cases) EXPECT_TRUE(is_default(load(text))) << text;
}

TEST_F(SettingsFixture, AcceptsEdgeValues) {
  // Zero is a real value here and must stay distinct from an unset one.
  EXPECT_EQ(load(R"({"retentionDays": 0})").retention_days, 0u);
  EXPECT_EQ(load(R"({"retentionDays": 4294967295})").retention_days, 4294967295u);
  EXPECT_EQ(load(R"({"appearance": null})").appearance, std::nullopt);
  EXPECT_EQ(load("{\"alertSound\": \"off\"}\r\n\t ").alert_sound, "off");
  // The array form goes by position: setting, value, by. All three are needed, as the two-element
  // array among the malformed cases shows.
  EXPECT_EQ(load(R"({"pendingPermission": ["mission_grading", "on", "king"]})").pending_permission,
            (PendingPermission{"mission_grading", "on", "king"}));
  // An unknown key given twice is no error.
  EXPECT_EQ(load(R"({"extra": 1, "extra": 2})").other, Json::parse(R"({"extra": 2})"));
}

TEST_F(SettingsFixture, SavesTypedKeysInOrderThenOtherKeysUnchanged) {
  SettingsFile s = load(R"({"future": [1, {"deep": true}], "alertSound": "soft", "toured": false, "tourOpen": true,
    "pendingPermission": ["approval", "tools", "agent"], "retentionDays": 0, "commitCoAuthor": true, "z": {}})");
  ASSERT_TRUE(save_settings(data.path(), s));
  // The typed keys come out in a fixed order whatever the input order was. A false "toured" is
  // left out, but a retention of 0 is written because it was set. Unknown keys follow, in the
  // order they were read.
  EXPECT_EQ(test::read_text(file), R"({
  "alertSound": "soft",
  "commitCoAuthor": true,
  "retentionDays": 0,
  "tourOpen": true,
  "pendingPermission": {
    "setting": "approval",
    "value": "tools",
    "by": "agent"
  },
  "future": [
    1,
    {
      "deep": true
    }
  ],
  "z": {}
})");
  EXPECT_EQ(test::mode_of(file), 0600u);
  // And it reads back to the same record.
  EXPECT_EQ(settings_to_text(load_settings(data.path())), test::read_text(file));
}

TEST_F(SettingsFixture, DefaultRecordIsSavedAsEmptyObject) {
  ASSERT_TRUE(save_settings(data.path(), SettingsFile{}));
  EXPECT_EQ(test::read_text(file), "{}");
}

TEST_F(SettingsFixture, FailedSaveGivesTheFileSystemsTextAndChangesNothing) {
  // A folder under the settings file's name makes the save fail, and the file inside it shows that
  // nothing was cleared away to make room.
  fs::create_directory(file);
  test::write_text(file / "inside", "kept");
  SettingsFile s;
  s.appearance = "light";
  auto refused = save_settings(data.path(), s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), file.string() + " is not a regular file");
  EXPECT_EQ(test::read_text(file / "inside"), "kept");
}

TEST_F(SettingsFixture, SavedLanguageMustBeACodeInItsOwnCase) {
  // Every one of these strings can be saved; the filter sits in the reader. "system" and "JA" are
  // stored as they are, yet yield no language.
  struct {
    const char* language;
    std::optional<std::string> want;
  } cases[] = {{"ja", "ja"},         {"zh-HK", "zh-HK"},         {"system", std::nullopt},
               {"JA", std::nullopt}, {"Japanese", std::nullopt}, {"xx", std::nullopt}};
  for (const auto& c : cases) {
    SettingsFile s;
    s.language = c.language;
    ASSERT_TRUE(save_settings(data.path(), s));
    EXPECT_EQ(saved_ui_language(data.path()), c.want) << c.language;
  }
}

}  // namespace
}  // namespace bm::system
