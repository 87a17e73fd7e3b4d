/*
 * Checks the tables that map JSON onto a struct. KeyLookup turns a key into its row number or -1,
 * and record_table lists a struct's members, which read_record_object fills by key and
 * read_record_array by position. The Pair struct and read_pair drive both readers over good and
 * refused texts.
 */
#include "system/json_record_table.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace bm::system {
namespace {

TEST(KeyLookup, FindsEachKeyAndNothingElse) {
  // The second table's keys agree in length, first, middle and last byte, so its
  // lookup has to hash whole keys.
  constexpr KeyLookup<6> plain(std::array<std::string_view, 6>{"id", "title", "status", "statusBeforeWait", "", "x"});
  constexpr KeyLookup<3> alike(std::array<std::string_view, 3>{"axbyc", "azbwc", "aqbqc"});
  for (std::size_t i = 0; i < plain.keys().size(); ++i) EXPECT_EQ(plain.find(plain.keys()[i]), static_cast<int>(i));
  for (std::size_t i = 0; i < alike.keys().size(); ++i) EXPECT_EQ(alike.find(alike.keys()[i]), static_cast<int>(i));
  // Each miss is close to a real key: a prefix, an extra letter, another case, or one changed
  // byte. A lookup that compared only a hash or a length could take one for a hit.
  for (std::string_view miss : {"i", "ids", "Id", "statu", "statusBeforeWaiT", "y", "titlf"}) {
    SCOPED_TRACE(miss);
    EXPECT_EQ(plain.find(miss), -1);
  }
  EXPECT_EQ(plain.find(std::string_view("x\0", 2)), -1);
  // This text shares its length and its first, middle and last byte with all three keys, and each
  // of its other two bytes occurs in one of them at the same place.
  EXPECT_EQ(alike.find("axbwc"), -1);
  EXPECT_EQ(alike.find(""), -1);
}

struct Pair {
  std::string name;
  std::optional<std::int64_t> count;
  std::optional<std::vector<std::string>> tags;
  ExtraKeys extra;
};

// The order of the rows matters: in the array form the first element is the name, the second the
// count and the third the tags.
constexpr auto kPairTable = record_table<Pair>({
    {"name", member<&Pair::name>, Presence::required},
    {"count", member<&Pair::count>},
    {"tags", member<&Pair::tags>},
});

std::expected<Pair, std::string> read_pair(std::string_view text, bool keep_extra) {
  JsonReader r(text);
  Pair pair;
  // The first character picks the form, so peek must leave it unread for the reader that follows.
  // keep_extra matters only for objects, since an array has no keys to keep.
  auto read = r.peek() == '[' ? read_record_array<kPairTable>(r, pair, "Pair")
              : keep_extra    ? read_record_object<kPairTable, &Pair::extra>(r, pair)
                              : read_record_object<kPairTable>(r, pair);
  if (!read) return std::unexpected(read.error());
  return pair;
}

TEST(RecordTable, ReadsObjectsAndArraysByTheRows) {
  auto pair = read_pair(R"({"z":[1],"count":3,"name":"n","tags":["a"]})", true);
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ(pair->name, "n");
  EXPECT_EQ(pair->count, 3);
  EXPECT_EQ(pair->tags, (std::vector<std::string>{"a"}));
  ASSERT_NE(pair->extra.find("z"), nullptr);
  EXPECT_EQ(pair->extra.find("z")->dump(), "[1]");

  // The unknown key z is stepped over whole, and a null for an optional member leaves it empty
  // instead of failing.
  auto skipped = read_pair(R"({"z":[1],"name":"n","tags":null})", false);
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_TRUE(skipped->extra.empty());
  EXPECT_FALSE(skipped->tags);

  auto array = read_pair(R"(["n",null,["b"]])", false);
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->name, "n");
  EXPECT_FALSE(array->count);
  EXPECT_EQ(array->tags, (std::vector<std::string>{"b"}));

  struct {
    const char* text;
    const char* error;
  } refused[] = {
      {R"({"count":1})", "missing field `name`"},
      {R"({"name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"name":"a","count":"1"})", "invalid type"},
      {R"(["n",1])", "invalid length 2, expected struct Pair with 3 elements"},
      {R"(["n",1,null,4])", "trailing characters"},
  };
  // An array must match the row count exactly: two elements are reported as a wrong length, while
  // a fourth is reported as trailing text.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    auto bad = read_pair(c.text, true);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find(c.error), std::string::npos) << bad.error();
  }
}

}  // namespace
}  // namespace bm::system
