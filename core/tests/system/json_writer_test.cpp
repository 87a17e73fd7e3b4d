#include "system/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "system/json.h"

namespace bm::system {
namespace {

TEST(SlashedJsonString, EscapesSlashesAndWhatJsonRequires) {
  struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"a/b", R"("a\/b")"},
      {"", R"("")"},
      {"/", R"("\/")"},
      {"\t\x01", R"("\t\u0001")"},
      {"\b\f\n\r\"\\\x1f", R"("\b\f\n\r\"\\\u001f")"},
      {"café 한국 \x7f", "\"café 한국 \x7f\""},
      {"a long run without any slash in it at all, then one / here and /another/",
       R"("a long run without any slash in it at all, then one \/ here and \/another\/")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string buffer = "x";
    push_json_string(buffer, c.text);
    EXPECT_EQ(buffer, "x" + c.written);
    std::ostringstream out;
    ASSERT_TRUE(write_json_string(out, c.text));
    EXPECT_EQ(out.str(), c.written);
    EXPECT_EQ(Json::parse(c.written).get<std::string>(), c.text);
  }
}

TEST(SlashedJsonString, SlashesInEveryPositionOfLongRuns) {
  // Slashes at each offset of a 16-byte block must all be found.
  for (std::size_t at = 0; at < 40; ++at) {
    std::string text(40, 'x');
    text[at] = '/';
    std::string buffer;
    push_json_string(buffer, text);
    EXPECT_EQ(buffer.find("\\/"), at + 1) << at;
    EXPECT_EQ(Json::parse(buffer).get<std::string>(), text);
  }
}

TEST(SlashedJsonString, StreamFailureIsReturned) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  EXPECT_FALSE(write_json_string(out, "a/b"));
  EXPECT_FALSE(write_json_double(out, 1.5));
}

TEST(JsonDoubleWriter, WholeValuesBelowNineQuadrillionAreIntegers) {
  struct {
    double value;
    const char* written;
  } cases[] = {
      {5.0, "5"},
      {-3.0, "-3"},
      {0.0, "0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {8999999999999998.0, "8999999999999998"},
      {9e15, "9000000000000000.0"},
      {1e17, "1e17"},
      {1e-7, "1e-7"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(format_json_double(c.value), c.written);
    std::ostringstream out;
    ASSERT_TRUE(write_json_double(out, c.value));
    EXPECT_EQ(out.str(), c.written);
    if (std::isfinite(c.value)) {
      EXPECT_EQ(Json::parse(c.written).get<double>(), c.value);
    }
  }
}

TEST(RecordFloatWriter, KeepsAFractionOnWholeValues) {
  struct {
    double value;
    const char* written;
  } cases[] = {
      {700000000.0, "700000000.0"},
      {1e9, "1000000000.0"},
      {788000123.456789, "788000123.456789"},
      {-0.5, "-0.5"},
      {1e16, "1e16"},
      {0.00001, "0.00001"},
      {1.25e-7, "1.25e-7"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    push_json_float(out, c.value);
    EXPECT_EQ(out, c.written);
  }
}

TEST(RecordStringWriter, LeavesSlashesAndNonAsciiAlone) {
  std::string out;
  push_plain_json_string(out, "a/b\té\x02");
  EXPECT_EQ(out, "\"a/b\\té\\u0002\"");
}

}  // namespace
}  // namespace bm::system
