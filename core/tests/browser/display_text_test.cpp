/*
 * Checks the text helpers that turn titles and page text into bounded output. The cleaners are run
 * over input and output tables, and text_page is checked for its limits and for the offset at
 * which the next page starts. Lengths and offsets count characters, not bytes, which the Korean
 * cases show.
 */
#include "browser/display_text.h"

#include <gtest/gtest.h>

namespace bm::browser {
namespace {

TEST(CleanDisplayText, MakesOneBoundedLine) {
  // Tab, CR and LF each become one blank, so "\r\n" leaves two; other control characters vanish,
  // including the two-byte ones from U+0080 on.
  static const struct {
    std::string_view in;
    std::size_t max;
    std::string_view out;
  } cases[] = {
      {"a\tb\r\nc", 64, "a b  c"},
      {"  abc", 3, "a"},  // leading blanks use up the limit before the trim
      {"\x01\x02\x7f\xc2\x85\xc2\x9f", 64, ""},
      {"ab\x01\x02\x03"
       "cd",
       4, "abcd"},  // dropped characters do not count
      {"name\nwith line", 64, "name with line"},
      {"한국어 제목", 2, "한국"},
      {"x\u00a0", 64, "x"},  // Unicode white space is trimmed too
  };
  for (const auto& c : cases) EXPECT_EQ(clean_display_text(c.in, c.max), c.out) << c.in;
}

TEST(NormalizePageText, KeepsSingleBlankLinesBetweenText) {
  static const struct {
    std::string_view in, out;
  } cases[] = {
      {"\n\nA\r\n\r\n\r\nB\n\n", "A\n\nB"},
      {"x\ty\a", "x y"},
      {"  one  \r  two\n\n\n  three ", "one\ntwo\n\nthree"},
      {"\n \n\t\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_page_text(c.in), c.out) << c.in;
}

TEST(TextPage, CutsByCharactersWithTheRightLimits) {
  std::string ten(10, 'a');
  auto end = text_page(ten, 10, false, 0);
  EXPECT_EQ(end.text, "");
  EXPECT_EQ(end.total, 10u);
  EXPECT_EQ(end.returned, 0u);
  EXPECT_FALSE(end.next_offset);
  EXPECT_FALSE(end.truncated);

  std::string long_text(20'000, 'x');
  auto first = text_page(long_text, 0, false, 0);
  EXPECT_EQ(first.returned, 8'000u);
  EXPECT_EQ(first.text.size(), 8'000u);
  EXPECT_EQ(first.next_offset, 8'000u);
  EXPECT_TRUE(first.truncated);
  // A limit of 0 means the default of 8,000, whatever the flag says; with the flag set, larger
  // requests are capped at 32,000.
  auto zero = text_page(long_text, 0, true, 0);
  EXPECT_EQ(zero.returned, 8'000u);
  auto all = text_page(long_text, 0, true, 50'000);
  EXPECT_EQ(all.returned, 20'000u);
  EXPECT_FALSE(all.next_offset);
  std::string huge(40'000, 'y');
  EXPECT_EQ(text_page(huge, 0, true, 50'000).returned, 32'000u);
  auto tail = text_page(long_text, 19'990, true, 100);
  EXPECT_EQ(tail.returned, 10u);
  EXPECT_EQ(tail.offset, 19'990u);
  EXPECT_FALSE(tail.truncated);
}

TEST(TextPage, OffsetsCountKoreanSyllablesNotBytes) {
  // Starts at the fourth syllable and takes two, so the next page starts at 3 + 2 = 5 of 6.
  auto page = text_page("가나다라마바", 3, true, 2);
  EXPECT_EQ(page.text, "라마");
  EXPECT_EQ(page.total, 6u);
  EXPECT_EQ(page.next_offset, 5u);
  // An offset past the end gives empty text and comes back unchanged, without wrapping around.
  auto far = text_page("가나", UINT64_MAX, true, 5);
  EXPECT_EQ(far.text, "");
  EXPECT_EQ(far.offset, UINT64_MAX);
}

}  // namespace
}  // namespace bm::browser
