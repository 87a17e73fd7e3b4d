/*
 * Checks that tailoring.json holds just the choices that differ from the defaults, and that the
 * rules text grows with them. Changes go through set_tailoring, then the tests look at the file,
 * the log line and the text built by tailoring_rules_text. The last test covers the string map
 * parser by itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/app_settings.h"

namespace bm::system {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The order of members matters: custom and file both take their value from data.
struct TailoringFixture : ::testing::Test {
  testing::TempDir data{"bm-tailor"};
  testing::ScopedEnv custom{"BRINDLEMOR_HOME", data.path().c_str()};
  fs::path file = data / "tailoring.json";
};

// Length in bytes of the rules text with nothing tailored. Rewording that paragraph means changing
// this number, as the other lengths are measured from it.
constexpr size_t kParagraph = 605;

TEST_F(TailoringFixture, NoFileGivesNothingTailoredAndTheParagraphAlone) {
  EXPECT_TRUE(load_tailoring(data.path()).empty());
  std::string text = tailoring_rules_text(data.path());
  EXPECT_EQ(text.size(), kParagraph);
  EXPECT_TRUE(text.starts_with(" Tailoring: Brindlemor adapts to this user."));
}

TEST_F(TailoringFixture, KeepsOnlyWhatDiffersFromTheDefaults) {
  ASSERT_TRUE(set_tailoring(data.path(), "celebration", "quiet"));
  EXPECT_EQ(test::read_text(file), "{\n  \"celebration\": \"quiet\"\n}");
  EXPECT_THAT(test::app_log(), HasSubstr(" tailoring: celebration set to quiet, 1 tailored\n"));

  ASSERT_TRUE(set_tailoring(data.path(), "reply_length", "short"));
  EXPECT_EQ(test::read_text(file), "{\n  \"celebration\": \"quiet\",\n  \"reply_length\": \"short\"\n}");
  EXPECT_THAT(test::app_log(), HasSubstr(" tailoring: reply_length set to short, 2 tailored\n"));
  std::string rules = tailoring_rules_text(data.path());
  // The 95 bytes are the reply length sentence with its leading space; the tailored celebration
  // adds nothing to the text.
  EXPECT_EQ(rules.size(), kParagraph + 95);
  EXPECT_TRUE(rules.ends_with(
      " Reply length: short. Keep what you write to the user to the fewest lines that hold the result."));

  // Choosing the default drops the key, so the logged count goes from 2 to 1.
  ASSERT_TRUE(set_tailoring(data.path(), "celebration", "full"));
  EXPECT_THAT(test::app_log(), HasSubstr(" tailoring: celebration set to full, 1 tailored\n"));
  ASSERT_TRUE(set_tailoring(data.path(), "reply_length", "standard"));
  // Once nothing is tailored the file stays, holding an empty object.
  EXPECT_EQ(test::read_text(file), "{}");
  EXPECT_EQ(tailoring_rules_text(data.path()).size(), kParagraph);

  ASSERT_TRUE(set_tailoring(data.path(), "reply_length", "detailed"));
  EXPECT_EQ(tailoring_rules_text(data.path()).size(), kParagraph + 89);
  // Readable and writable by the owner alone.
  EXPECT_EQ(test::mode_of(file), 0600u);
}

TEST_F(TailoringFixture, UnusableFilesReadAsEmpty) {
  // A value that is not a string, text after the object, an array and plain text each make the
  // whole file unusable.
  const char* cases[] = {
      R"({"reply_length": 3})",
      R"({"reply_length": "short"} trailing)",
      R"(["reply_length"])",
      "not json",
  };
  for (const char* text : cases) {
    test::write_text(file, text);
    EXPECT_TRUE(load_tailoring(data.path()).empty()) << text;
    EXPECT_EQ(tailoring_rules_text(data.path()).size(), kParagraph) << text;
  }
  // The next change replaces such a file with the one new value.
  ASSERT_TRUE(set_tailoring(data.path(), "mail_dock_badge", "on"));
  EXPECT_EQ(test::read_text(file), "{\n  \"mail_dock_badge\": \"on\"\n}");
}

TEST_F(TailoringFixture, FailedWriteReportsAndLogsNothing) {
  // A folder in the file's place forces the write to fail.
  fs::create_directory(file);
  auto result = set_tailoring(data.path(), "celebration", "off");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), file.string() + " is not a regular file");
  // Successful changes log a count ending in "tailored", so its absence shows that no success was
  // logged.
  EXPECT_THAT(test::app_log(), Not(HasSubstr("tailored")));
}

TEST(ParseStringMap, SortsKeysAndKeepsTheLastOfTwins) {
  // White space after the object is allowed, and of the two values for b the later one, 3, wins.
  auto map = parse_string_map("{\"b\": \"2\", \"a\": \"1\", \"b\": \"3\"}\r\n\t ");
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, (std::map<std::string, std::string>{{"a", "1"}, {"b", "3"}}));
  // One value that is not a string refuses the whole map, and so does empty input.
  for (const char* bad : {R"({"a": 1})", R"({"a": "1"} x)", R"("a")", R"({"a": null})", ""})
    EXPECT_FALSE(parse_string_map(bad)) << bad;
}

}  // namespace
}  // namespace bm::system
