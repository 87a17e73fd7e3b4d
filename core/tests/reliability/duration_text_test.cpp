/*
 * Writes a nanosecond count as text without rounding, checked against a table of exact strings.
 */
#include "reliability/duration_text.h"

#include <gtest/gtest.h>

namespace bm::reliability {
namespace {

using std::chrono::nanoseconds;

// Seconds are the largest unit, so two hours read 7200s. Zeros at the end of a fraction are
// dropped, and a negative count reads 0ns.
TEST(ExactDurationText, TakesTheLargestUnitThatIsNotZeroWithItsFraction) {
  struct {
    std::int64_t ns;
    const char* text;
  } cases[] = {
      {0, "0ns"},
      {7, "7ns"},
      {999, "999ns"},
      {1'000, "1µs"},
      {1'500, "1.5µs"},
      {2'250'000, "2.25ms"},
      {999'999'999, "999.999999ms"},
      {1'000'000'000, "1s"},
      {1'000'000'001, "1.000000001s"},
      {1'500'000'000, "1.5s"},
      {90'100'000'000, "90.1s"},
      {7'200'000'000'000, "7200s"},
      {-5, "0ns"},
  };
  for (const auto& c : cases) EXPECT_EQ(exact_duration_text(nanoseconds(c.ns)), c.text) << c.ns;
}

}  // namespace
}  // namespace bm::reliability
