/*
 * Feeds small hand-written mails to the MIME walker and checks where their leaves land: body text,
 * HTML, attachment records, inline images or calendar invites. Most tests build an entity with
 * multipart(), image_part() or nested(), pass it through walk(), and read the MimeSink that comes
 * back. The sink gathers results over the whole tree, so order, joining and running totals are
 * tested along with single parts. The last test takes the other entry, extract_attachments(),
 * which returns file bytes beside the records.
 */
#include "mail/mime_walk.h"

#include <gtest/gtest.h>

#include <string>

#include "system/base64.h"

namespace bm::mail {
namespace {

// Starts at depth 0, which the depth test counts from. With images false the optional list stays
// unset, which tells the walker not to collect inline images.
MimeSink walk(std::string_view raw, bool images = true) {
  SplitEntity e = split_headers(raw);
  MimeSink sink;
  if (images) sink.inline_images.emplace();
  walk_mime_parts(e.headers, e.body, sink, 0);
  return sink;
}

// Each part brings its own headers and blank line. The boundary is always b, so a part must not
// hold a line that starts with --b unless the test means to cut it there.
std::string multipart(const std::vector<std::string>& parts, std::string_view type = "mixed") {
  std::string out = "Content-Type: multipart/" + std::string(type) + "; boundary=b\r\n\r\n";
  for (const auto& p : parts) out += "--b\r\n" + p + "\r\n";
  return out + "--b--\r\n";
}

// Size counts the bytes before base64 encoding, so the limits tested with it apply to decoded
// data. The cid is wrapped in one pair of angle brackets here.
std::string image_part(std::string_view cid, std::size_t size, std::string_view type = "image/png") {
  return "Content-Type: " + std::string(type) + "\r\nContent-ID: <" + std::string(cid) +
         ">\r\nContent-Transfer-Encoding: base64\r\n\r\n" + system::base64_encode(std::string(size, 'p'));
}

TEST(MimeWalk, PlacementOfLeaves) {
  MimeSink s = walk(multipart({
      "Content-Type: text/plain\r\n\r\none",
      "Content-Type: text/plain\r\n\r\ntwo",
      "Content-Type: text/plain\r\n\r\n   ",
      "Content-Type: text/plain; name=a.txt\r\nContent-Disposition: attachment\r\n\r\nfile text",
      "Content-Type: application/pdf\r\n\r\nno name",
      "Content-Type: application/pdf; name=\"only-type-name.pdf\"\r\n\r\n12345",
      "Content-Type: application/zip\r\nContent-Disposition: attachment\r\n\r\nPK",
      "Content-Type: text/html\r\nContent-Disposition: inline; filename=page.html\r\n\r\n<b>x</b>",
  }));
  // The blank third part adds no separator, so two texts give exactly one empty line between them.
  EXPECT_EQ(s.body_text, "one\n\ntwo");
  EXPECT_EQ(s.body_html, "<b>x</b>");
  // The PDF without a name or attachment disposition is not listed. A name in Content-Type is
  // enough for a record, an unnamed attachment is called "attachment", and the inline HTML page
  // goes to the body despite its file name.
  const std::vector<AttachmentInfo> expected = {
      {"a.txt", "text/plain", 9}, {"only-type-name.pdf", "application/pdf", 5}, {"attachment", "application/zip", 2}};
  EXPECT_EQ(s.attachments, expected);
  Json j = s.attachments[0];
  // Compares the serialized text, so the key order counts as well as the values.
  EXPECT_EQ(j.dump(), R"({"filename":"a.txt","contentType":"text/plain","size":9})");
}

TEST(MimeWalk, NoContentTypeIsUtf8Text) {
  MimeSink s = walk("Subject: x\r\n\r\n\xED\x95\x9C");
  EXPECT_EQ(s.body_text, "한");
}

TEST(MimeWalk, DelimitersOnlyAtLineStartsAndClosingEndsTheWalk) {
  // The first --b sits in mid-line and stays preamble, while the second opens a part although a
  // space and a tab follow it. After --b-- the walk stops, so the last part never reaches the
  // body.
  MimeSink s = walk(
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
      "pre --b\r\n--b \t\r\n\r\nA --b mid\r\n--b--\r\n--b\r\n\r\nafter closing\r\n");
  EXPECT_EQ(s.body_text, "A --b mid");
}

TEST(MimeWalk, Base64BrokenPaddingAndNotBase64AtAll) {
  MimeSink s = walk(multipart({
      "Content-Type: application/octet-stream; name=a\r\nContent-Transfer-Encoding: base64\r\n\r\nSGVsbG8==",
      "Content-Type: application/octet-stream; name=b\r\nContent-Transfer-Encoding: base64\r\n\r\n***",
  }));
  ASSERT_EQ(s.attachments.size(), 2u);
  // One padding sign too many still decodes to the five bytes of Hello. Text with no base64
  // characters is kept as it stands, three bytes long.
  EXPECT_EQ(s.attachments[0].size, 5u);
  EXPECT_EQ(s.attachments[1].size, 3u);
}

TEST(MimeWalk, HtmlMetaCharsetBeatsAWrongUtf8Label) {
  const std::string euc = "\xC8\xB8\xC0\xC7";  // 회의
  // These bytes are not valid UTF-8, since C0 cannot occur there, so trusting the header would
  // spoil the text.
  MimeSink s = walk("Content-Type: text/html; charset=utf-8\r\n\r\n<meta charset='EUC-KR'><p>" + euc + "</p>");
  EXPECT_EQ(s.body_html, "<meta charset='EUC-KR'><p>회의</p>");
  MimeSink none = walk("Content-Type: text/html\r\n\r\n<meta content=\"text/html; charset=windows-1252\">\x93q\x94");
  EXPECT_EQ(none.body_html, "<meta content=\"text/html; charset=windows-1252\">“q”");
}

TEST(MimeWalk, InlineImageLimits) {
  // 524288 bytes is the largest image kept; one byte more and it is left out.
  MimeSink edge = walk(multipart({image_part("a", 524288), image_part("b", 524289)}, "related"));
  ASSERT_EQ(edge.inline_images->size(), 1u);
  EXPECT_EQ((*edge.inline_images)[0].cid, "a");
  EXPECT_EQ((*edge.inline_images)[0].data.size(), 524288u);

  // Four images of 524288 bytes fill the total of 2097152 exactly, so the fifth finds no room.
  std::vector<std::string> five;
  for (char c : std::string("12345")) five.push_back(image_part(std::string(1, c), 524288));
  MimeSink total = walk(multipart(five, "related"));
  EXPECT_EQ(total.inline_images->size(), 4u);
  EXPECT_EQ(total.inline_bytes_total, 2097152u);

  // Surplus angle brackets are stripped from the cid and image/jpg becomes image/jpeg. An empty
  // cid or a TIFF is not kept inline, and neither turns into an attachment.
  MimeSink jpg = walk(multipart({image_part("<<j>>", 10, "image/jpg"), image_part("", 10), image_part("t", 10, "image/tiff")}));
  ASSERT_EQ(jpg.inline_images->size(), 1u);
  EXPECT_EQ((*jpg.inline_images)[0].cid, "j");
  EXPECT_EQ((*jpg.inline_images)[0].mime, "image/jpeg");
  EXPECT_TRUE(jpg.attachments.empty());

  MimeSink without = walk(multipart({image_part("a", 10)}), false);
  EXPECT_FALSE(without.inline_images);
}

TEST(MimeWalk, InlineImageWithFileNameIsAlsoAnAttachment) {
  MimeSink s = walk(multipart({"Content-Type: image/png\r\nContent-ID: <i>\r\nContent-Disposition: inline; "
                               "filename=pic.png\r\n\r\nPNGDATA"}));
  EXPECT_EQ(s.inline_images->size(), 1u);
  ASSERT_EQ(s.attachments.size(), 1u);
  EXPECT_EQ(s.attachments[0].filename, "pic.png");
}

TEST(MimeWalk, CalendarPartsSummedOnceAndNamedOnesListed) {
  const std::string ics = "BEGIN:VEVENT\r\nSUMMARY:Sync\r\nEND:VEVENT";
  MimeSink s = walk(multipart({
      "Content-Type: text/calendar; method=REQUEST\r\n\r\n" + ics,
      "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"Invite.ICS\"\r\n\r\n" + ics,
      "Content-Type: text/calendar\r\n\r\n" + std::string(65537, 'x'),
  }));
  // The same event comes twice and gives one summary. The third part is one byte over 64 KiB and
  // adds nothing, and calendar text stays out of the body.
  ASSERT_EQ(s.invites.size(), 1u);
  EXPECT_EQ(s.invites[0], "[Calendar Invite]\nsummary: Sync");
  ASSERT_EQ(s.attachments.size(), 1u);
  EXPECT_EQ(s.attachments[0].filename, "Invite.ICS");
  EXPECT_TRUE(s.body_text.empty());
}

// Wraps from the inside out, with a new boundary per level. Boundary n1 is a prefix of n10, but
// n10 is always the outer one, so no inner walk meets it.
std::string nested(int levels, std::string_view leaf) {
  std::string entity = "Content-Type: text/plain\r\n\r\n" + std::string(leaf);
  for (int i = 0; i < levels; ++i)
    entity = "Content-Type: multipart/mixed; boundary=\"n" + std::to_string(i) + "\"\r\n\r\n--n" + std::to_string(i) +
             "\r\n" + entity + "\r\n--n" + std::to_string(i) + "--";
  return entity;
}

TEST(MimeWalk, DepthLimit) {
  // Twelve containers put the leaf at depth 12, the last one read; at 13 the text is dropped
  // without an error.
  EXPECT_EQ(walk(nested(12, "deep")).body_text, "deep");
  EXPECT_EQ(walk(nested(13, "too deep")).body_text, "");
}

TEST(ExtractAttachments, BytesPairedWithRecords) {
  auto list = extract_attachments(multipart({
      "Content-Type: text/plain\r\n\r\nbody",
      "Content-Type: application/pdf; name=r.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERg==",
      "Content-Type: image/png\r\nContent-ID: <x>\r\nContent-Disposition: attachment\r\n\r\nraw",
  }));
  // The plain body is not a file. The image has a cid, yet its attachment disposition puts it in
  // the list, and the bytes come back decoded: JVBERg== is %PDF.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].first.filename, "r.pdf");
  EXPECT_EQ(list[0].second, "%PDF");
  EXPECT_EQ(list[1].first.filename, "attachment");
  EXPECT_EQ(list[1].second, "raw");
  EXPECT_TRUE(extract_attachments("Subject: none\r\n\r\ntext").empty());
}

}  // namespace
}  // namespace bm::mail
