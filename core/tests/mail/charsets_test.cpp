#include "mail/charsets.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bm::mail {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";
// "한국어" in EUC-KR, and bytes that are neither UTF-8 nor EUC-KR.
const std::string kEucKr = "\xC7\xD1\xB1\xB9\xBE\xEE";
const std::string kNeither = "a\xFF\xFE" "b";

TEST(CharsetLabels, NormalizeStripsQuotesLanguageTailAndCase) {
  for (const char* label : {"\"UTF-8\"", "utf-8*ko", " Utf-8 ", "'utf-8'"})
    EXPECT_EQ(normalize_charset_label(label), "utf-8") << label;
  EXPECT_EQ(normalize_charset_label(""), "");
}

TEST(DecodeCharset, LabelWinsOverValidUtf8ButUnknownLabelsKeepIt) {
  const std::string utf8 = "caf\xC3\xA9";
  EXPECT_EQ(decode_charset(utf8, "iso-8859-1"), "caf\xC3\x83\xC2\xA9");
  EXPECT_EQ(decode_charset(utf8, ""), utf8);
  EXPECT_EQ(decode_charset(utf8, "x-no-such-charset"), utf8);
}

TEST(DecodeCharset, KoreanFallbacksBeforeLossyDecoding) {
  EXPECT_EQ(decode_charset(kEucKr, "utf-8"), "한국어");
  EXPECT_EQ(decode_charset(kEucKr, ""), "한국어");
  EXPECT_EQ(decode_charset(kNeither, "utf-8"), "a" + kFffd + kFffd + "b");
  // With no label: windows-1252 (ÿþ).
  EXPECT_EQ(decode_charset(kNeither, ""), "a\xC3\xBF\xC3\xBE" "b");
  EXPECT_EQ(decode_charset(kNeither, "x-unknown"), "a" + kFffd + kFffd + "b");
}

struct LegacyCase {
  const char* label;
  std::string bytes;
  std::string text;
};

TEST(DecodeCharset, LegacyCharsetsThroughTheirLabels) {
  const LegacyCase cases[] = {
      {"ISO-2022-JP", "\x1B$B$3$s$K$A$O\x1B(B", "こんにちは"},
      {"Shift_JIS", "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD", "こんにちは"},
      {"sjis", "\x93\xFA\x96\x7B", "日本"},
      {"euc-jp", "\xC6\xFC\xCB\xDC", "日本"},
      {"EUC-KR", kEucKr, "한국어"},
      {"ks_c_5601-1987", kEucKr, "한국어"},
      {"cp949", "\x81\x41", "갂"},  // a Unified Hangul Code extension
      {"windows-1252", "\x80 \x93q\x94 \x81", "€ “q” \xC2\x81"},
      {"latin1", "caf\xE9", "café"},
      {"iso-8859-2", "\xB1", "ą"},
      {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {"windows-1251", "\xCF\xF0\xE8", "При"},
      {"gb2312", "\xC4\xE3\xBA\xC3", "你好"},
      {"big5", "\xA7\x41\xA6\x6E", "你好"},
      {"utf-16be", std::string("\x00" "A\xD5\x5C", 4), "A한"},
      {"utf-16le", std::string("A\x00\x5C\xD5", 4), "A한"},
      {"utf-16", std::string("A\x00\x5C\xD5", 4), "A한"},  // no mark: little-endian
      {"utf-16", std::string("\xFE\xFF\x00" "A", 4), "A"},
      {"iso-8859-1", std::string("\xEF\xBB\xBF") + "x", "x"},  // a byte-order mark overrides the label
      {"iso-2022-kr", "\x1B$)C\x0EGQ19\x0F!", "한국!"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_charset(c.bytes, c.label), c.text) << c.label;
}

// Where the web's decoders and the vendor tables part: each row as browsers decode it.
// A part that ends inside a shifted run leaves nothing behind for the next part of the
// same charset, which starts again in its initial state.
TEST(DecodeCharset, EachPartStartsInTheCharsetsInitialState) {
  EXPECT_EQ(decode_charset("\x1B$B$3$s$", "ISO-2022-JP"), "こん\xEF\xBF\xBD");
  EXPECT_EQ(decode_charset("$3abc", "ISO-2022-JP"), "$3abc");
}

TEST(DecodeCharset, DecodesAsBrowsersDo) {
  const LegacyCase cases[] = {
      // Bytes a vendor left unassigned give the C1 code point of the same value...
      {"windows-1250", "\x81\x83\x88\x90\x98", "\xC2\x81\xC2\x83\xC2\x88\xC2\x90\xC2\x98"},
      {"windows-1251", "\x98", "\xC2\x98"},
      {"windows-1253", "\x81\x88\x8A\x9F", "\xC2\x81\xC2\x88\xC2\x8A\xC2\x9F"},
      {"windows-1254", "\x81\x8D\x8E\x9E", "\xC2\x81\xC2\x8D\xC2\x8E\xC2\x9E"},
      {"windows-1255", "\x81\x8A\x9F", "\xC2\x81\xC2\x8A\xC2\x9F"},
      {"windows-1257", "\x81\x83\x88\x8A\x8C", "\xC2\x81\xC2\x83\xC2\x88\xC2\x8A\xC2\x8C"},
      {"windows-1258", "\x81\x8A\x8D\x9A", "\xC2\x81\xC2\x8A\xC2\x8D\xC2\x9A"},
      {"windows-874", "\x81\x90\x99\x9F", "\xC2\x81\xC2\x90\xC2\x99\xC2\x9F"},
      {"iso-8859-11", "\x85\x81", "\xE2\x80\xA6\xC2\x81"},
      // ...but outside 0x80-0x9F an unassigned byte has no character.
      {"windows-1253", "\xAA", kFffd},
      {"windows-874", "\xDB\xFC", kFffd + kFffd},
      {"windows-1255", "\xCA\xD9", "\xD6\xBA" + kFffd},  // U+05BA is in the web's table
      {"macintosh", "\xC6\xF0", "\xE2\x88\x86\xEF\xA3\xBF"},  // increment, Apple logo
      {"koi8-u", "\xAE\xBE", "\xD1\x9E\xD0\x8E"},  // KOI8-RU's short u
      {"x-mac-cyrillic", "\xFF", "\xE2\x82\xAC"},
      {"ibm866", "\xF0", "\xD0\x81"},
      {"iso-8859-8-i", "\xE0", "\xD7\x90"},
      // Big5: leads 0x81-0x86 have no characters; a failed pair's ASCII trail is read
      // again on its own, any other trail goes with the pair.
      {"big5", "\x81\x40", kFffd + "@"},
      {"big5", "\x86\xFE" "a", kFffd + "a"},
      {"big5", "\x81\xA1\x40", kFffd + "@"},
      {"big5", "\xA1\x30", kFffd + "0"},
      {"big5", "x\xA1", "x" + kFffd},
      {"big5", "\x80\xFF", kFffd + kFffd},
      {"big5", "\x87\x40", "\xE4\x8F\xB0"},  // U+43F0, the first HKSCS pointer
      {"big5", "\x88\x62\x88\x64", "\xC3\x8A\xCC\x84\xC3\x8A\xCC\x8C"},  // letter and mark
      {"big5", "\x88\xA3\x88\xA5", "\xC3\xAA\xCC\x84\xC3\xAA\xCC\x8C"},
      {"big5", "\xA1\x40\xA4\x40", "\xE3\x80\x80\xE4\xB8\x80"},
      {"big5-hkscs", "\xC8\xA4", "\xF0\xA7\x98\x87"},  // U+27607, outside the BMP
  };
  for (const auto& c : cases) {
    std::string hex;
    for (unsigned char b : c.bytes) hex += fmt::format("{:02X} ", b);
    EXPECT_EQ(decode_charset(c.bytes, c.label), c.text) << c.label << ": " << hex;
  }
}

TEST(DecodeCharset, MalformedLegacyBytesBecomeReplacementCharacters) {
  // A lead byte cut by the end, and an invalid pair inside.
  EXPECT_EQ(decode_charset("ab\x82", "shift_jis"), "ab" + kFffd);
  std::string odd = decode_charset(std::string("A\x00" "B", 3), "utf-16le");
  EXPECT_EQ(odd, "A" + kFffd);
  // The web's replacement encodings give one replacement character.
  EXPECT_EQ(decode_charset("anything", "hz-gb-2312"), kFffd);
}

TEST(Base64Body, LenientForms) {
  EXPECT_EQ(decode_base64_body("SGVs\r\nbG8g\r\nd29y\r\nbGQ="), "Hello world");
  EXPECT_EQ(decode_base64_body("SGVsbG8"), "Hello");
  EXPECT_EQ(decode_base64_body("SGV*sbG8=!"), "Hello");
  EXPECT_EQ(decode_base64_body("SGVsbG8hX"), "Hello!");  // one dangling character dropped
  EXPECT_EQ(decode_base64_body("SGVsbG8=="), "Hello");   // broken padding
  EXPECT_EQ(decode_base64_body(""), "");
  EXPECT_EQ(decode_base64_body("=== \r\n ***"), std::nullopt);
}

TEST(QuotedPrintable, BodyAndHeaderModes) {
  struct Case {
    std::string in;
    bool header;
    std::string out;
  } cases[] = {
      {"a=\r\nb", false, "ab"},
      {"a= \t\nb", false, "ab"},
      {"x=4", false, "x=4"},
      {"x=41", false, "xA"},
      {"=ZZ", false, "=ZZ"},
      {"caf=C3=a9", false, "caf\xC3\xA9"},
      {"a_b=3F", true, "a b?"},
      {"a_b", false, "a_b"},
      {"a=\r\nb", true, "a=\r\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_quoted_printable(c.in, c.header), c.out) << c.in;
}

}  // namespace
}  // namespace bm::mail
