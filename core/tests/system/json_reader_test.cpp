#include "system/json_reader.h"

#include <gtest/gtest.h>

namespace bm::system {
namespace {

TEST(JsonReader, GenericValuesKeepFirstPlaceAndLastValueOfARepeatedKey) {
  auto v = parse_json_lenient(R"( {"b":1,"a":{"x":1,"x":2},"b":3} )");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->dump(), R"({"b":3,"a":{"x":2}})");
}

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
  EXPECT_FALSE(r.read_i64());
}

}  // namespace
}  // namespace bm::system
