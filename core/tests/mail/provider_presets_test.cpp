/*
 * Compares three small lookups of the mail code with tables of literal inputs: the provider
 * presets, the MIME type for a file name, and the number in a message reference. The preset test
 * also feeds every domain back through the address lookup, so the list and the search must agree.
 * The tests share no state and can run in any order.
 */
#include "mail/provider_presets.h"

#include <gtest/gtest.h>
#include <optional>

#include "mail/attachment_types.h"
#include "mail/message_ref.h"

namespace bm::mail {
namespace {

TEST(MailPresetsTest, SixProvidersInOrderWithTheirPortsAndSecurity) {
  auto presets = mail_presets();
  // Has to stop the test on a mismatch: the loop below counts up to presets.size() but also
  // indexes rows, so a seventh preset would read past the table.
  ASSERT_EQ(presets.size(), 6u);
  struct Row {
    std::string_view id, label;
    std::size_t domains;
    std::uint16_t imap_port, smtp_port;
    MailTls smtp_tls;
  };
  const Row rows[] = {
      {"gmail", "Gmail", 2, 993, 465, MailTls::implicit},     {"naver", "Naver", 1, 993, 465, MailTls::implicit},
      {"icloud", "iCloud", 3, 993, 587, MailTls::start_tls},  {"outlook", "Outlook", 4, 993, 587, MailTls::start_tls},
      {"daum", "Daum / Kakao", 3, 993, 465, MailTls::implicit}, {"fastmail", "Fastmail", 2, 993, 465, MailTls::implicit},
  };
  for (std::size_t i = 0; i < presets.size(); ++i) {
    EXPECT_EQ(presets[i].id, rows[i].id);
    EXPECT_EQ(presets[i].label, rows[i].label);
    EXPECT_EQ(presets[i].domains.size(), rows[i].domains) << rows[i].id;
    EXPECT_EQ(presets[i].imap_port, rows[i].imap_port);
    EXPECT_EQ(presets[i].imap_tls, MailTls::implicit);
    EXPECT_EQ(presets[i].smtp_port, rows[i].smtp_port);
    EXPECT_EQ(presets[i].smtp_tls, rows[i].smtp_tls) << rows[i].id;
    EXPECT_FALSE(presets[i].imap_host.empty() || presets[i].smtp_host.empty());
    EXPECT_TRUE(presets[i].web_mail.starts_with("https://"));
    // Every domain leads back to its own preset.
    for (std::string_view domain : presets[i].domains)
      EXPECT_EQ(mail_preset_for_address(std::string("someone@") + std::string(domain))->id, rows[i].id);
  }
}

TEST(MailPresetsTest, AddressesAndIdsMatchExactly) {
  EXPECT_EQ(mail_preset_for_address("  Kim@GMAIL.COM ")->id, "gmail");
  EXPECT_EQ(mail_preset_for_address("a@b@hanmail.net")->id, "daum");
  EXPECT_FALSE(mail_preset_for_address("no-at-sign.gmail.com"));
  // Domains are compared whole: neither a subdomain nor a longer name that starts with a preset's
  // domain may match.
  EXPECT_FALSE(mail_preset_for_address("x@mail.gmail.com"));
  EXPECT_FALSE(mail_preset_for_address("x@gmail.com.evil.test"));
  EXPECT_FALSE(mail_preset_for_address("x@"));
  EXPECT_EQ(mail_preset_by_id("outlook")->smtp_host, "smtp-mail.outlook.com");
  // Ids get none of the case folding that addresses get, so "Gmail" finds nothing while "gmail" is
  // an id.
  EXPECT_FALSE(mail_preset_by_id("Gmail"));
  EXPECT_FALSE(mail_preset_by_id(""));
}

TEST(AttachmentTypesTest, ExtensionsAreMatchedWholeAndInLowerCase) {
  // Only the text after the last dot of the last path part counts: "backup.tar.gz" is judged by
  // "gz", and the dot in "pics.v2" gives README no extension.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"report.PDF", "application/pdf"},
      {"backup.tar.gz", "application/gzip"},
      {"notes.md", "text/markdown"},
      {"invite.ics", "text/calendar"},
      {"deck.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"photo.JpEg", "image/jpeg"},
      {"/home/me/pics.v2/logo.svg", "image/svg+xml"},
      {"/home/me/pics.v2/README", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"Makefile", "application/octet-stream"},
      {"archive.7z", "application/octet-stream"},
      {"page.html5", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(mime_type_for_name(name), type) << name;
}

TEST(MailMessageRefTest, TheWordMailAndSeparatorsMayComeBeforeTheNumber) {
  // An empty optional means the text was refused. One sign may stand right before the digits, and
  // a number too large for 64 bits is refused, not clamped.
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {"mail:45", 45},      {"MAIL#45", 45},     {"#45", 45},        {"45", 45},
      {"  Mail: 45  ", 45}, {"mail # : 45", 45}, {"mail:-7", -7},    {"+12", 12},
      {"mail", {}},         {"mail:", {}},       {"#", {}},          {"", {}},
      {"45a", {}},          {"mail 4 5", {}},    {"+-5", {}},        {"-", {}},
      {"99999999999999999999", {}},              {"letter 45", {}},
  };
  for (const auto& [text, number] : cases) EXPECT_EQ(parse_mail_message_ref(text), number) << "'" << text << "'";
}

}  // namespace
}  // namespace bm::mail
