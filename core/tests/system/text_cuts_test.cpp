#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "system/text.h"
#include "system/text_scan.h"

namespace bm::system {
namespace {

TEST(TextCuts, CountCharactersAndNeverSplitOne) {
  struct Case {
    std::string_view text;
    std::size_t count;
    std::string_view first;
    std::string_view last;
  };
  const Case cases[] = {
      {"abc", 2, "ab", "bc"},
      {"abc", 9, "abc", "abc"},
      {"", 3, "", ""},
      {"a가b", 2, "a가", "가b"},
      {"가나다", 1, "가", "다"},
      {"é😀x", 2, "é😀", "😀x"},
      {"abc", 0, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_first_chars(c.text, c.count), c.first) << c.text << " " << c.count;
    EXPECT_EQ(tail_code_points(c.text, c.count), c.last) << c.text << " " << c.count;
  }
}

}  // namespace
}  // namespace bm::system

namespace bm::system {
namespace {

// Long ASCII runs are passed eight bytes at a time: what follows them is still checked.
TEST(TextCuts, ValidUtf8IsTheWholeTextWhereverTheBadByteStands) {
  const std::string run(17, 'a');
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {run, true},
      {run + "\xC3\xA9" + run, true},
      {run + "\xC3", false},                // cut after a run
      {std::string(8, 'a') + "\x80", false},  // right after a whole word
      {"\xFF" + run, false},
      {run + "\xED\xA0\x80", false},          // a surrogate
      {std::string(7, 'a') + "\xE2\x82\xAC" + run, true},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text.size();
}

}  // namespace
}  // namespace bm::system
