/*
 * Runs a table of machine readings through choose_grading_concurrency and checks the two counts
 * and two texts it returns. The default count follows the processors alone. The answer starts from
 * it and is cut by load per processor or by memory pressure.
 */
#include "merge/grading_concurrency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace bm::merge {
namespace {

TEST(GradingConcurrency, FollowsProcessorsLoadAndPressure) {
  // The load text is load divided by processors: 24.0 / 16 gives 1.50, which cuts 5 to 2, and 2.50
  // cuts it to 1. A count of 0 divides as 1. Neither a missing nor a NaN load cuts anything, and
  // an unknown pressure word reads as normal.
  struct {
    const char* name;
    GradingReading reading;
    std::uint32_t answer, default_count;
    const char* load_text;
    const char* pressure_text;
  } cases[] = {
      {"2 processors idle", {2, 0.2, "normal"}, 1, 1, "0.10", "normal"},
      {"2 processors busy", {2, 9.0, "normal"}, 1, 1, "4.50", "normal"},
      {"5 processors", {5, 0.0, "normal"}, 1, 1, "0.00", "normal"},
      {"6 processors", {6, 0.0, "normal"}, 2, 2, "0.00", "normal"},
      {"16 processors at 0.5", {16, 8.0, "normal"}, 5, 5, "0.50", "normal"},
      {"16 processors at 1.5", {16, 24.0, "normal"}, 2, 5, "1.50", "normal"},
      {"16 processors at 2.5", {16, 40.0, "normal"}, 1, 5, "2.50", "normal"},
      {"warning without a load", {16, std::nullopt, "warning"}, 2, 5, "unknown", "warning"},
      {"no load, normal", {16, std::nullopt, "normal"}, 5, 5, "unknown", "normal"},
      {"critical with low load", {16, 1.0, "critical"}, 1, 5, "0.06", "critical"},
      {"not-a-number load is low", {16, NAN, "normal"}, 5, 5, "nan", "normal"},
      {"unknown pressure word", {16, 1.0, "some"}, 5, 5, "0.06", "normal"},
      {"unknown processor count", {0, 1.0, "normal"}, 1, 1, "1.00", "normal"},
  };
  for (const auto& c : cases) {
    GradingChoice choice = choose_grading_concurrency(c.reading);
    EXPECT_EQ(choice.answer, c.answer) << c.name;
    EXPECT_EQ(choice.default_count, c.default_count) << c.name;
    EXPECT_EQ(choice.load_text, c.load_text) << c.name;
    EXPECT_EQ(choice.pressure_text, c.pressure_text) << c.name;
  }
}

}  // namespace
}  // namespace bm::merge
