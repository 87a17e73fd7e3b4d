/*
 * Checks the settings that can be changed by name, from the loose words of a request to the files
 * that hold the result. A request is normalized to a listed name and value, compared with the
 * current value, and then stored, refused, or left for the user when an agent asks for more
 * rights. The values live in several files of one data folder, so the tests read those files as
 * well as the replies and the log. Reading the current values goes the other way and fills in
 * defaults for what is missing or not recognized.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include <map>

#include "support.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/app_settings.h"

namespace bm::system {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The order matters: the catalogue is compared with this text, and so are the refusals that list
// the names.
constexpr const char* kNames =
    "appearance, language, alert_sound, alert_voice, mission_effort, approval, mission_grading, celebration, "
    "reply_length, mail_dock_badge, commit_co_author, architecture_map, ontology_wendrel, retention_days, tour";

// Every file in the folder with its content, to show that a refusal changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // The log is left out because refusals and repeated requests write to it. Keys are relative
  // paths, so two snapshots of a folder compare directly.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().filename() != "brindlemor.log")
      out[entry.path().lexically_relative(folder)] = test::read_text(entry.path());
  return out;
}

struct CatalogueFixture : ::testing::Test {
  testing::TempDir data{"bm-catalogue"};
  testing::ScopedEnv custom{"BRINDLEMOR_HOME", data.path().c_str()};
  // An empty search path also fixes the default of ontology_wendrel, which depends on what is
  // installed.
  testing::ScopedEnv path{"PATH", "/nonexistent"};  // no Wendrel server unless a test adds one
  fs::path settings = data / "settings.json";

  // Sends a request the way an agent would; the name in by appears in the log and in a pending
  // permission request.
  std::expected<std::string, std::string> ask(std::string_view name, std::string_view value,
                                              std::string_view by = "agent") {
    return request_setting_change(data.path(), name, value, by);
  }
};

TEST(SettingCatalogue, ListsFifteenSettingsInOrder) {
  auto catalogue = setting_catalogue();
  std::vector<std::string> names;
  for (const auto& info : catalogue) names.push_back(info.name);
  EXPECT_EQ(fmt::format("{}", fmt::join(names, ", ")), kNames);
  // The 41 language values are system and 40 language codes.
  EXPECT_EQ(catalogue[1].values.size(), 41u);
  EXPECT_EQ(catalogue[1].values.front(), "system");
  EXPECT_EQ(catalogue[1].values.back(), "zh-HK");
}

// Names ignore case and outer blanks and take a hyphen for an underscore. Aliases belong to their
// setting: standard means default for mission_effort, while default means standard for
// reply_length.
TEST(NormalizeSetting, AcceptsLooseNamesValuesAndAliases) {
  struct {
    const char* name;
    const char* value;
    const char* canonical_name;
    const char* canonical;
  } cases[] = {
      {" Alert-Sound ", "  SOFT ", "alert_sound", "soft"},
      {"language", "Japanese", "language", "ja"},
      {"language", "日本語", "language", "ja"},
      {"language", "norwegian bokmål", "language", "nb"},
      {"language", "en-au", "language", "en-AU"},
      {"language", "ZH-HANT", "language", "zh-Hant"},
      {"celebration", "yes", "celebration", "full"},
      {"celebration", "None", "celebration", "off"},
      {"reply_length", "verbose", "reply_length", "detailed"},
      {"reply_length", "concise", "reply_length", "short"},
      {"reply_length", "default", "reply_length", "standard"},
      {"mission_effort", "standard", "mission_effort", "default"},
      {"mission-grading", "yes", "mission_grading", "on"},
      {"commit_co_author", "true", "commit_co_author", "on"},
      {"architecture_map", "0", "architecture_map", "off"},
      {"retention_days", "2 weeks", "retention_days", "14"},
      {"retention_days", "3 months", "retention_days", "90"},
      {"retention_days", "never", "retention_days", "off"},
      {"retention_days", "7d", "retention_days", "7"},
      {"retention_days", "1 주", "retention_days", "7"},
      {"retention_days", "2개월", "retention_days", "60"},
      {"tour", "OPEN", "tour", "open"},
  };
  // Spans are turned into days, with a month as 30: 3 months gives 90 and 2개월 gives 60.
  for (const auto& c : cases) {
    auto normalized = normalize_setting(c.name, c.value);
    ASSERT_TRUE(normalized) << c.name << "=" << c.value << ": " << normalized.error();
    EXPECT_EQ(normalized->info.name, c.canonical_name);
    EXPECT_EQ(normalized->value, c.canonical) << c.name << "=" << c.value;
  }
}

TEST(NormalizeSetting, RefusesWithTheNamesOrTheAllowedValues) {
  auto unknown = normalize_setting(" Volume", "3");
  ASSERT_FALSE(unknown);
  // An unknown name is quoted as it was given, blank included, whereas the refused value \" 45 \"
  // below is quoted trimmed.
  EXPECT_EQ(unknown.error(), fmt::format("There is no setting \" Volume\". The settings: {}.", kNames));

  struct {
    const char* name;
    const char* value;
    const char* error;
  } cases[] = {
      {"retention_days", " 45 ", "retention_days takes 7, 14, 30, 60, 90, off, not \"45\"."},
      {"retention_days", "99999999999 days", "retention_days takes 7, 14, 30, 60, 90, off, not \"99999999999 days\"."},
      {"tour", "close", "tour takes open, not \"close\"."},
      {"approval", "Everything", "approval takes ask, tools, all, not \"Everything\"."},
      {"celebration", "on please", "celebration takes full, quiet, off, not \"on please\"."},
  };
  for (const auto& c : cases) {
    auto refused = normalize_setting(c.name, c.value);
    ASSERT_FALSE(refused) << c.value;
    EXPECT_EQ(refused.error(), c.error);
  }
}

// A span is worked out first and then has to be one of the offered ones, so 2 weeks passes as 14
// while 45 and 2 years do not.
TEST(NormalizeRetentionDays, AcceptsOnlyTheOfferedSpans) {
  struct {
    const char* v;
    std::optional<std::string> want;
  } cases[] = {{"0", "off"},
               {"keep", "off"},
               {"default", "14"},
               {"14", "14"},
               {"2 weeks", "14"},
               {"1 month", "30"},
               {"3 months", "90"},
               {"90 days", "90"},
               {"45", std::nullopt},
               {"2 years", std::nullopt},
               {"weeks", std::nullopt},
               {"00", std::nullopt},
               {"4294967296", std::nullopt},
               {"858993460 w", std::nullopt}};
  // 4294967296 is 2^32 and would wrap to 0, which means off, in 32 bits; 858993460 weeks is
  // 6012954220 days, also too large. \"00\" is refused although \"0\" means off.
  for (const auto& c : cases) EXPECT_EQ(normalize_retention_days(c.v), c.want) << c.v;
}

// The answer depends on the direction: ask to tools widens, all to ask does not. An unknown
// current value such as weird gets no credit, so going from it to tools counts as widening.
TEST(WidensAgentPermissions, OnlyRaisingApprovalOrGradingWidens) {
  struct {
    const char* name;
    const char* current;
    const char* value;
    bool widens;
  } cases[] = {
      {"approval", "ask", "tools", true},      {"approval", "tools", "all", true},
      {"approval", "all", "ask", false},       {"approval", "tools", "tools", false},
      {"approval", "weird", "tools", true},    {"mission_grading", "off", "on", true},
      {"mission_grading", "on", "off", false}, {"appearance", "light", "dark", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(widens_agent_permissions(c.name, c.current, c.value), c.widens)
        << c.name << " " << c.current << "->" << c.value;
}

TEST_F(CatalogueFixture, LooseRequestChangesTheSettingOnceThenSaysAlreadySo) {
  auto reply = ask("Alert-Sound", "  SOFT ");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "alert_sound changed from loud to soft; it shows at once");
  EXPECT_EQ(load_settings(data.path()).alert_sound, "soft");
  EXPECT_THAT(test::app_log(), HasSubstr(" settings: alert_sound changed by agent: loud -> soft\n"));

  // Taken after the first change, so the comparison below shows that a repeated request writes
  // nothing but its log line.
  auto before = snapshot(data.path());
  auto again = ask("alert_sound", "soft", "helper");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "alert_sound is soft already");
  EXPECT_THAT(test::app_log(), HasSubstr(" settings: helper asked for alert_sound=soft: already so\n"));
  EXPECT_EQ(snapshot(data.path()), before);
}

TEST_F(CatalogueFixture, LanguageByNameAndBackToSystem) {
  auto reply = ask("language", "Japanese");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "language changed from system to ja; it shows when the app is opened again");
  EXPECT_EQ(load_settings(data.path()).language, "ja");
  EXPECT_THAT(test::app_log(), HasSubstr(" settings: language choice saved: ja\n"));
  ASSERT_TRUE(ask("language", "system"));
  // Going back to the default removes the key instead of storing system, which leaves an empty
  // object.
  EXPECT_EQ(test::read_text(settings), "{}");
}

TEST_F(CatalogueFixture, RetentionIsStoredOnlyAwayFromItsDefault) {
  ASSERT_TRUE(ask("retention_days", "off"));
  // Off is stored as 0, because an absent value already means the default of 14 days.
  EXPECT_EQ(load_settings(data.path()).retention_days, 0u);
  EXPECT_THAT(test::app_log(), HasSubstr(" settings: retention_days saved: off\n"));
  auto reply = ask("retention_days", "2 weeks");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "retention_days changed from off to 14; it applies from the next daily sweep");
  // 14 is the default, so choosing it clears the stored value.
  EXPECT_EQ(load_settings(data.path()).retention_days, std::nullopt);
  ASSERT_TRUE(ask("retention_days", "60"));
  EXPECT_EQ(load_settings(data.path()).retention_days, 60u);
}

// What is stored depends on each switch's default: commit_co_author is on by default and keeps
// just false, ontology_wendrel is off here and keeps true.
TEST_F(CatalogueFixture, SwitchesStoreOnlyTheirNonDefaultForm) {
  ASSERT_TRUE(ask("commit_co_author", "off"));
  EXPECT_EQ(load_settings(data.path()).commit_co_author, false);
  EXPECT_THAT(test::app_log(), HasSubstr(" settings: commit_co_author saved: off\n"));
  ASSERT_TRUE(ask("commit_co_author", "true"));
  EXPECT_EQ(load_settings(data.path()).commit_co_author, std::nullopt);

  ASSERT_TRUE(ask("ontology_wendrel", "on"));
  EXPECT_EQ(load_settings(data.path()).ontology_wendrel, true);
  ASSERT_TRUE(ask("celebration", "quiet"));
  auto reply = ask("celebration", "yes");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "celebration changed from quiet to full; it applies from the next merge");
  // Celebration has its own store, and there too the default full is written by dropping the key.
  EXPECT_EQ(test::read_text(data / "tailoring.json"), "{}");
}

TEST_F(CatalogueFixture, AgentsMayLowerButNotRaiseAgentPermissions) {
  // The line break is part of the test: the value has to be read as ask, and the file must keep
  // the break after the refusal.
  test::write_text(data / "approval", "ask\n");
  auto before = snapshot(data.path());
  auto refused = ask("approval", "all", "claude-3");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Not changed: letting agents do more is the user's choice. The permissions screen is open for them to pick "
            "all there.");
  EXPECT_EQ(test::read_text(data / "approval"), "ask\n");
  // The refused wish is saved with its asker, which is what lets the app open the permissions
  // screen for the user.
  EXPECT_EQ(load_settings(data.path()).pending_permission, (PendingPermission{"approval", "all", "claude-3"}));
  EXPECT_THAT(test::app_log(), HasSubstr(" settings: claude-3 asked for approval ask -> all: not changed by an "
                                         "agent; permissions screen opened for the user\n"));
  auto after = snapshot(data.path());
  // The pending request lives in settings.json, so that file is taken out before the rest is
  // compared.
  after.erase("settings.json");
  EXPECT_EQ(after, before) << "only the pending request was written";

  // Lowering needs no consent from the user, so from here the same kind of request goes straight
  // to the file.
  test::write_text(data / "approval", "all");
  auto lowered = ask("approval", "ask", "king");
  ASSERT_TRUE(lowered);
  EXPECT_EQ(*lowered, "approval changed from all to ask; it applies from the next session");
  EXPECT_EQ(test::read_text(data / "approval"), "ask");

  // The pending request holds the normalized value: yes is kept as on. It also takes the place of
  // the earlier request for approval.
  ASSERT_FALSE(ask("mission_grading", "yes"));
  EXPECT_EQ(load_settings(data.path()).pending_permission, (PendingPermission{"mission_grading", "on", "agent"}));
  EXPECT_FALSE(fs::exists(data / "grade-missions"));
  test::write_text(data / "grade-missions", "on");
  ASSERT_TRUE(ask("mission_grading", "no"));
  // Turning grading off writes off into the file rather than removing it.
  EXPECT_EQ(test::read_text(data / "grade-missions"), "off");
}

TEST_F(CatalogueFixture, TourIsAlwaysOpened) {
  // The second pass finds the tour already open and still gets the same reply, not the \"already\"
  // answer other settings give.
  for (int i = 0; i < 2; ++i) {
    auto reply = ask("tour", "open");
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "the tour is open on its first step");
  }
  EXPECT_TRUE(load_settings(data.path()).tour_open);
  EXPECT_THAT(test::app_log(), HasSubstr(" settings: agent asked for the tour: open\n"));
}

TEST_F(CatalogueFixture, BadRequestsAreRefusedLoggedAndChangeNothing) {
  // The spacing is deliberate: snapshots compare text, so even rewriting the same settings in
  // another layout would show as a change.
  test::write_text(settings, "{\n  \"alertSound\": \"soft\"\n}");
  test::write_text(data / "mission-effort", "high");
  auto before = snapshot(data.path());
  struct {
    const char* name;
    const char* value;
    std::string error;
  } cases[] = {
      {"volume", "11", fmt::format("There is no setting \"volume\". The settings: {}.", kNames)},
      {"retention_days", "45", "retention_days takes 7, 14, 30, 60, 90, off, not \"45\"."},
      {"tour", "shut", "tour takes open, not \"shut\"."},
  };
  for (const auto& c : cases) {
    auto refused = ask(c.name, c.value, "bot");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
    EXPECT_THAT(test::app_log(),
                HasSubstr(fmt::format(" settings: bot asked for {}={}: refused, {}\n", c.name, c.value, c.error)));
  }
  // Compared after all three refusals, so none of them may leave a trace outside the log.
  EXPECT_EQ(snapshot(data.path()), before);
}

TEST_F(CatalogueFixture, UnwritableStoreGivesTheFileSystemsText) {
  // A folder in the place of the value's file makes the store fail whatever rights the test runs
  // with.
  fs::create_directory(data / "mission-effort");
  auto failed = ask("mission_effort", "high");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (data / "mission-effort").string() + " is not a regular file");
  EXPECT_FALSE(apply_setting(data.path(), "volume", "1"));
  // Applying a setting directly names the unknown setting but leaves out the list that a request
  // gets.
  EXPECT_EQ(apply_setting(data.path(), "volume", "1").error(), "There is no setting \"volume\".");
}

TEST_F(CatalogueFixture, CurrentValuesFillDefaultsAndIgnoreUnknownValues) {
  // The data folder is still empty, so every value here is a default.
  auto defaults = tailoring_values(data.path());
  std::map<std::string, std::string> want{
      {"appearance", "system"},      {"language", "system"},     {"alert_sound", "loud"},    {"alert_voice", "arms"},
      {"mission_effort", "default"}, {"approval", "ask"},        {"mission_grading", "off"}, {"celebration", "full"},
      {"reply_length", "standard"},  {"mail_dock_badge", "off"}, {"commit_co_author", "on"}, {"architecture_map", "on"},
      {"ontology_wendrel", "off"},   {"retention_days", "14"},   {"tour", "not seen yet"}};
  EXPECT_EQ(defaults, want);

  // Stored values get no loose matching: zh-hk would be accepted in a request, but in the file it
  // is not the listed zh-HK, so it falls back to system, as purple does.
  test::write_text(settings, R"({"appearance": "purple", "language": "zh-hk", "alertVoice": "bow",
      "commitCoAuthor": false, "architectureMap": true, "retentionDays": 0, "toured": true})");
  // Outer blanks and the line break are trimmed before the value is compared.
  test::write_text(data / "mission-effort", "  xhigh\n");
  // An empty file counts as no choice and gives ask.
  test::write_text(data / "approval", "");
  // The stored switch has to be written in lower case, so ON does not turn grading on.
  test::write_text(data / "grade-missions", "ON");
  test::write_text(data / "tailoring.json", R"({"celebration": "quiet", "mail_dock_badge": "on"})");
  auto values = tailoring_values(data.path());
  EXPECT_EQ(values["appearance"], "system");
  EXPECT_EQ(values["language"], "system");
  EXPECT_EQ(values["alert_voice"], "bow");
  EXPECT_EQ(values["mission_effort"], "xhigh");
  EXPECT_EQ(values["approval"], "ask");
  EXPECT_EQ(values["mission_grading"], "off");
  EXPECT_EQ(values["celebration"], "quiet");
  EXPECT_EQ(values["mail_dock_badge"], "on");
  EXPECT_EQ(values["commit_co_author"], "off");
  EXPECT_EQ(values["architecture_map"], "on");
  EXPECT_EQ(values["retention_days"], "off");
  EXPECT_EQ(values["tour"], "seen");
}

TEST_F(CatalogueFixture, TourAndWendrelFollowTheirOtherSources) {
  // The tour counts as seen from this file even when the settings say nothing about it.
  test::write_text(data / "onboarding.json", R"({"toured": true})");
  EXPECT_EQ(tailoring_values(data.path())["tour"], "seen");
  // An open tour outranks one already seen: onboarding.json is still there.
  test::write_text(settings, R"({"tourOpen": true})");
  EXPECT_EQ(tailoring_values(data.path())["tour"], "open now");

  // Its presence on PATH as an executable file is what counts; the script does nothing.
  testing::TempDir bin("bm-bin");
  test::write_text(bin / "brackenloom-mcp", "#!/bin/sh\n");
  ::chmod((bin / "brackenloom-mcp").c_str(), 0755);
  // A folder that does not exist comes first, so the search has to go on past it.
  testing::ScopedEnv path("PATH", ("/nonexistent:" + bin.path().string()).c_str());
  EXPECT_EQ(tailoring_values(data.path())["ontology_wendrel"], "on");
  // The server is still on PATH, so off shows that a saved choice wins over what was found there.
  test::write_text(settings, R"({"ontologyWendrel": false})");
  EXPECT_EQ(tailoring_values(data.path())["ontology_wendrel"], "off");
}

}  // namespace
}  // namespace bm::system
