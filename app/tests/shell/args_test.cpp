/*
 * Checks how command arguments are read out of a JSON object into C++ types, and the exact
 * sentence a caller gets when reading fails. Each reader returns either a value or an error text
 * that names the argument and the command, followed by a reason. The tests compare whole strings,
 * so a change of wording in the readers or in the reason helpers shows up here.
 */
#include "shell/args.h"

#include <gtest/gtest.h>
#include <optional>

namespace bm::app::shell {
namespace {

TEST(Args, OptionalValuesTreatNullAsAbsentAndNumbersAreRangeChecked) {
  EXPECT_EQ(optional_arg<std::string>(Json{{"a", nullptr}}, "a", "c").value(), std::nullopt);
  EXPECT_EQ(optional_arg<std::string>(Json::object(), "a", "c").value(), std::nullopt);
  EXPECT_EQ(optional_arg<bool>(Json{{"a", true}}, "a", "c").value(), std::optional<bool>(true));
  // The number 1 is not turned into true: a boolean argument accepts only a JSON boolean.
  EXPECT_EQ(optional_arg<bool>(Json{{"a", 1}}, "a", "c").error(),
            "invalid args `a` for command `c`: invalid type: integer `1`, expected a boolean");

  // Two kinds of refusal are kept apart: "invalid value" is an integer that does not fit the
  // target, "invalid type" is anything that is not an integer at all. So -1 is a bad value, while
  // 1.5 is a bad type.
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
  // This is the largest u32, one below the 4294967296 refused in the table, so the two together
  // pin the upper edge.
  EXPECT_EQ(required_arg<uint32_t>(Json{{"n", 4294967295ull}}, "n", "x").value(), 4294967295u);
  EXPECT_EQ(required_arg<int64_t>(Json{{"n", -7}}, "n", "x").value(), -7);
  // A signed number past a small unsigned type's top is refused, not wrapped.
  EXPECT_EQ(required_arg<uint8_t>(Json{{"n", Json(int64_t{256})}}, "n", "x").error(),
            "invalid args `n` for command `x`: invalid value: integer `256`, expected u8");
  // The top of u16 is still accepted when the JSON number is stored as signed; storage alone is no
  // ground for refusal.
  EXPECT_EQ(required_arg<uint16_t>(Json{{"n", Json(int64_t{65535})}}, "n", "x").value(), 65535);
  // One bad element fails the whole list, and the error carries the name of the list argument, not
  // the position of the element.
  EXPECT_EQ((required_arg<std::vector<std::string>>(Json{{"v", {"a", 2}}}, "v", "x").error()),
            "invalid args `v` for command `x`: invalid type: integer `2`, expected a string");
}

TEST(Args, ClosedWordSetsAndRecordFieldsUseTheReadersReasons) {
  constexpr std::string_view two[] = {"move", "copy"};
  constexpr std::string_view three[] = {"pr", "push", "merge"};
  // Words match by exact case, so "copy" passes and "Copy" below is an unknown variant.
  EXPECT_EQ(required_word(Json{{"mode", "copy"}}, "mode", "file_drop", two).value(), "copy");
  EXPECT_EQ(required_word(Json{{"mode", "Copy"}}, "mode", "file_drop", two).error(),
            "invalid args `mode` for command `file_drop`: unknown variant `Copy`, expected `move` or `copy`");
  EXPECT_EQ(required_word(Json{{"finish", "squash"}}, "finish", "set_finish", three).error(),
            "invalid args `finish` for command `set_finish`: unknown variant `squash`, expected one of `pr`, `push`, "
            "`merge`");
  EXPECT_EQ(required_word(Json{{"mode", 1}}, "mode", "file_drop", two).error(),
            "invalid args `mode` for command `file_drop`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(required_word(Json::object(), "mode", "file_drop", two).error(),
            "invalid args `mode` for command `file_drop`: command file_drop missing required key mode");
  // A span of length 1 covers the singular wording. One word gives "expected `move`", two are
  // joined with "or", and three or more switch to "expected one of".
  EXPECT_EQ(unknown_variant_reason("x", std::span<const std::string_view>(two, 1)),
            "unknown variant `x`, expected `move`");
  EXPECT_EQ(missing_field_reason("area"), "missing field `area`");
  EXPECT_EQ(duplicate_field_reason("area"), "duplicate field `area`");
  EXPECT_EQ(invalid_length_reason(3, "struct Line with 2 elements"), "invalid length 3, expected struct Line with 2 elements");
}

}  // namespace
}  // namespace bm::app::shell
