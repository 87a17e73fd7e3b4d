/*
 * Checks the exact bytes of outgoing mail: headers, encoded names, base64 bodies and multipart
 * containers. Tests start from simple(), change a field or two and call
 * build_outgoing_message_at() with a fixed instant, so dates, ids and boundaries can be predicted
 * apart from the process id. Header checks go through header_block() and has_line(). Two tests
 * also send the result back through parse_mail() or extract_attachments(), which ties the writer
 * to the project's own reader.
 */
#include "mail/outgoing_message.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "mail/message_parser.h"
#include "mail/mime_walk.h"

namespace bm::mail {
namespace {

using std::chrono::system_clock;

// Saturday, 5 December 2026, 09:04:00 UTC.
const system_clock::time_point kInstant = system_clock::time_point(std::chrono::seconds(1796461440));

// Keeps the line break of the last header, so that has_line() can match that header like the
// others.
std::string header_block(const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n") + 2); }

// Compares a whole line, not a part of one. The line break put in front lets the very first header
// match too.
bool has_line(const std::string& raw, const std::string& line) {
  return ("\r\n" + header_block(raw)).find("\r\n" + line + "\r\n") != std::string::npos;
}

OutgoingMail simple() {
  OutgoingMail mail;
  mail.display_name = "Alice Kim";
  mail.address = "alice@example.test";
  mail.to = "bob@example.test";
  mail.subject = "Lunch";
  mail.body = "See you at noon.";
  return mail;
}

TEST(OutgoingMessageTest, APlainMailIsExactlyItsHeadersAndBase64Body) {
  BuiltMessage built = build_outgoing_message_at(simple(), kInstant);
  // The id is made of the instant in milliseconds, the process id and the sender's domain, so the
  // process id has to be read at run time.
  std::string id = fmt::format("<bm-1796461440000.{}@example.test>", ::getpid());
  EXPECT_EQ(built.message_id, id);
  EXPECT_EQ(built.raw,
            "Date: Sat, 5 Dec 2026 09:04:00 +0000\r\n"
            "From: Alice Kim <alice@example.test>\r\n"
            "To: bob@example.test\r\n"
            "Subject: Lunch\r\n"
            "Message-ID: " +
                id +
                "\r\n"
                "MIME-Version: 1.0\r\n"
                "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                "Content-Transfer-Encoding: base64\r\n"
                "\r\n"
                "U2VlIHlvdSBhdCBub29uLg==\r\n");
}

TEST(OutgoingMessageTest, HeaderValuesAreCleanedAndEncodedAsTheyMust) {
  // The change runs on a fresh simple() mail, so cases do not affect one another. Lambdas without
  // captures convert to this plain function pointer.
  struct Case {
    const char* what;
    void (*change)(OutgoingMail&);
    const char* line;    // a header line that must stand
    const char* absent;  // a header name that must not stand, or nothing
  };
  // CR and LF become one space each, so "one\r\ntwo" has two spaces and text after a break in To
  // stays inside To. Outer white space is trimmed. An empty To or Subject keeps its header,
  // whereas an empty Cc loses it. A Korean display name is encoded, but To passes through as raw
  // UTF-8.
  const Case cases[] = {
      {"no at sign",
       [](OutgoingMail& m) {
         // With no display name the address stands alone, without angle brackets.
         m.address = "alice";
         m.display_name = "";
       },
       "From: alice", nullptr},
      {"name equals address", [](OutgoingMail& m) { m.display_name = " ALICE@Example.test "; },
       "From: alice@example.test", nullptr},
      {"control bytes in the address",
       [](OutgoingMail& m) {
         // The literal is split after \x01 because a hex escape takes in all hex digits that
         // follow, and "ce" would become part of it.
         m.address =
             "ali\x01"
             "ce@exa\x7fmple.test";
         m.display_name = "";
       },
       "From: alice@example.test", nullptr},
      {"Korean name", [](OutgoingMail& m) { m.display_name = "김앨리스"; },
       "From: =?UTF-8?B?6rmA7JWo66as7Iqk?= <alice@example.test>", nullptr},
      {"ASCII subject with CR LF", [](OutgoingMail& m) { m.subject = "one\r\ntwo"; }, "Subject: one  two", nullptr},
      {"empty subject", [](OutgoingMail& m) { m.subject = "  "; }, "Subject: ", nullptr},
      {"To with a line break", [](OutgoingMail& m) { m.to = "bob@example.test\r\nBcc: eve@example.test"; },
       "To: bob@example.test  Bcc: eve@example.test", "Bcc"},
      {"raw UTF-8 in To", [](OutgoingMail& m) { m.to = "밥 <bob@example.test>"; }, "To: 밥 <bob@example.test>",
       nullptr},
      {"empty To", [](OutgoingMail& m) { m.to = ""; }, "To: ", nullptr},
      {"empty Cc", [](OutgoingMail& m) { m.cc = "  "; }, "To: bob@example.test", "Cc"},
      {"Cc", [](OutgoingMail& m) { m.cc = " carol@example.test\n"; }, "Cc: carol@example.test", nullptr},
      {"a reply", [](OutgoingMail& m) { m.in_reply_to = " <x1@example.test>\r\n"; }, "In-Reply-To: <x1@example.test>",
       nullptr},
      {"no reply", [](OutgoingMail&) {}, "MIME-Version: 1.0", "In-Reply-To"},
  };
  for (const Case& c : cases) {
    OutgoingMail mail = simple();
    c.change(mail);
    BuiltMessage built = build_outgoing_message_at(mail, kInstant);
    EXPECT_TRUE(has_line(built.raw, c.line)) << c.what << "\n" << header_block(built.raw);
    if (c.absent) {
      // Looks for the name at the start of a line, so the word Bcc inside the To value does not
      // count.
      EXPECT_EQ(header_block(built.raw).find(std::string("\r\n") + c.absent + ":"), std::string::npos) << c.what;
    }
  }
  OutgoingMail bare = simple();
  bare.address = "alice";
  // An address without an at sign has no domain to lend, so the id ends in a fixed local one.
  EXPECT_TRUE(build_outgoing_message_at(bare, kInstant).message_id.ends_with("@brindlemor.local>"));
  OutgoingMail reply = simple();
  reply.in_reply_to = "<x1@example.test>";
  // A reply names its parent in References as well as in In-Reply-To.
  EXPECT_TRUE(has_line(build_outgoing_message_at(reply, kInstant).raw, "References: <x1@example.test>"));
}

TEST(OutgoingMessageTest, ALongNonAsciiSubjectStaysOneEncodedWord) {
  OutgoingMail mail = simple();
  // The subject is 124 bytes, since é takes two, which makes 168 base64 characters and a header
  // line of 189. A "?= " inside that line would show that a second encoded word had begun.
  mail.subject = std::string(60, 'a') + " é " + std::string(60, 'b');
  BuiltMessage built = build_outgoing_message_at(mail, kInstant);
  std::string head = header_block(built.raw);
  auto at = head.find("Subject: =?UTF-8?B?");
  ASSERT_NE(at, std::string::npos) << head;
  std::string line = head.substr(at, head.find("\r\n", at) - at);
  EXPECT_GT(line.size(), 75u);
  EXPECT_TRUE(line.ends_with("?=")) << line;
  EXPECT_EQ(line.find("?= "), std::string::npos) << line;
  // Our own reader gives the subject back whole.
  EXPECT_EQ(parse_mail(built.raw).subject, mail.subject);
}

TEST(OutgoingMessageTest, Base64LinesAreCutAtSeventySixCharacters) {
  struct Case {
    std::size_t bytes;
    std::vector<std::size_t> lines;
  };
  // 57 bytes encode to exactly 76 characters, so a 58th byte starts a second line of 4. No bytes
  // give no line at all, not an empty one.
  for (const Case& c : {Case{0, {}}, Case{57, {76}}, Case{58, {76, 4}}, Case{114, {76, 76}}}) {
    std::string out;
    push_base64_lines(out, std::string(c.bytes, 'x'));
    std::vector<std::size_t> lengths;
    for (std::size_t at = 0; at < out.size();) {
      auto end = out.find("\r\n", at);
      // Every line, the last included, must end in CRLF. Without this stop, end + 2 would wrap
      // round to 1 and the loop could run forever.
      ASSERT_NE(end, std::string::npos);
      lengths.push_back(end - at);
      at = end + 2;
    }
    EXPECT_EQ(lengths, c.lines) << c.bytes << " bytes";
  }
  OutgoingMail empty = simple();
  empty.body = "";
  EXPECT_TRUE(build_outgoing_message_at(empty, kInstant).raw.ends_with("base64\r\n\r\n"));
}

TEST(OutgoingMessageTest, AttachmentsGoInAMixedContainerWithCleanNamesAndTypes) {
  OutgoingMail mail = simple();
  // Directories are cut from Windows and Unix paths, and a name made up of quotes becomes
  // "attachment". Type parameters and stray spaces are dropped, an empty type still yields
  // application/pdf for the first file, and a type without a slash becomes
  // application/octet-stream.
  mail.attachments = {
      {"C:\\Users\\alice\\report.pdf", "", "%PDF-1.4 fake"},
      {"/tmp/notes.txt", "text/plain; charset=utf-8", "line one\nline two\n"},
      {"data.bin", "nonsense", std::string("\x00\x01\x02", 3)},
      {"\"\"\"", "image/png", "png"},
      {"보고서.txt", " text/ plain", "한국어"},
  };
  BuiltMessage built = build_outgoing_message_at(mail, kInstant);
  // The boundary carries nanoseconds where the message id carries milliseconds.
  std::string boundary = fmt::format("bm-mixed-1796461440000000000-{}", ::getpid());
  EXPECT_TRUE(has_line(built.raw, "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"")) << built.raw;
  const std::string expected_heads[] = {
      "Content-Type: application/pdf; name=\"report.pdf\"\r\nContent-Disposition: attachment; filename=\"report.pdf\"",
      "Content-Type: text/plain; name=\"notes.txt\"\r\nContent-Disposition: attachment; filename=\"notes.txt\"",
      "Content-Type: application/octet-stream; name=\"data.bin\"",
      "Content-Type: image/png; name=\"attachment\"\r\nContent-Disposition: attachment; filename=\"attachment\"",
      "Content-Type: text/plain; name=\"=?UTF-8?B?67O06rOg7IScLnR4dA==?=\"",
  };
  for (const std::string& head : expected_heads) EXPECT_NE(built.raw.find(head), std::string::npos) << head;
  EXPECT_TRUE(built.raw.ends_with("--" + boundary + "--\r\n"));
  // No explanatory text stands before the first part.
  EXPECT_EQ(built.raw.find("This is a multi-part"), std::string::npos);

  // Read back by our own MIME reader: the body and every file with its bytes.
  ParsedMail parsed = parse_mail(built.raw);
  EXPECT_EQ(parsed.body_text, "See you at noon.");
  auto files = extract_attachments(built.raw);
  // The body is not counted as a file, and the order is that of the attachments given.
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0].first.filename, "report.pdf");
  EXPECT_EQ(files[0].second, "%PDF-1.4 fake");
  // The explicit length is needed because a string built from the literal alone would end at its
  // first zero byte.
  EXPECT_EQ(files[2].second, std::string("\x00\x01\x02", 3));
  EXPECT_EQ(files[4].first.filename, "보고서.txt");
  EXPECT_EQ(files[4].second, "한국어");
}

TEST(OutgoingMessageTest, TwoMessagesInOneMillisecondDifferInBoundary) {
  OutgoingMail mail = simple();
  mail.attachments = {{"a.txt", "", "a"}};
  // The two instants share a millisecond, so the ids agree and the boundary in Content-Type makes
  // the headers differ. This needs a system_clock that counts nanoseconds, as in libstdc++; with a
  // coarser one the sum would not convert and the call would not compile.
  auto first = build_outgoing_message_at(mail, kInstant + std::chrono::nanoseconds(1));
  auto second = build_outgoing_message_at(mail, kInstant + std::chrono::nanoseconds(2));
  EXPECT_EQ(first.message_id, second.message_id);
  EXPECT_NE(header_block(first.raw), header_block(second.raw));
}

}  // namespace
}  // namespace bm::mail
