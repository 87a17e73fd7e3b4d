/*
 * Checks how a Peak is read from JSON and written back. Each case goes through decode and either
 * fails with the expected message or is written, compared and decoded once more. Reading takes an
 * object or an array, while writing gives an object and leaves out the optional fields that aren't
 * set.
 */
#include "system/memory_peak.h"

#include <gtest/gtest.h>

#include <string>

#include "system/json_record_table.h"
#include "system/json_writer.h"

namespace bm::system {
namespace {

// The result is moved into peak only after a successful read; a failure passes the reader's error
// on.
std::expected<Peak, std::string> decode(std::string_view text) {
  return decode_record_text<Peak>(text, [](JsonReader& r, Peak& peak) -> JsonReader::Result<void> {
    auto read = read_peak(r);
    if (!read) return std::unexpected(read.error());
    peak = std::move(*read);
    return {};
  });
}

TEST(MemoryPeak, ReadsByItsRulesAndWritesOnlyWhatIsSet) {
  struct Case {
    const char* text;
    const char* error;       // none: reads
    const char* written;     // the object written back, compact here
  };
  // An array is read by position: total, at, session, process, processBytes. Two to five entries
  // are accepted, a sixth counts as trailing. Unknown object fields are skipped, repeated ones
  // refused, and a whole number for at comes back as 8.0.
  const Case cases[] = {
      {R"({"total":7,"at":8.5})", nullptr, R"({"total":7,"at":8.5})"},
      {R"({"at":8,"total":7,"other":[1,2,{"x":[]}]})", nullptr, R"({"total":7,"at":8.0})"},
      {R"({"total":7,"at":8.5,"session":null,"process":null})", nullptr, R"({"total":7,"at":8.5})"},
      {R"({"total":7,"at":8.5,"session":"s","process":"p","processBytes":0})", nullptr,
       R"({"total":7,"at":8.5,"session":"s","process":"p"})"},
      {R"({"total":7,"at":8.5,"session":"s","process":"p","processBytes":104857600})", nullptr,
       R"({"total":7,"at":8.5,"session":"s","process":"p","processBytes":104857600})"},
      {"[7,8]", nullptr, R"({"total":7,"at":8.0})"},
      {R"([7,8,"s",null,3])", nullptr, R"({"total":7,"at":8.0,"session":"s","processBytes":3})"},
      {R"({"total":7})", "missing field `at`", nullptr},
      {"{}", "missing field `total`", nullptr},
      {R"({"total":7,"total":8,"at":1})", "duplicate field `total`", nullptr},
      {R"({"total":-1,"at":1})", "invalid value", nullptr},
      {R"({"total":1.5,"at":1})", "invalid type", nullptr},
      {R"({"total":1,"at":1,"session":5})", "invalid type", nullptr},
      {"[7]", "invalid length 1", nullptr},
      {"[]", "invalid length 0", nullptr},
      {R"([7,8,null,null,0,1])", "trailing characters", nullptr},
      {"null", "invalid type", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto peak = decode(c.text);
    if (c.error) {
      ASSERT_FALSE(peak);
      EXPECT_NE(peak.error().find(c.error), std::string::npos) << peak.error();
      continue;
    }
    ASSERT_TRUE(peak) << peak.error();
    EXPECT_EQ(json_text(write_peak(*peak)), c.written);
    // Reading the output again shows that what was left out, such as a processBytes of 0, comes
    // back as the same value.
    auto again = decode(json_text(write_peak(*peak)));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *peak);
  }
  EXPECT_EQ(json_text(write_peak(Peak{.total = 1, .at = 2}), JsonLayout::indented),
            "{\n  \"total\": 1,\n  \"at\": 2.0\n}");
}

}  // namespace
}  // namespace bm::system
