#include <gtest/gtest.h>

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
