// Issues made from cached mail and the kept copies of attached files, against a real
// Dovecot holding the mail and a real hub folder.
#include "mail/mail_actions.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "hub/hub_issue.h"
#include "hub/issue_attach.h"
#include "hub/issue_store.h"
#include "imap_fixture.h"
#include "mail/accounts.h"
#include "mail/sync_run.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/posix.h"

namespace bm::mail {
namespace {

namespace fs = std::filesystem;
using bm::testing::LogSince;
using bm::testing::ScopedEnv;
using bm::testing::TempDir;

MailMessage with_subject(std::string subject) {
  MailMessage m;
  m.subject = std::move(subject);
  return m;
}

TEST(IssueFromMail, TitlesLoseStackedReplyPrefixesAndBodiesKeepAShortExcerpt) {
  // The fallback title is translated text, so the language is fixed.
  ScopedEnv english{"BRINDLEMOR_LANG", "en"};
  struct {
    // Prefixes are stripped repeatedly, in any case and with a blank before the colon: "RE:", "Fwd
    // :" and "aw:" all go. "Review" and "Reply needed" stay because no prefix with a colon starts
    // them.
    std::string subject, title;
  } titles[] = {{"RE: Fwd : aw:Budget", "Budget"}, {"Re:", "Issue from a mail"}, {"Review of Q3", "Review of Q3"},
                {"답장: 전달: 회의", "회의"},      {"  Fw:  x ", "x"},           {"Reply needed", "Reply needed"}};
  for (const auto& c : titles) EXPECT_EQ(issue_title_from_subject(with_subject(c.subject)), c.title) << c.subject;

  MailMessage m;
  m.id = 42;
  m.from_name = "bob@x.test";
  m.from_addr = "bob@x.test";
  // Blank lines, quoted lines and the "wrote:" line are skipped before counting, and six lines are
  // kept, so "seven" falls away.
  m.body_text = "one\r\n\n> quoted\nOn Monday Ann wrote:\ntwo\nthree\nfour\nfive\nsix\nseven\n";
  m.attachments = {{"a.pdf", "application/pdf", 1}, {"", "", 2}, {"b.txt", "text/plain", 3}};
  std::string body = issue_body_from_mail(m);
  // The start and the end are compared separately, leaving out the date between the parentheses. A
  // sender name equal to the address is printed once, and the attachment without a name is not
  // listed.
  EXPECT_TRUE(body.starts_with("one\ntwo\nthree\nfour\nfive\nsix\n\nFrom: bob@x.test (")) << body;
  EXPECT_TRUE(body.ends_with(")\nAttachments: a.pdf, b.txt\nSource: mail:42")) << body;

  // A text body of blanks counts as missing, so the HTML is used with its tags removed and
  // entities decoded. The calendar summary behind it is cut off.
  m.body_text = " ";
  m.body_html = "<p>Tom &amp; Jerry</p>[Calendar Invite]\nmethod: REQUEST";
  m.from_name = "Bob";
  m.attachments.clear();
  body = issue_body_from_mail(m);
  EXPECT_TRUE(body.starts_with("Tom & Jerry\n\nFrom: Bob <bob@x.test> (")) << body;
  EXPECT_EQ(body.find("method"), std::string::npos);
  // After a first line of 450 characters the second is left out, although both would fit into 500.
  // A single longer line is cut at 500 and marked with an ellipsis.
  m.body_text = std::string(450, 'a') + "\nsecond";
  EXPECT_TRUE(issue_body_from_mail(m).starts_with(std::string(450, 'a') + "\n\nFrom:"));
  m.body_text = std::string(700, 'b');
  EXPECT_TRUE(issue_body_from_mail(m).starts_with(std::string(500, 'b') + "…\n\nFrom:"));
}

TEST(AttachmentPreviewKinds, ByExtensionAndByTheFirstBytes) {
  EXPECT_EQ(attachment_preview_kind("PHOTO.JPG"), "image");
  EXPECT_EQ(attachment_preview_kind("scan.pdf"), "pdf");
  // The last extension alone decides, so "x.pdf.zip" is a zip file and has no preview.
  for (std::string_view name : {"notes.txt", "x.pdf.zip", "photo.svg", "noext", ""})
    EXPECT_EQ(attachment_preview_kind(name), std::nullopt) << name;
  EXPECT_TRUE(is_previewable_image(std::string_view("\x89PNG\r\n\x1A\nrest", 12)));
  EXPECT_TRUE(is_previewable_image("GIF89a..."));
  EXPECT_TRUE(is_previewable_image("RIFF....WEBPVP8 "));
  // The length is given because the data starts with zero bytes, where a plain C string would end.
  // The literal is split because the "f" of "ftyp" is a hex digit and would otherwise be read as
  // part of \x20.
  EXPECT_TRUE(
      is_previewable_image(std::string_view("\0\0\0\x20"
                                            "ftypavif",
                                            12)));
  EXPECT_FALSE(is_previewable_image("%PDF-1.4"));
  // Eleven bytes, one short of a full "WEBP" mark; the case below breaks off in the same way after
  // two bytes.
  EXPECT_FALSE(is_previewable_image("RIFF....WEB"));
  EXPECT_FALSE(is_previewable_image("\xFF\xD8"));
}

// Both attached parts carry the same 13 bytes, which the tests read back as a PDF header and
// "body". So fake.png has the name and type of an image without being one.
std::string mail_with_files() {
  return "From: Bob <bob@example.test>\r\nTo: alice@example.test\r\nSubject: Re: scans\r\n"
         "Date: Sat, 26 Dec 2026 10:00:00 +0000\r\nMessage-ID: <scans@example.test>\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nthe scans, as promised\r\n"
         "--b1\r\nContent-Type: application/pdf; name=\"scan.pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"scan.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "JVBERi0xLjQKYm9keQ==\r\n"
         "--b1\r\nContent-Type: image/png; name=\"fake.png\"\r\n"
         "Content-Disposition: attachment; filename=\"fake.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "JVBERi0xLjQKYm9keQ==\r\n"
         "--b1--\r\n";
}

class MailActions : public testing::DovecotFixture {
 protected:
  // Runs the whole path once: the mail is stored on the server, the account is saved, a sync
  // copies the mail into the data folder, and the cached message is read back. The tests then work
  // from that cache and go to the server for attached files.
  void SetUp() override {
    {
      ImapSession s = session();
      put(s, "INBOX", mail_with_files());
    }
    ASSERT_TRUE(save_mail_accounts(data(), {account(MailTls::implicit)}));
    ASSERT_TRUE(sync_all_mail(data(), std::nullopt));
    auto list = list_mail_messages(data(), MailFilter{});
    ASSERT_TRUE(list && list->size() == 1u);
    mail = *read_mail_message(data(), list->front().id, false);
    fs::create_directories(hub);
  }
  fs::path data() const { return home.path() / "data"; }

  TempDir home{"bm-mail-actions"};
  // Built from home, so it must be declared after it.
  fs::path hub = home.path() / "hub";
  ScopedEnv lang{"BRINDLEMOR_LANG", "en"};
  MailMessage mail;
};

TEST_F(MailActions, AMailBecomesAnIssueWithItsFilesOrWithTheReasonTheyAreMissing) {
  LogSince log;
  auto made = make_issue_from_mail(data(), hub, mail.id, "Me");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->issue.title, "scans");
  EXPECT_TRUE(made->issue.body.starts_with("the scans, as promised\n\nFrom: Bob <bob@example.test> ("))
      << made->issue.body;
  // A warning here would mean that the issue was made but its files could not be fetched.
  EXPECT_FALSE(made->files_warning);
  auto files = hub::issue_attachments(hub, made->issue);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(bm::testing::read_text(files[0]), "%PDF-1.4\nbody");
  EXPECT_TRUE(log.has(fmt::format("mail {} made issue #{} by Me with 2 file(s)", mail.id, made->issue.id)));
  // An unknown mail is an error, in contrast to the missing account below, which still produces an
  // issue.
  EXPECT_EQ(make_issue_from_mail(data(), hub, 999, "").error(), "There is no mail 999.");

  // The account gone: the issue stands, without files, saying why.
  ASSERT_TRUE(save_mail_accounts(data(), {}));
  // The same mail may become a second issue. With an empty author the log says "the user".
  auto bare = make_issue_from_mail(data(), hub, mail.id, "");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->files_warning, fmt::format("The account of mail {} is no longer connected.", mail.id));
  EXPECT_FALSE(bare->issue.extra.contains("attachments"));
  EXPECT_TRUE(log.has(fmt::format("mail {} made issue #{} by the user with 0 file(s)", mail.id, bare->issue.id)));
}

TEST_F(MailActions, AttachedFilesAreKeptPreviewedSavedAndAttachedToIssues) {
  // The index counts from 0 but messages count from 1, so index 3 is reported as file 4.
  EXPECT_EQ(open_mail_attachment(data(), mail, 3).error(), fmt::format("Mail {} has no attached file 4.", mail.id));
  LogSince log;
  auto opened = open_mail_attachment(data(), mail, 0);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, kept_attachment_path(data(), mail.id, 0, "scan.pdf"));
  EXPECT_TRUE(log.has(fmt::format("mail {}: attached file 1 fetched for opening (13 bytes)", mail.id)));

  // The kept copy answers without the server, even with the account gone.
  auto accounts = load_mail_accounts(data());
  ASSERT_TRUE(save_mail_accounts(data(), {}));
  auto preview = preview_mail_attachment(data(), mail, 0);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->kind, "pdf");
  EXPECT_EQ(preview->bytes, "%PDF-1.4\nbody");
  // fake.png has no kept copy yet, so the server is needed again to fetch it.
  ASSERT_TRUE(save_mail_accounts(data(), *accounts));
  // Its extension passes as an image, so the refusal comes from its first bytes.
  EXPECT_EQ(preview_mail_attachment(data(), mail, 1).error(),
            "\"fake.png\" is not a supported image file; open it instead.");
  EXPECT_EQ(preview_mail_attachment(data(), mail, 5).error(), "\"\" cannot be previewed; open it instead.");

  // An empty kept copy is fetched again; a link in its place is refused.
  bm::testing::write_file(kept_attachment_path(data(), mail.id, 0, "scan.pdf"), "");
  EXPECT_FALSE(kept_attachment_copy(data(), mail, 0));
  // The emptied copy does not count as one, so this goes back to the server and fills the same
  // path again.
  ASSERT_TRUE(open_mail_attachment(data(), mail, 0));
  EXPECT_EQ(bm::testing::read_text(*opened), "%PDF-1.4\nbody");
  const fs::path link = kept_attachment_path(data(), mail.id, 1, "fake.png");
  fs::remove(link);  // the preview above kept a copy there
  // Writing through the link would change the file it points to, so the path must be refused even
  // though a file exists behind it.
  fs::create_symlink("/etc/hostname", link);
  EXPECT_EQ(open_mail_attachment(data(), mail, 1).error(),
            link.string() + " is not a file; the attached file was not written there.");

  const fs::path target = home.path() / "chosen.pdf";
  bm::testing::write_file(target, "old");
  EXPECT_EQ(*save_mail_attachment_as(data(), mail, 0, target), target);
  EXPECT_EQ(bm::testing::read_text(target), "%PDF-1.4\nbody") << "a chosen file is replaced";
  EXPECT_EQ(save_mail_attachment_as(data(), mail, 0, home.path()).error(),
            home.path().string() + " is a folder; give a file name.");
  // A missing folder is reported, not created.
  EXPECT_EQ(save_mail_attachment_as(data(), mail, 0, home.path() / "none" / "x.pdf").error(),
            "The folder " + (home.path() / "none").string() + " is not there.");

  auto issue = hub::create_issue(hub, "t", "b", "Me");
  ASSERT_TRUE(issue);
  EXPECT_EQ(attach_mail_file_to_issue(data(), hub, mail, 0, 77).error(), "There is no issue #77.");
  ASSERT_TRUE(attach_mail_file_to_issue(data(), hub, mail, 0, issue->id));
  auto twice = attach_mail_file_to_issue(data(), hub, mail, 0, issue->id);
  ASSERT_TRUE(twice) << twice.error();
  // The second copy gets a number in its name instead of replacing the first, so the issue ends up
  // with two files.
  EXPECT_EQ(twice->second.filename(), "scan 2.pdf");
  EXPECT_EQ(hub::issue_attachments(hub, twice->first).size(), 2u);
}

}  // namespace
}  // namespace bm::mail
