/*
 * Checks how the interface language is chosen. normalize_language maps any locale or tag onto a
 * row of a fixed table, locale_from_environment and configured_language read the environment, and
 * resolve_language puts a language saved in settings.json ahead of both. The environment tests
 * share a fixture that clears the variables first, so the machine's own locale cannot change the
 * result. is_self_name is tested apart from these.
 */
#include "system/language.h"

#include <gtest/gtest.h>
#include <optional>

#include "support.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::system {
namespace {
namespace fs = std::filesystem;

// A script outranks a region: zh-Hans-HK gives zh-Hans although zh_MO gives zh-HK. Without a
// script the region picks the variant, so zh_TW becomes zh-Hant and en_NZ becomes en-AU. Old codes
// such as iw and in are mapped to he and id, letter case and the encoding suffix are ignored, and
// what the table lacks, the empty text included, falls back to en.
TEST(NormalizeLanguage, MapsLocalesAndTagsOntoTheTable) {
  struct {
    const char* in;
    const char* code;
  } cases[] = {
      {"de_DE.UTF-8", "de"},
      {"C", "en"},
      {"POSIX", "en"},
      {"zh_TW", "zh-Hant"},
      {"zh_CN", "zh-Hans"},
      {"zh-Hant-HK", "zh-HK"},
      {"zh-Hans-HK", "zh-Hans"},
      {"zh_MO", "zh-HK"},
      {"zh", "zh-Hans"},
      {"zh-Hant", "zh-Hant"},
      {"zh-Hant-CN", "zh-Hant"},
      {"zh-419", "zh-Hans"},
      {"cmn-Hant-TW", "zh-Hant"},
      {"zh-Latn-TW", "zh-Hans"},
      {"yue", "zh-HK"},
      {"yue-Hans", "zh-Hans"},
      {"en_NZ", "en-AU"},
      {"en_AU", "en-AU"},
      {"en_IN", "en-GB"},
      {"en_US", "en"},
      {"en-001", "en-GB"},
      {"en", "en"},
      {"en_PH", "en"},
      {"es_MX", "es-419"},
      {"es-419", "es-419"},
      {"es_ES", "es"},
      {"es", "es"},
      {"pt", "pt-BR"},
      {"pt_BR", "pt-BR"},
      {"pt_AO", "pt-PT"},
      {"pt-PT", "pt-PT"},
      {"fr_CA", "fr-CA"},
      {"fr_BE", "fr"},
      {"no_NO", "nb"},
      {"nn", "nb"},
      {"iw_IL", "he"},
      {"in", "id"},
      {"fil", "en"},
      {"xx", "en"},
      {"", "en"},
      {"KO", "ko"},
      {"ko_KR.UTF-8@euro", "ko"},
      {"__", "en"},
      {"sr@latin", "en"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_language(c.in).code, c.code) << c.in;
}

TEST(NormalizeLanguage, GivesTheWholeRow) {
  LanguageInfo row = normalize_language("ja_JP");
  EXPECT_EQ(row.english_name, "Japanese");
  EXPECT_EQ(row.native_name, "日本語");
}

// Runs each test with these variables unset. A test then sets its own in an inner block, and those
// objects end before the fixture's, so one block does not leak into the next.
struct LocaleEnv : ::testing::Test {
  testing::ScopedEnv language{"LANGUAGE", nullptr};
  testing::ScopedEnv all{"LC_ALL", nullptr};
  testing::ScopedEnv messages{"LC_MESSAGES", nullptr};
  testing::ScopedEnv lang{"LANG", nullptr};
  testing::ScopedEnv first{"BRINDLEMOR_LANGUAGE", nullptr};
  testing::ScopedEnv second{"BRINDLEMOR_LANG", nullptr};
};

TEST_F(LocaleEnv, SystemLocaleTakesTheFirstPreferredEntry) {
  EXPECT_EQ(locale_from_environment(), std::nullopt);
  {
    testing::ScopedEnv lang("LANG", "de_DE.UTF-8");
    // The encoding is cut off and the underscore becomes a hyphen.
    EXPECT_EQ(locale_from_environment(), "de-DE");
    EXPECT_EQ(normalize_language(*locale_from_environment()).code, "de");
  }
  {
    // A variable that is set but empty is passed over, so LANG decides here.
    testing::ScopedEnv empty_all("LC_ALL", "");
    testing::ScopedEnv lang("LANG", "POSIX");
    EXPECT_EQ(locale_from_environment(), "POSIX");
  }
  {
    // LANGUAGE is a list split at colons and wins over LANG. The empty first entry is skipped, and
    // fr_CA@euro loses its modifier.
    testing::ScopedEnv list("LANGUAGE", ":fr_CA@euro:de");
    testing::ScopedEnv lang("LANG", "ko_KR.UTF-8");
    EXPECT_EQ(locale_from_environment(), "fr-CA");
  }
}

TEST_F(LocaleEnv, ConfiguredLanguagePrefersTheProgramsOwnVariables) {
  {
    testing::ScopedEnv a("BRINDLEMOR_LANGUAGE", "ko-KR");
    testing::ScopedEnv b("BRINDLEMOR_LANG", "ja");
    EXPECT_EQ(configured_language(), "ko-KR");
    EXPECT_TRUE(ui_is_korean());
  }
  {
    testing::ScopedEnv a("BRINDLEMOR_LANGUAGE", "");  // empty does not count
    testing::ScopedEnv b("BRINDLEMOR_LANG", "ja");
    EXPECT_EQ(configured_language(), "ja");
    EXPECT_FALSE(ui_is_korean());
    EXPECT_EQ(resolve_language(std::nullopt).code, "ja");
  }
  {
    testing::ScopedEnv a("BRINDLEMOR_LANGUAGE", "\xff\xfe");  // not UTF-8: does not count
    testing::ScopedEnv b("BRINDLEMOR_LANG", "pt_AO");
    // The variable's text comes back as written, underscore included, unlike the result of
    // locale_from_environment.
    EXPECT_EQ(configured_language(), "pt_AO");
  }
}

// Just the first two letters count, in either case, so even the word korean passes, while a lone k
// is too short.
TEST_F(LocaleEnv, KoreanIsAnyTextStartingWithKo) {
  struct {
    const char* value;
    bool korean;
  } cases[] = {{"ko", true}, {"ko-KR", true}, {"KO_kr.UTF-8", true}, {"korean", true}, {"k", false}, {"en", false}};
  for (const auto& c : cases) {
    testing::ScopedEnv a("BRINDLEMOR_LANGUAGE", c.value);
    EXPECT_EQ(ui_is_korean(), c.korean) << c.value;
  }
}

TEST_F(LocaleEnv, SavedLanguageComesFirstWhenItIsACode) {
  testing::TempDir data("bm-lang");
  // With de in the environment, a result of de shows that the saved value was passed over, and any
  // other code that the file won.
  testing::ScopedEnv a("BRINDLEMOR_LANGUAGE", "de");
  struct {
    const char* file;
    const char* code;
  } cases[] = {
      {R"({"language": "ja"})", "ja"},     {R"({"language": "zh-HK"})", "zh-HK"},
      {R"({"language": "zh-hk"})", "de"},   // not the table's spelling
      {R"({"language": "system"})", "de"},  // defers to the environment
      {R"({"language": "Korean"})", "de"},  // a name, not a code
      {R"({"language": 3})", "de"},         // malformed file reads as defaults
  };
  for (const auto& c : cases) {
    // Each pass overwrites the same file, so resolve_language has to read it anew and not keep an
    // earlier answer.
    test::write_text(data / "settings.json", c.file);
    EXPECT_EQ(resolve_language(data.path()).code, c.code) << c.file;
  }
  // The settings file never reaches configured_language.
  test::write_text(data / "settings.json", R"({"language": "ko"})");
  EXPECT_FALSE(ui_is_korean());
}

// The label must be the whole text or be followed by an arrow with a space on each side. Longer
// words that merely begin with it, such as Mel, do not count, and letter case matters.
TEST(IsSelfName, KnowsBothLanguagesLabels) {
  struct {
    const char* text;
    bool self;
  } cases[] = {{"나", true},  {"Me", true},   {"나 → 팀", true}, {"Me → Ana", true}, {"Me→Ana", false},
               {"me", false}, {"Mel", false}, {"나는", false},   {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_self_name(c.text), c.self) << c.text;
}

}  // namespace
}  // namespace bm::system
