/*
 * Feeds small JSON texts through Json::parse into json_int64 and checks that only integers a
 * signed 64-bit value can hold come back, with nullopt for everything else.
 */
#include <gtest/gtest.h>
#include <optional>

#include "system/json.h"

namespace bm {
namespace {

TEST(JsonInt64, OnlyWholeNumbersInTheSignedRangeRead) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"0", 0},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},  // one past the range, held unsigned
      {"18446744073709551615", std::nullopt},
      {"1.0", std::nullopt},
      {"\"7\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    Json value = Json::parse(c.json);
    EXPECT_EQ(json_int64(&value), c.want) << c.json;
  }
  // A null pointer gives nullopt just as a wrong type does.
  EXPECT_EQ(json_int64(nullptr), std::nullopt);
}

}  // namespace
}  // namespace bm
