/*
 * Checks the two ways of reading JSON text: parse_json_lenient and parse_json build a whole tree,
 * while JsonReader steps through the text and hands out typed values. The cases fix which texts
 * are refused, what the error says, and how numbers and repeated keys come out. A shared table
 * holds both readers to the same answer on nesting depth, trailing bytes and byte-order marks.
 */
#include "system/json_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace bm::system {
namespace {

TEST(JsonReader, GenericValuesKeepFirstPlaceAndLastValueOfARepeatedKey) {
  auto v = parse_json_lenient(R"( {"b":1,"a":{"x":1,"x":2},"b":3} )");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->dump(), R"({"b":3,"a":{"x":2}})");
}

// The last two rows fix details of the error. Lines count from 1, but the brace that opens the
// second line is reported at column 0. The 129 brackets are never closed, so the depth limit has
// to trip before the end of the text is noticed.
TEST(JsonReader, RefusesMalformedTextWithItsPosition) {
  struct {
    std::string text;
    const char* error_part;
  } cases[] = {
      {"{\"a\":1,}", "trailing comma"},
      {"[1,]", "trailing comma"},
      {"{\"a\" 1}", "expected `:`"},
      {"\"a\nb\"", "control character"},
      {"\"\xff\"", "invalid unicode"},
      {"\"\xed\xa0\x80\"", "invalid unicode"},
      {"\"\\ud800\"", "hex escape"},
      {"01", "invalid number"},
      {"1.", "invalid number"},
      {"tru", "expected value"},
      {"1e999", "number out of range"},
      {"{\"a\":1}\n{", "trailing characters at line 2 column 0"},
      {std::string(129, '['), "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_json_lenient(c.text);
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().find(c.error_part), std::string::npos) << v.error();
  }
}

TEST(JsonReader, ReadsEscapesAndNumbersExactly) {
  // 18446744073709551615 is the largest unsigned 64-bit value; one more no longer fits and becomes
  // a float. Too small a number, 1e-400, reads as zero, though too large a one, 1e999, is refused.
  auto v = parse_json_lenient(R"(["\u00e9\ud83d\ude00\/", -0, 18446744073709551615, 18446744073709551616, 1e-400])");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)[0].get<std::string>(), "é😀/");
  EXPECT_TRUE((*v)[1].is_number_integer());
  EXPECT_TRUE((*v)[2].is_number_unsigned());
  EXPECT_TRUE((*v)[3].is_number_float());
  EXPECT_EQ((*v)[4].get<double>(), 0.0);
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse_json_lenient(deep));
}

TEST(JsonReader, TypedReadsRefuseOtherTypes) {
  JsonReader r(R"({"i":3.5,"u":-1,"s":1})");
  ASSERT_TRUE(r.begin_object());
  ASSERT_TRUE(r.next_key());
  // The reader now stands on 3.5, which read_i64 must refuse, not cut down to 3.
  EXPECT_FALSE(r.read_i64());
}


// Both readers take and refuse the same texts: one nesting limit, nothing after the
// value (a NUL byte included), and a byte-order mark an editor saved before a file.
TEST(JsonReaders, AgreeOnTrailingBytesByteOrderMarksAndTheNestingLimit) {
  auto deep = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The explicit length keeps the bytes after the NUL: 7 for the object, 1 for the NUL, 7 for the
  // rest. Without it the string would end at the NUL and the row would test a plain object.
  const std::string nul_then_garbage("{\"a\":1}\0garbage", 15);
  const std::string nul_at_end("{\"a\":1}\0", 8);
  struct {
    std::string name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"value then NUL then garbage", nul_then_garbage, false},
      {"value then a NUL", nul_at_end, false},
      {"value then white space", "{\"a\":1} \r\n\t", true},
      {"a NUL inside a string", std::string("[\"a\0b\"]", 7), false},
      {"leading byte-order mark", "\xEF\xBB\xBF{\"a\":1}", true},
      {"byte-order mark after white space", " \xEF\xBB\xBF{\"a\":1}", false},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"a\":1}", false},
      {"byte-order mark after the value", "{\"a\":1}\xEF\xBB\xBF", false},
      {"nesting at the limit", deep(kJsonMaxDepth), true},
      {"nesting one past the limit", deep(kJsonMaxDepth + 1), false},
  };
  const std::pair<const char*, std::function<bool(std::string_view)>> readers[] = {
      {"parse_json", [](std::string_view text) { return parse_json(text).has_value(); }},
      {"typed reader", [](std::string_view text) { return parse_json_lenient(text).has_value(); }},
  };
  // The nesting rows are built from kJsonMaxDepth alone, so they test the typed reader at its own
  // limit only while both constants agree.
  EXPECT_EQ(int(JsonReader::kMaxDepth), int(kJsonMaxDepth));
  EXPECT_EQ(kJsonMaxDepth, 128);
  for (const auto& [reader, accepts] : readers)
    for (const auto& c : cases) EXPECT_EQ(accepts(c.text), c.accepted) << reader << ": " << c.name;

  // The mark is skipped, not read as part of the first key or value.
  auto object = parse_json("\xEF\xBB\xBF{\"a\":1}");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->dump(), R"({"a":1})");
  JsonReader typed("\xEF\xBB\xBF{\"a\":1}");
  ASSERT_TRUE(typed.begin_object());
  auto key = typed.next_key();
  // The result has two layers, and both must hold a value before the key is read through them.
  ASSERT_TRUE(key && *key);
  EXPECT_EQ(**key, "a");
}

}  // namespace
}  // namespace bm::system
