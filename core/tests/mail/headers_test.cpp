/*
 * Feeds literal mail text to the header parsers and compares the exact strings that come back.
 * split_headers parts a raw entity into a body and a header map with lower-case keys;
 * parse_header_params and header_param then take a single header value apart. Further tests cover
 * encoded words in both directions, splitting and vetting addresses, and dates as epoch
 * milliseconds. The tests share no state, and a failing table row prints its input.
 */
#include "mail/headers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bm::mail {
namespace {

// The first blank line wins whichever form it has, also where the two forms overlap.
TEST(SplitHeaders, TheEarliestBlankLineEndsTheHeaders) {
  // The second string is the expected body. Line ends after the winning blank line belong to it:
  // in the third case the CR LF pair is used up and both bare LFs remain.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A: 1\n\r\n\r\nx", "x"},     // CR LF CR LF right after a bare LF
      {"A: 1\r\n\nx", "x"},           // CR LF, then a bare LF
      {"A: 1\r\n\r\n\n\nx", "\n\nx"},  // the CR LF pair comes first
      {"A: 1\n\n\r\n\r\nx", "\r\n\r\nx"},
      {"A: 1\r\nB: 2\r\n", ""},      // no blank line: all headers
      {"A: 1\r\n\r", ""},             // a lone CR at the end is no blank line
  };
  for (const auto& [raw, body] : cases) EXPECT_EQ(split_headers(raw).body, body) << raw;
}

TEST(SplitHeaders, SplitsAtTheFirstBlankLineOfEitherForm) {
  SplitEntity e = split_headers("A: 1\n\nbody\r\n\r\nmore");
  EXPECT_EQ(e.headers.at("a"), "1");
  EXPECT_EQ(e.body, "body\r\n\r\nmore");
  SplitEntity crlf = split_headers("A: 1\r\nB:  two \r\n\r\nbody");
  EXPECT_EQ(crlf.headers.at("b"), "two");
  EXPECT_EQ(crlf.body, "body");
  // A blank line at the very start means there are no headers. Just that one line end is removed,
  // so the body keeps its closing CR LF.
  SplitEntity headerless = split_headers("\r\nbody only\r\n");
  EXPECT_TRUE(headerless.headers.empty());
  EXPECT_EQ(headerless.body, "body only\r\n");
  EXPECT_EQ(split_headers("\nbody").body, "body");
  SplitEntity none = split_headers("A: 1\r\nB: 2");
  EXPECT_EQ(none.headers.size(), 2u);
  EXPECT_EQ(none.body, "");
}

TEST(SplitHeaders, FirstOccurrenceWinsExceptToAndCc) {
  // The folded line belongs to the second Subject and is dropped with it. To and Cc are joined
  // instead, whatever the case of their names, and a fold becomes one space: "a" and "b", folded
  // "c", give "a, b c".
  SplitEntity e = split_headers(
      "Subject: first\nSubject: second\n  folded second\nTo: a\nTO: b\n\tc\nCc: x\ncc: y\nno colon line\n"
      "X-Long: one\n two\n\n");
  EXPECT_EQ(e.headers.at("subject"), "first");
  EXPECT_EQ(e.headers.at("to"), "a, b c");
  EXPECT_EQ(e.headers.at("cc"), "x, y");
  // A line that is no header line begins the body, as when a sender left out the
  // blank line; what follows it is body, not headers.
  EXPECT_FALSE(e.headers.contains("x-long"));
  EXPECT_EQ(e.body, "no colon line\nX-Long: one\n two\n\n");
  EXPECT_EQ(split_headers("X-Long: one\n two\n\nbody").headers.at("x-long"), "one two");
}

// C7 D1 and B1 B9 are the EUC-KR codes of the two syllables. They are not valid UTF-8, so the
// value needs the legacy charset to be read.
TEST(SplitHeaders, LegacyHeaderBytesReadAsEucKr) {
  SplitEntity e = split_headers("Subject: \xC7\xD1\xB1\xB9\n\n");
  EXPECT_EQ(e.headers.at("subject"), "한국");
}

TEST(HeaderParams, QuotedSemicolonsAndEscapes) {
  // A semicolon inside double quotes does not end the parameter, and single quotes are stripped as
  // well. A repeated name keeps its last value, so x is 2, unlike a repeated Subject header, where
  // the first wins.
  HeaderParams p = parse_header_params("Attachment; filename=\"a;b.txt\"; Name='x'; esc=\"q\\\"uote\"; bare; x=1; x=2");
  EXPECT_EQ(p.value, "attachment");
  EXPECT_EQ(p.params.at("filename"), "a;b.txt");
  EXPECT_EQ(p.params.at("name"), "x");
  EXPECT_EQ(p.params.at("esc"), "q\"uote");
  EXPECT_EQ(p.params.at("x"), "2");
  EXPECT_FALSE(p.params.contains("bare"));
  HeaderParams ctl = parse_header_params("text/plain;\r\n\tcharset=\"utf-8\"\x01");
  EXPECT_EQ(ctl.value, "text/plain");
  EXPECT_EQ(ctl.params.at("charset"), "utf-8");
}

TEST(HeaderParam, ExtendedContinuedAndPlainForms) {
  // The starred form beats the plain one although it comes later. Its value holds charset,
  // language and percent-encoded bytes, parted by single quotes.
  auto params = parse_header_params("attachment; filename=\"plain.txt\"; filename*=UTF-8''%ED%95%9C.txt").params;
  EXPECT_EQ(header_param(params, "filename"), "한.txt");
  auto continued = parse_header_params("x; name*0*=UTF-8''a%20; name*1=b").params;
  EXPECT_EQ(header_param(continued, "name"), "a b");
  auto sjis = parse_header_params("x; name*=shift_jis'ja'%93%FA%96%7B.pdf").params;
  EXPECT_EQ(header_param(sjis, "name"), "日本.pdf");
  // Pieces are joined by number, not by position: C7 D1 from piece 0 must precede B1 B9, and the
  // charset named in piece 0 applies to the joined bytes.
  auto euckr = parse_header_params("x; filename*1*=%B1%B9.txt; filename*0*=euc-kr''%C7%D1").params;
  EXPECT_EQ(header_param(euckr, "filename"), "한국.txt");
  auto encoded = parse_header_params("x; name=\"=?UTF-8?B?7ZWc6rWt?=.doc\"").params;
  EXPECT_EQ(header_param(encoded, "name"), "한국.doc");
  EXPECT_EQ(header_param(encoded, "filename"), std::nullopt);
}

// White space between two decoded words is dropped, but it stays beside plain text or a word that
// cannot be decoded, which is left as written. Bytes of neighbouring words are joined before the
// charset is applied: ED 95 9C EA and B5 AD form two whole syllables only together.
TEST(EncodedWords, DecodesRunsAcrossWordsAndCharsets) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"=?ISO-8859-1?Q?caf=E9_noir?=", "café noir"},
      // "한국" split inside the second character across two words.
      {"=?UTF-8?B?7ZWc6g==?=\r\n =?UTF-8?B?ta0=?=", "한국"},
      {"=?utf-8?B?7ZWc?= =?utf-8?B?6rWt?=", "한국"},
      {"=?utf-8?X?abc?= tail", "=?utf-8?X?abc?= tail"},
      {"a =?utf-8?Q?b?= c", "a b c"},
      {"=?utf-8?Q?x?= middle =?utf-8?Q?y?=", "x middle y"},
      {"=?iso-2022-jp?B?GyRCJDMkcyRLJEEkTxsoQg==?=", "こんにちは"},
      {"=?Shift_JIS?B?grGC8YLJgr+CzQ==?=", "こんにちは"},
      {"=?EUC-KR?B?x9GxuQ==?=", "한국"},
      {"=?windows-1252?Q?=93quoted=94?=", "“quoted”"},
      {"=?utf-8?Q?ok?= =?utf-8?B?!!!?= =?utf-8?Q?z?=", "ok =?utf-8?B?!!!?= z"},
      {"=?utf-8?Q?a?= =?utf-8?Q?open", "a =?utf-8?Q?open"},
      {"=?utf-8?Q?a?= =?utf-8 =?utf-8?Q?b?=", "a =?utf-8 =?utf-8?Q?b?="},
      {"plain =?broken", "plain =?broken"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_encoded_words(c.in), c.out) << c.in;
}

TEST(EncodeHeaderWord, AsciiStaysAndOtherTextIsOneWord) {
  EXPECT_EQ(encode_header_word("Hello\r\nWorld"), "Hello  World");
  EXPECT_EQ(encode_header_word("한국"), "=?UTF-8?B?7ZWc6rWt?=");
  std::string long_text(300, 'x');
  long_text += "é";
  EXPECT_EQ(decode_encoded_words(encode_header_word(long_text)), long_text);
}

// The name comes from the phrase before the angle brackets, failing that from a comment, and
// failing that from the address itself, so a bare "box" fills both fields.
TEST(SplitAddress, NameAndAddress) {
  struct Case {
    const char* in;
    const char* name;
    const char* address;
  } cases[] = {
      {"Front Desk <box>", "Front Desk", "box"},
      {"box", "box", "box"},
      {"<box>", "box", "box"},
      {"\"Doe, Jane\" <jane@example.com>", "Doe, Jane", "jane@example.com"},
      {"'Ann' <ann@example.com>", "Ann", "ann@example.com"},
      {"\"quoted@example.com\"", "quoted@example.com", "quoted@example.com"},
      {"broken> <", "broken> <", "broken> <"},
      // A comment names the sender when no phrase does; nested parentheses stay in it.
      {"box@host (Mail Delivery System)", "Mail Delivery System", "box@host"},
      {"a@b (outer (inner) text)", "outer (inner) text", "a@b"},
      {"a@b (with \\) paren)", "with ) paren", "a@b"},
      {"Pat <p@x> (Sales)", "Pat", "p@x"},
      // Quoted strings lose their quotes and escapes wherever they stand in the phrase.
      {"Pat \"the\" Smith <p@x>", "Pat the Smith", "p@x"},
      {"\"O\\\"Brien, Pat\" <pat@x>", "O\"Brien, Pat", "pat@x"},
      {"\"a <not> b\" <real@x>", "a <not> b", "real@x"},
      // Syntax that does not close is read the old way rather than lost.
      {"\"Unclosed <a@b>", "\"Unclosed", "a@b"},
      {"Open (comment <a@b>", "Open (comment", "a@b"},
  };
  for (const auto& c : cases) {
    MailAddress a = split_address(c.in);
    EXPECT_EQ(a.name, c.name) << c.in;
    EXPECT_EQ(a.address, c.address) << c.in;
  }
}

TEST(CleanAddress, RefusesWhatCouldBreakACommandLine) {
  EXPECT_TRUE(is_clean_address("a@example.com"));
  // The bytes C2 A0 and C2 85 are a no-break space and a next-line control in UTF-8. Their
  // literals are split before the b, a hex digit that would otherwise join the escape.
  for (std::string bad : {std::string(), std::string("a b"), std::string("<ab>"), std::string("a\tb"),
                          std::string("a\xC2\xA0" "b"), std::string("a\r\nRCPT"), std::string("a\xC2\x85" "b")})
    EXPECT_FALSE(is_clean_address(bad)) << bad;
}

TEST(MailDate, Rfc2822Rfc3339AndFallbacks) {
  // 2025-07-01 00:05:00 UTC
  const std::int64_t expected = 1751328300000;
  // The offset is subtracted to reach UTC: 09:05 at +0900 is 00:05, and 20:05 EDT on 30 June is
  // 00:05 on 1 July.
  EXPECT_EQ(parse_mail_date("Tue, 1 Jul 2025 09:05:00 +0900 (KST)"), expected);
  EXPECT_EQ(parse_mail_date("1 Jul 2025 00:05 GMT"), expected);
  EXPECT_EQ(parse_mail_date("Mon, 30 Jun 2025 20:05:00 EDT"), expected);
  EXPECT_EQ(parse_mail_date("Tue,  1 Jul  2025 09:05:00 +0900"), expected);
  EXPECT_EQ(parse_mail_date("2025-07-01T00:05:00.250Z"), expected + 250);
  EXPECT_EQ(parse_mail_date("2025-07-01T09:05:00+09:00"), expected);
  EXPECT_EQ(parse_mail_date("1 Jul 25 00:05:00 +0000"), expected);
  // Well-formed text for a time that does not exist, such as 31 February or hour 25, is refused
  // rather than rolled over into the next month or day.
  for (const char* bad : {"garbage", "yesterday", "", "31 Feb 2025 00:00:00 +0000", "1 Jul 2025 25:00:00 +0000"})
    EXPECT_EQ(parse_mail_date(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace bm::mail
