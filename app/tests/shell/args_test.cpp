#include "shell/args.h"

#include <gtest/gtest.h>

namespace bm::app::shell {
namespace {

TEST(Args, OptionalValuesTreatNullAsAbsentAndNumbersAreRangeChecked) {
  EXPECT_EQ(optional_arg<std::string>(Json{{"a", nullptr}}, "a", "c").value(), std::nullopt);
  EXPECT_EQ(optional_arg<std::string>(Json::object(), "a", "c").value(), std::nullopt);
  EXPECT_EQ(optional_arg<bool>(Json{{"a", true}}, "a", "c").value(), std::optional<bool>(true));
  EXPECT_EQ(optional_arg<bool>(Json{{"a", 1}}, "a", "c").error(),
            "invalid args `a` for command `c`: invalid type: integer `1`, expected a boolean");

  struct {
    Json value;
    const char* reason;
  } cases[] = {
      {-1, "invalid value: integer `-1`, expected u32"},
      {4294967296ull, "invalid value: integer `4294967296`, expected u32"},
      {1.5, "invalid type: floating point `1.5`, expected u32"},
      {Json::object(), "invalid type: map, expected u32"},
      {Json::array(), "invalid type: sequence, expected u32"},
      {nullptr, "invalid type: null, expected u32"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(required_arg<uint32_t>(Json{{"n", c.value}}, "n", "x").error(),
              std::string("invalid args `n` for command `x`: ") + c.reason);
  EXPECT_EQ(required_arg<uint32_t>(Json{{"n", 4294967295ull}}, "n", "x").value(), 4294967295u);
  EXPECT_EQ(required_arg<int64_t>(Json{{"n", -7}}, "n", "x").value(), -7);
  // A signed number past a small unsigned type's top is refused, not wrapped.
  EXPECT_EQ(required_arg<uint8_t>(Json{{"n", Json(int64_t{256})}}, "n", "x").error(),
            "invalid args `n` for command `x`: invalid value: integer `256`, expected u8");
  EXPECT_EQ(required_arg<uint16_t>(Json{{"n", Json(int64_t{65535})}}, "n", "x").value(), 65535);
  EXPECT_EQ((required_arg<std::vector<std::string>>(Json{{"v", {"a", 2}}}, "v", "x").error()),
            "invalid args `v` for command `x`: invalid type: integer `2`, expected a string");
}

}  // namespace
}  // namespace bm::app::shell
