/*
 * Feeds raw messages to the mail parser and compares the fields it returns: decoded headers, text
 * and HTML bodies, snippet, attachments, date and verification flag. Messages come from fixture
 * files where exact bytes in old charsets matter, and are built in the test where size, nesting or
 * a single header matters. A later group covers the limits on inline images, and the last one
 * huge, deeply nested and cut-off input, where the parser must still return what it could read.
 */
#include "mail/message_parser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "support/app_log.h"
#include "system/base64.h"

namespace bm::mail {
namespace {

// Binary mode keeps line endings and non-UTF-8 bytes as stored. A missing file is reported by
// name, but the test goes on with empty text.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(BM_MAIL_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The parse time stands in for a missing or unreadable date.
void expect_parse_time(const ParsedMail& m, std::int64_t before) {
  // The two clock readings enclose the parse, so the check needs no fixed time. The caller must
  // take its reading before parsing.
  EXPECT_GE(m.date_ms, before);
  EXPECT_LE(m.date_ms, now_ms());
}

TEST(ParseMail, MultipartAlternative) {
  ParsedMail m = parse_mail(fixture("alternative.eml"));
  EXPECT_EQ(m.message_id, "<alt-1@example.com>");
  EXPECT_EQ(m.in_reply_to, "");
  EXPECT_EQ(m.subject, "Café plans");
  EXPECT_EQ(m.from_name, "Ann Lee");
  EXPECT_EQ(m.from_addr, "ann@example.com");
  EXPECT_EQ(m.to_addrs, "Bob <bob@example.org>, carol@example.org");
  EXPECT_EQ(m.cc_addrs, "한국 <kr@example.kr>");
  EXPECT_EQ(m.reply_to, "");
  EXPECT_EQ(m.body_text, "Let's meet at the café tomorrow.");
  EXPECT_EQ(m.body_html, "<p>Let&#39;s meet at the <b>café</b> tomorrow.</p>");
  EXPECT_EQ(m.snippet, "Let's meet at the café tomorrow.");
  EXPECT_TRUE(m.attachments.empty());
  // 2025-07-01 00:05:00 UTC, in milliseconds.
  EXPECT_EQ(m.date_ms, 1751328300000);
  EXPECT_FALSE(m.auth_verified);
}

TEST(ParseMail, MixedWithAttachmentsAndInlineImages) {
  const std::string raw = fixture("mixed_attachments.eml");
  testing::LogSince log;
  ParsedMail m = parse_mail(raw);
  EXPECT_TRUE(log.has("mail: resolved 2 inline cid image(s) in html body")) << log.text();
  EXPECT_EQ(m.message_id, "<mix-1@example.com>");
  EXPECT_EQ(m.in_reply_to, "<alt-1@example.com>");
  EXPECT_EQ(m.reply_to, "desk@example.org");
  EXPECT_EQ(m.from_name, "Bob");
  EXPECT_EQ(m.date_ms, 1751450400000);
  // The photo is folded into the HTML and still listed here, as image/jpg with 12 bytes, although
  // its data URL says image/jpeg. The logo is folded but not listed. A part without a name is
  // called "attachment".
  const std::vector<AttachmentInfo> expected = {
      {"photo.jpg", "image/jpg", 12},
      {"notes.txt", "text/plain", 13},
      {"한국 report.pdf", "application/pdf", 13},
      {"data.bin", "application/octet-stream", 10},
      {"attachment", "application/zip", 2},
  };
  EXPECT_EQ(m.attachments, expected);
  EXPECT_EQ(m.body_text, "");
  // The bytes 0 to 39 are appended one by one because the first is NUL, which would end a string
  // literal's text early.
  std::string png = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 40; ++i) png += static_cast<char>(i);
  const std::string logo = "data:image/png;base64," + system::base64_encode(png);
  const std::string photo = "data:image/jpeg;base64," + system::base64_encode("\xff\xd8\xff\xe0JFIFdata");
  // One image may be used more than once: the logo goes in twice, while the reference to
  // logo@example2 stays as written.
  EXPECT_EQ(m.body_html, "<html><body><img src=\"" + logo + "\"><img src='" + logo +
                             "'> <img src=\"cid:logo@example2\"> <img src=\"" + photo + "\"></body></html>");
  EXPECT_EQ(m.snippet, "");

  // The extracted files come in the same order as the parsed attachment list, so an index into one
  // fits the other; files[2] is the 13-byte PDF.
  auto files = extract_attachments(raw);
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[2].second, "%PDF-1.4 tiny");
  EXPECT_EQ(files[3].second, "0123456789");
}

TEST(ParseMail, DecodedNamesLoseNulAndReorderingControls) {
  // Encoded words can carry what a raw header cannot: NUL (=00) and U+202E (=E2=80=AE).
  const std::string raw =
      "From: =?UTF-8?Q?Bob=E2=80=AE_kcab?= <bob@example.com>\r\n"
      "Subject: =?UTF-8?Q?Pay_=00now_=E2=80=AEfdp.exe?=\r\n"
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
      "--b\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename*=UTF-8''invoice%E2%80%AEfdp.exe\r\n\r\nxx\r\n--b--\r\n";
  // U+202E makes the text after it display right to left, which can disguise a file's real
  // extension. It has to be removed after decoding, since before that it is only encoded
  // characters. The file name takes a different route, percent encoding, and needs the same
  // treatment.
  ParsedMail m = parse_mail(raw);
  EXPECT_EQ(m.subject, "Pay now fdp.exe");
  EXPECT_EQ(m.from_name, "Bob kcab");
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments[0].filename, "invoicefdp.exe");
}

TEST(ParseMail, NestedMessageIsAnAttachmentAndDeepTextIsRead) {
  ParsedMail m = parse_mail(fixture("nested_rfc822.eml"));
  // An address without a display name serves as the name too.
  EXPECT_EQ(m.from_name, "dave@example.net");
  EXPECT_EQ(m.from_addr, "dave@example.net");
  EXPECT_EQ(m.subject, "Fwd: Inner");
  // The text of the inner message stays out of the outer body; the whole message is counted as one
  // attachment of 164 bytes.
  EXPECT_EQ(m.body_text, "Forwarding below.");
  EXPECT_EQ(m.date_ms, 1751569200000);
  const std::vector<AttachmentInfo> expected = {{"Inner.eml", "message/rfc822", 164}};
  EXPECT_EQ(m.attachments, expected);
}

TEST(ParseMail, LegacyCharsetsInHeadersAndBodies) {
  ParsedMail m = parse_mail(fixture("legacy_charsets.eml"));
  EXPECT_EQ(m.from_name, "山田");
  EXPECT_EQ(m.from_addr, "yamada@example.jp");
  EXPECT_EQ(m.to_addrs, "김철수 <kim@example.kr>, José <jose@example.es>");
  EXPECT_EQ(m.subject, "会議の件について");
  // Each text part is decoded by itself and the results are joined with a blank line, so one body
  // can mix several charsets.
  EXPECT_EQ(m.body_text, "こんにちは、世界\n\nよろしく\n\n“Smart quotes” € 5\n\n안녕하세요");
  // The snippet folds each run of line breaks into a single space.
  EXPECT_EQ(m.snippet, "こんにちは、世界 よろしく “Smart quotes” € 5 안녕하세요");
  const std::vector<AttachmentInfo> expected = {{"계약.txt", "application/octet-stream", 1}};
  EXPECT_EQ(m.attachments, expected);
  EXPECT_EQ(m.date_ms, 1751583600000);
}

TEST(ParseMail, EucKrHtmlUnderAWrongLabelAndAnUnreadableDate) {
  const std::int64_t before = now_ms();
  ParsedMail m = parse_mail(fixture("euc_kr_html.eml"));
  EXPECT_EQ(m.from_name, "홍길동");
  EXPECT_EQ(m.subject, "회의 안내");
  EXPECT_EQ(m.body_html,
            "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\"></head>"
            "<body>회의 안내</body></html>\r\n");
  // HTML alone does not fill the text body; only the snippet is drawn from it, with the tags
  // removed.
  EXPECT_EQ(m.body_text, "");
  EXPECT_EQ(m.snippet, "회의 안내");
  expect_parse_time(m, before);
}

TEST(ParseMail, MissingCharsetAndMissingContentType) {
  ParsedMail m = parse_mail(fixture("missing_charset.eml"));
  EXPECT_EQ(m.body_text, "Price: 5€, café.\r\n");
  // The header block is neither UTF-8 nor EUC-KR: read lossily.
  EXPECT_EQ(m.subject, "caf\xEF\xBF\xBD.");

  const std::int64_t before = now_ms();
  ParsedMail plain = parse_mail(fixture("no_content_type.eml"));
  // A bare word without a domain is kept as both name and address instead of being dropped.
  EXPECT_EQ(plain.from_name, "box");
  EXPECT_EQ(plain.from_addr, "box");
  EXPECT_EQ(plain.body_text, "just text 한\n");
  EXPECT_EQ(plain.snippet, "just text 한");
  expect_parse_time(plain, before);
}

TEST(ParseMail, MalformedBoundaryKeepsWhatCanBeRead) {
  // A boundary counts only at the start of a line, padding after it is accepted, and a last part
  // without a closing delimiter runs to the end of the input.
  ParsedMail m = parse_mail(fixture("malformed_boundary.eml"));
  EXPECT_EQ(m.body_text,
            "first part mentions --BND mid-line\n\nsecond part after padded delimiter\n\nthird part never closed\r\n");
}

const std::string kReviewSummary =
    "[Calendar Invite]\nmethod: request\nsummary: Quarterly review\nstart: 2025-07-10 14:00 (Asia/Seoul)\n"
    "end: 2025-07-10 15:00 (Asia/Seoul)\nlocation: Room 7\nstatus: CONFIRMED\nuid: evt-42@example.com\n"
    "organizer: Front Desk <desk@example.com>";

TEST(ParseMail, CalendarInviteAppendedOnceToTheBody) {
  testing::LogSince log;
  ParsedMail m = parse_mail(fixture("calendar_invite.eml"));
  EXPECT_TRUE(log.has("mail: mail parsed with 1 calendar invite(s)")) << log.text();
  // The summary follows the message's own text after a blank line, while the snippet below still
  // shows that text alone.
  EXPECT_EQ(m.body_text, "You are invited.\n\n" + kReviewSummary);
  EXPECT_EQ(m.body_html, "<p>You are <b>invited</b>.</p>");
  EXPECT_EQ(m.snippet, "You are invited.");
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments[0].filename, "invite.ics");
  EXPECT_EQ(m.attachments[0].content_type, "application/ics");
  EXPECT_EQ(m.date_ms, 1751846400000);
}

TEST(ParseMail, HtmlOnlyInviteGetsTheHtmlLinesAndTheSummary) {
  ParsedMail m = parse_mail(fixture("html_only_invite.eml"));
  // Unlike the HTML-only mail without an invite, whose text body stays empty, the HTML is turned
  // into lines here, so that the summary does not replace what the mail said.
  EXPECT_EQ(m.body_text,
            "Meeting cancelled\nSorry & thanks\n\n[Calendar Invite]\nmethod: cancel (this event is cancelled)\n"
            "summary: Standup\nstart: 2025-07-11 01:00 UTC");
  EXPECT_EQ(m.snippet, "Meeting cancelled Sorry & thanks");
}

TEST(ParseMail, InviteOnlyMessageTakesItsSnippetFromTheSummary) {
  ParsedMail m = parse_mail(
      "Content-Type: text/calendar\r\n\r\nBEGIN:VEVENT\r\nSUMMARY:Solo\r\nEND:VEVENT\r\n");
  EXPECT_EQ(m.body_text, "[Calendar Invite]\nsummary: Solo");
  // With no other text to show, the summary itself becomes the snippet, on one line.
  EXPECT_EQ(m.snippet, "[Calendar Invite] summary: Solo");
}

TEST(ParseMail, AuthenticationResultsFirstHeaderOnly) {
  struct Case {
    const char* file;
    bool verified;
  } cases[] = {{"auth_pass.eml", true}, {"auth_fail.eml", false}, {"auth_softfail.eml", false}};
  for (const auto& c : cases) {
    ParsedMail m = parse_mail(fixture(c.file));
    EXPECT_EQ(m.auth_verified, c.verified) << c.file;
    // The address keeps the capitals of its domain as the sender wrote them.
    EXPECT_EQ(m.from_addr, std::string(c.file) == "auth_pass.eml" ? "boss@Example.com" : "boss@example.com");
  }
}

// What senders write and other readers take (Python's email package among them):
// the fields each message must give.
TEST(ParseMail, ReadsAddressesDatesTypesAndBodiesAsSendersWriteThem) {
  const std::int64_t july_first = 1751328300000;  // 2025-07-01 00:05:00 UTC
  // Each row changes one habit of real senders. The date rows all lead to the same instant: 09:05
  // at +0900 is 00:05 UTC, and a missing, unreadable or impossible zone such as +0960 leaves 00:05
  // to be read as UTC. Rows without a date expect the parse time.
  struct {
    const char* name;
    std::string raw;
    std::string from_name, from_addr;
    std::optional<std::int64_t> date;  // none: the parse time
    std::string body_text;
    // The default lets a row leave this out, which then asserts that the message has no
    // attachments.
    std::vector<std::string> attachment_types = {};
  } cases[] = {
      {"a comment names the sender when no phrase does (Postfix bounces)",
       "From: MAILER-DAEMON@mail.example.com (Mail Delivery System)\r\nSubject: Undelivered\r\n\r\nbounced",
       "Mail Delivery System", "MAILER-DAEMON@mail.example.com", std::nullopt, "bounced"},
      {"a comment after an angle address", "From: <ops@example.com> (Ops Team)\r\n\r\nx", "Ops Team",
       "ops@example.com", std::nullopt, "x"},
      {"a phrase wins over a comment", "From: Pat <pat@example.com> (Sales)\r\n\r\nx", "Pat", "pat@example.com",
       std::nullopt, "x"},
      {"a quoted pair in a quoted name", "From: \"O\\\"Brien, Pat\" <pat@example.com>\r\n\r\nx", "O\"Brien, Pat",
       "pat@example.com", std::nullopt, "x"},
      {"an escaped backslash", "From: \"Back\\\\slash\" <b@example.com>\r\n\r\nx", "Back\\slash", "b@example.com",
       std::nullopt, "x"},
      {"parentheses a decoded name holds are its text", "From: =?UTF-8?Q?Kim_(Sales)?= <kim@example.com>\r\n\r\nx",
       "Kim (Sales)", "kim@example.com", std::nullopt, "x"},
      {"an unreadable zone keeps the time as UTC", "Date: Tue, 1 Jul 2025 00:05:00 H0500\r\n\r\nx", "", "",
       july_first, "x"},
      {"no zone at all", "Date: Tue, 1 Jul 2025 00:05:00\r\n\r\nx", "", "", july_first, "x"},
      {"a zone with 60 minutes", "Date: 1 Jul 2025 00:05:00 +0960\r\n\r\nx", "", "", july_first, "x"},
      {"a known zone then a word", "Date: 1 Jul 2025 09:05:00 +0900 KST\r\n\r\nx", "", "", july_first, "x"},
      {"text without its subtype is plain text", "Content-Type: text\r\n\r\nplain words", "", "", std::nullopt,
       "plain words"},
      {"text without subtype keeps its charset", "Content-Type: text; charset=iso-8859-1\r\n\r\ncaf\xe9", "", "",
       std::nullopt, "caf\xc3\xa9"},
      {"a named part without subtype stays an attachment",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nhello\r\n--b\r\nContent-Type: application; "
       "name=x.bin\r\n\r\n\x01\x02\r\n--b--\r\n",
       "", "", std::nullopt, "hello", {"application/octet-stream"}},
      {"an RFC 2231 boundary",
       "Content-Type: multipart/mixed; boundary*=us-ascii''part%2Done\r\n\r\n--part-one\r\nContent-Type: "
       "text/plain\r\n\r\ninside\r\n--part-one--\r\n",
       "", "", std::nullopt, "inside"},
      {"an RFC 2231 boundary in pieces",
       "Content-Type: multipart/mixed;\r\n boundary*0=\"ab\"; boundary*1=\"cd\"\r\n\r\n--abcd\r\n\r\njoined\r\n--abcd--",
       "", "", std::nullopt, "joined"},
      {"no blank line after the headers", "Subject: hi\r\nFrom: a@example.com\r\nHello there\r\nSecond line\r\n",
       "a@example.com", "a@example.com", std::nullopt, "Hello there\r\nSecond line\r\n"},
      {"no blank line in a part",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\nInside the part\r\n--b--",
       "", "", std::nullopt, "Inside the part"},
      {"a blank space before a header's colon", "Subject : spaced\r\nFrom : a@example.com\r\n\r\nbody", "a@example.com",
       "a@example.com", std::nullopt, "body"},
  };
  for (const auto& c : cases) {
    // Puts the row's name into any failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.name);
    const std::int64_t before = now_ms();
    ParsedMail m = parse_mail(c.raw);
    EXPECT_EQ(m.from_name, c.from_name);
    EXPECT_EQ(m.from_addr, c.from_addr);
    if (c.date)
      EXPECT_EQ(m.date_ms, *c.date);
    else
      expect_parse_time(m, before);
    EXPECT_EQ(m.body_text, c.body_text);
    std::vector<std::string> types;
    for (const auto& a : m.attachments) types.push_back(a.content_type);
    EXPECT_EQ(types, c.attachment_types);
  }
}

TEST(ParseMail, HeadersOnlyAndEmptyInput) {
  const std::int64_t before = now_ms();
  // The second input is empty text: it must give empty fields and the parse time, not an error.
  for (const char* raw : {"Subject: only\r\nFrom: =?UTF-8?B?7ZWc6rWt?= <box>\r\n", ""}) {
    ParsedMail m = parse_mail(raw);
    EXPECT_EQ(m.body_text, "");
    EXPECT_EQ(m.body_html, "");
    EXPECT_EQ(m.snippet, "");
    EXPECT_TRUE(m.attachments.empty());
    expect_parse_time(m, before);
  }
  ParsedMail named = parse_mail("Subject: only\r\nFrom: =?UTF-8?B?7ZWc6rWt?= <box>\r\n");
  EXPECT_EQ(named.from_name, "한국");
  EXPECT_EQ(named.from_addr, "box");
}

// Builds a two-part message, the HTML first and the image after it, so references come before the
// part they name. The image part brings its own headers and blank line, and neither argument may
// hold a line starting with "--r".
std::string related_html(const std::string& html, const std::string& image_part) {
  return "Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\nContent-Type: text/html\r\n\r\n" + html +
         "\r\n--r\r\n" + image_part + "\r\n--r--\r\n";
}

TEST(ParseMail, InlineImageFoldingStopsAt32References) {
  std::string html;
  // Forty references to one image: the limit counts references, not images, so 32 become data URLs
  // and 8 keep their cid form.
  for (int i = 0; i < 40; ++i) html += "<img src=\"cid:logo\">";
  ParsedMail m = parse_mail(related_html(html, "Content-Type: image/gif\r\nContent-ID: <logo>\r\n\r\nGIF89a"));
  const std::string url = "data:image/gif;base64," + system::base64_encode("GIF89a");
  std::size_t folded = 0;
  for (std::size_t at = m.body_html.find(url); at != std::string::npos; at = m.body_html.find(url, at + 1)) ++folded;
  EXPECT_EQ(folded, 32u);
  std::size_t left = 0;
  // The closing quote is part of the search text, so only whole references to this id are counted.
  for (std::size_t at = m.body_html.find("cid:logo\""); at != std::string::npos; at = m.body_html.find("cid:logo\"", at + 1))
    ++left;
  EXPECT_EQ(left, 8u);
}

TEST(ParseMail, PercentEncodedContentIdMatchesItsDecodedReference) {
  // The Content-ID is percent-encoded, while the HTML refers to it once with a plain space and
  // once encoded without quotes. Both must reach the same image.
  ParsedMail m = parse_mail(related_html("<img src=\"cid:my logo\"><img src=cid:my%20logo>",
                                         "Content-Type: image/png\r\nContent-ID: <my%20logo>\r\n\r\nPNG"));
  const std::string url = "data:image/png;base64," + system::base64_encode("PNG");
  EXPECT_EQ(m.body_html, "<img src=\"" + url + "\"><img src=" + url + ">");
}

TEST(ParseMail, FoldingKeepsTheHtmlUnderItsLimits) {
  // Four images of 512 KiB referred to twice each: the data URLs would add about
  // 5.5 MB, so folding stops before 3 MiB of additions.
  std::string raw = "Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\nContent-Type: text/html\r\n\r\n";
  // Single letters serve as content ids, and each image below is filled with its own letter.
  for (char c : std::string("abcd")) raw += std::string("<img src=\"cid:") + c + "\"><img src=\"cid:" + c + "\">";
  raw += "\r\n";
  for (char c : std::string("abcd"))
    raw += std::string("--r\r\nContent-Type: image/png\r\nContent-ID: <") + c +
           ">\r\nContent-Transfer-Encoding: base64\r\n\r\n" + system::base64_encode(std::string(524288, c)) + "\r\n";
  raw += "--r--\r\n";
  ParsedMail m = parse_mail(raw);
  EXPECT_LE(m.body_html.size(), kMaxFoldedHtmlBytes);
  // Base64 turns 524288 bytes into 699052 characters, so one data URL and the small remaining HTML
  // cannot pass this bound.
  EXPECT_GT(m.body_html.size(), 2u * 699064u);  // at least two data URLs went in
  // Images over the limit keep their cid reference instead of being cut in the middle.
  EXPECT_NE(m.body_html.find("cid:"), std::string::npos);
}

TEST(ParseMailHostile, HugeHeaderLineIsBounded) {
  std::string raw = "Subject: " + std::string(10 * 1024 * 1024, 'a') + "\r\nFrom: x@example.com\r\n\r\nbody";
  ParsedMail m = parse_mail(raw);
  // The 10 MiB subject is kept whole, and the header and body after it must still be found.
  EXPECT_EQ(m.subject.size(), 10u * 1024 * 1024);
  EXPECT_EQ(m.from_addr, "x@example.com");
  EXPECT_EQ(m.body_text, "body");
  EXPECT_EQ(m.snippet, "body");
}

TEST(ParseMailHostile, ThousandNestedPartsStopAtTheDepthLimit) {
  std::string entity = "Content-Type: text/plain\r\n\r\nbottom";
  // Built from the inside out, so z0 is the innermost boundary and z999 the outermost. A separate
  // boundary for each level keeps an inner delimiter from closing an outer part.
  for (int i = 0; i < 1000; ++i)
    entity = "Content-Type: multipart/mixed; boundary=\"z" + std::to_string(i) + "\"\r\n\r\n--z" + std::to_string(i) +
             "\r\n" + entity + "\r\n--z" + std::to_string(i) + "--";
  ParsedMail m = parse_mail("Subject: bomb\r\n" + entity);
  EXPECT_EQ(m.subject, "bomb");
  // The text at the bottom lies beyond the depth limit, so it is left out without spoiling the
  // outer headers.
  EXPECT_EQ(m.body_text, "");
  EXPECT_TRUE(m.attachments.empty());
}

TEST(ParseMailHostile, ManyInlineImagesAgainstALargeHtmlBody) {
  // 20,000 one-byte images against 1 MB of HTML: only the referenced one is folded,
  // and the others cost no scan of the body each.
  std::string html(1 << 20, 'h');
  // The id n1x is no part's id but begins with n1, which is one. It must stay untouched, so ids
  // have to match as a whole.
  html += "<img src=\"cid:wanted\"><img src=\"cid:n1x\">";
  std::string raw = "Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\nContent-Type: text/html\r\n\r\n" + html + "\r\n";
  for (int i = 0; i < 20000; ++i)
    raw += "--r\r\nContent-Type: image/gif\r\nContent-ID: <n" + std::to_string(i) + ">\r\n\r\nG\r\n";
  // The wanted image comes last, after 20,000 others that nothing refers to; its one byte "W" is
  // "Vw==" in base64.
  raw += "--r\r\nContent-Type: image/gif\r\nContent-ID: <wanted>\r\n\r\nW\r\n--r--\r\n";
  ParsedMail m = parse_mail(raw);
  EXPECT_NE(m.body_html.find("<img src=\"data:image/gif;base64,Vw==\">"), std::string::npos);
  EXPECT_NE(m.body_html.find("cid:n1x"), std::string::npos);
  EXPECT_EQ(m.body_html.find("cid:wanted"), std::string::npos);
}

TEST(ParseMailHostile, ManySiblingPartsAndTruncatedInput) {
  std::string raw = "Content-Type: multipart/mixed; boundary=s\r\n\r\n";
  // No closing delimiter follows, and the last of the 1000 parts must still be counted.
  for (int i = 0; i < 1000; ++i) raw += "--s\r\nContent-Type: application/pdf; name=f.pdf\r\n\r\nx\r\n";
  ParsedMail m = parse_mail(raw);
  EXPECT_EQ(m.attachments.size(), 1000u);
  const std::string full = fixture("mixed_attachments.eml");
  // Cuts the message every 97 bytes, starting with nothing at all, so it breaks off inside
  // headers, delimiters and encoded data.
  for (std::size_t cut = 0; cut < full.size(); cut += 97) {
    ParsedMail part = parse_mail(std::string_view(full).substr(0, cut));
    // The bound is 720 bytes: 180 characters of at most four UTF-8 bytes each.
    EXPECT_LE(part.snippet.size(), 180u * 4);
  }
}

}  // namespace
}  // namespace bm::mail
