/*
 * Checks percent encoding and decoding as callers with different rules use them. Encoding takes a
 * set of bytes to keep and a choice for the blank. Decoding has a lenient form that leaves bad
 * escapes in place and a strict form that gives nothing at all for them. A round trip over all 256
 * byte values ties the two directions together.
 */
#include "system/percent.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bm::system {
namespace {

// Each caller's peer fixes what stays, so the sets are pinned case by case.
TEST(Percent, EncodesWhatTheSetDoesNotKeep) {
  constexpr auto kTrash = PercentKept::alphanumeric_and("-./_~");
  constexpr auto kSegment = PercentKept::printable_except(" \"#<>?`{}/%");
  struct {
    const char* text;
    const PercentKept& kept;
    PercentSpace space;
    const char* encoded;
  } cases[] = {
      {"a b/\xc3\xbc", kUnreservedBytes, PercentSpace::encoded, "a%20b%2F%C3%BC"},
      {"A-z.0_~", kUnreservedBytes, PercentSpace::encoded, "A-z.0_~"},
      {"*+&=", kUnreservedBytes, PercentSpace::encoded, "%2A%2B%26%3D"},
      {"a b/c", kFormBytes, PercentSpace::plus, "a+b%2Fc"},
      {"*-._~\xc3\xa9", kFormBytes, PercentSpace::plus, "*-._%7E%C3%A9"},
      {"{{VAULT:REDACTED_SECRET}}", kFormBytes, PercentSpace::plus, "%7B%7BVAULT%3AREDACTED_SECRET%7D%7D"},
      {"/home/u/a b~.txt", kTrash, PercentSpace::encoded, "/home/u/a%20b~.txt"},
      {"me@x.com/a b%#?", kSegment, PercentSpace::encoded, "me@x.com%2Fa%20b%25%23%3F"},
      {"", kUnreservedBytes, PercentSpace::encoded, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.text, c.kept, c.space), c.encoded) << c.text;
  // The length is given because the first byte is NUL and would end a C string.
  EXPECT_EQ(percent_encode(std::string_view("\x00\x7f\x1f", 3), kSegment), "%00%7F%1F");
  // Even with nothing excluded, printable means blank to ~, so 0x7F and the bytes from 0x80 up are
  // escaped.
  EXPECT_EQ(percent_encode("\x7f\x80\xff ~", PercentKept::printable_except("")), "%7F%80%FF ~");
}

TEST(Percent, DecodesEscapesAndLeavesBadOnesAsTheyAre) {
  struct {
    const char* text;
    PercentDecoding decoding;
    const char* lenient;
    std::optional<std::string> strict;
  } cases[] = {
      {"%41%62", {}, "Ab", "Ab"},
      {"%e2%80%94", {}, "\xE2\x80\x94", "\xE2\x80\x94"},  // either case of digits
      {"%", {}, "%", std::nullopt},
      {"%4", {}, "%4", std::nullopt},  // one digit left
      {"a%", {}, "a%", std::nullopt},
      {"%zz%41", {}, "%zzA", std::nullopt},
      {"%4g", {}, "%4g", std::nullopt},
      {"100%%41", {}, "100%A", std::nullopt},
      {"%2541", {}, "%41", "%41"},  // decoded once, never twice
      {"a+b", {}, "a+b", "a+b"},
      {"a+b%2B", {.plus_is_blank = true}, "a b+", "a b+"},
      {"%+F%+z", {.signed_escapes = true}, "\x0F%+z", std::nullopt},
      {"%+F", {}, "%+F", std::nullopt},
      {"", {}, "", ""},
  };
  // Both forms run on the same text. For %zz%41 the lenient one keeps %zz, goes on and decodes %41
  // to A, while the strict one rejects the whole text. With signed_escapes, %+F reads as a sign
  // and one digit, giving 0x0F.
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.text, c.decoding), c.lenient) << c.text;
    EXPECT_EQ(percent_decode_strict(c.text, c.decoding), c.strict) << c.text;
  }
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

TEST(Percent, EncodingThenDecodingGivesTheBytesBack) {
  std::string every;
  for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
  for (const PercentKept* kept : {&kUnreservedBytes, &kFormBytes})
    EXPECT_EQ(percent_decode(percent_encode(every, *kept)), every);
  // A blank becomes + and a real + becomes %2B, so plus_is_blank can tell them apart when
  // decoding.
  EXPECT_EQ(percent_decode(percent_encode(every, kFormBytes, PercentSpace::plus), {.plus_is_blank = true}), every);
}

}  // namespace
}  // namespace bm::system
