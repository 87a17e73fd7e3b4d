// Mail reaches the CRM through the log the CRM installs at start-up, as both programs
// install it: received mail over a real Dovecot, sent mail over a scripted SMTP peer
// (the test Postfix delivers to "localhost" alone, which is no company address).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crm/contacts_db.h"
#include "crm/crm_update.h"
#include "crm/mail_log_hook.h"
#include "crm/outreach.h"
#include "imap_fixture.h"
#include "mail/accounts.h"
#include "mail/mail_hooks.h"
#include "mail/send_mail.h"
#include "mail/sync_run.h"
#include "raw_server.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::mail {
namespace {

namespace fs = std::filesystem;
using bm::testing::LogSince;
using bm::testing::TempDir;
using testing::RawServer;

// The CRM's log for as long as the test runs, taken away again so other tests see none.
class InstalledCrmLog {
 public:
  // The hooks are set for the whole process, not for one data folder, so the object has to be
  // built before the sync or send under test and lives until the test's end.
  InstalledCrmLog() { crm::install_mail_crm_log(); }
  ~InstalledCrmLog() {
    // Both hooks go back to null, the log and the contacts one; with either left set, a later mail
    // test in the same process would still call into the CRM.
    set_mail_crm_log_hook(nullptr);
    set_mail_crm_contacts_hook(nullptr);
  }
};

// The assertion returns from this helper alone, so after a failed write the calling test is marked
// failed but runs on with no such contact in the store.
void add_contact(const fs::path& data, std::string id, std::string name, std::string email) {
  auto done = crm::update_crm(data, false, [&](crm::CrmStore& store) -> std::expected<void, std::string> {
    crm::Contact c;
    c.id = id;
    c.name = name;
    c.email = email;
    c.updated = 1;
    store.contacts.push_back(c);
    return {};
  });
  ASSERT_TRUE(done) << done.error();
}

// The id is given without angle brackets, since the header line adds them. The Date is the same
// for each mail, which lets a test compare an exact time.
std::string mail_from(std::string_view from, std::string_view subject, std::string_view id) {
  return fmt::format(
      "From: {}\r\nTo: alice@example.test\r\nSubject: {}\r\n"
      "Date: Sat, 26 Dec 2026 10:00:00 +0000\r\nMessage-ID: <{}>\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\nHello\r\n",
      from, subject, id);
}

class ReceivedMailCrmTest : public testing::DovecotFixture {
 protected:
  void SetUp() override { bm::testing::write_file(crm::outreach_mark_file(data.path()), "0\n"); }
  TempDir data{"bm-mail-crm"};
};

TEST_F(ReceivedMailCrmTest, MailFromAKnownContactIsNotedAndOtherMailLeavesNoTrace) {
  // The contact's address is in mixed case and the mail below has it in lower case, so the match
  // has to ignore case.
  add_contact(data.path(), "C1", "Bob", "Bob@Example.Test");
  {
    ImapSession s = session();
    put(s, "INBOX", mail_from("Bob <bob@example.test>", "Quarterly numbers", "q1@example.test"));
    put(s, "INBOX", mail_from("Stranger <stranger@other.test>", "Buy now", "spam@other.test"));
    // Mail from the account's own address, here in capitals, has to leave neither a contact nor an
    // activity.
    put(s, "INBOX", mail_from("Me <ALICE@example.test>", "Note to self", "self@example.test"));
  }
  ASSERT_TRUE(save_mail_accounts(data.path(), {account(MailTls::implicit)}));

  // The contact and the mail are in place first, so the sync below is the only step that runs with
  // the hooks set.
  InstalledCrmLog installed;
  LogSince log;
  auto run = sync_all_mail(data.path(), std::nullopt, standard_sync_scans());
  ASSERT_TRUE(run) << run.error();
  // All three mails enter the cache, so the single activity below comes from the CRM's choice and
  // not from mail that failed to arrive.
  EXPECT_EQ(run->added_messages, 3u);
  EXPECT_TRUE(log.has("mail received logged on 1 contact(s) by the user, 0 contact(s) made")) << log.text();
  EXPECT_FALSE(log.has("received mail not logged in the CRM")) << log.text();

  crm::CrmStore store = crm::load_crm(data.path());
  ASSERT_EQ(store.contacts.size(), 1u) << "no contact is made for a stranger";
  ASSERT_EQ(store.activities.size(), 1u);
  const crm::Activity& noted = store.activities[0];
  EXPECT_EQ(noted.contact, "C1");
  EXPECT_EQ(noted.kind, "received");
  EXPECT_EQ(noted.text, "Quarterly numbers");
  // Received mail has an empty author, which the log line above words as "the user".
  EXPECT_EQ(noted.author, "");
  // The source keeps the angle brackets of the Message-ID after the "message:" prefix.
  EXPECT_EQ(noted.source, "message:<q1@example.test>");
  // Sat, 26 Dec 2026 10:00:00 UTC, in CRM seconds.
  EXPECT_DOUBLE_EQ(noted.at, 1798279200.0 - crm::kUnixAt2001);

  // Nothing new arrives, nothing more is noted.
  auto again = sync_all_mail(data.path(), std::nullopt, standard_sync_scans());
  ASSERT_TRUE(again);
  // The store is read from disk again, so a second note written by the repeated sync would show
  // here.
  EXPECT_EQ(crm::load_crm(data.path()).activities.size(), 1u);
}

TEST_F(ReceivedMailCrmTest, WithoutCrmContactsTheCrmIsNotTouched) {
  {
    ImapSession s = session();
    put(s, "INBOX", mail_from("Stranger <stranger@other.test>", "Hi", "h@other.test"));
  }
  ASSERT_TRUE(save_mail_accounts(data.path(), {account(MailTls::implicit)}));
  InstalledCrmLog installed;
  auto run = sync_all_mail(data.path(), std::nullopt, standard_sync_scans());
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->added_messages, 1u);
  // Neither the store nor its lock file may appear: with no contacts, the hook has to give up
  // before it opens the CRM for an update.
  EXPECT_FALSE(fs::exists(data / "crm.json"));
  EXPECT_FALSE(fs::exists(data / ".crm.lock"));
}

// An SMTP peer that takes one mail from anyone for anyone, and tells what it was given.
RawServer accepting_smtp(std::vector<std::string>& recipients) {
  // The handler keeps a reference to the caller's list, so the list has to be declared before the
  // server and outlive it.
  return RawServer([&recipients](int fd) {
    RawServer::send(fd, "220 scripted ESMTP\r\n");
    for (;;) {
      std::string line = RawServer::read_line(fd);
      // An empty line ends the conversation, as QUIT does further down.
      if (line.empty()) return;
      if (line.starts_with("EHLO")) {
        RawServer::send(fd, "250-scripted\r\n250 AUTH PLAIN\r\n");
      } else if (line.starts_with("AUTH")) {
        RawServer::send(fd, "235 ok\r\n");
      } else if (line.starts_with("RCPT TO:")) {
        // The prefix "RCPT TO:" is 8 characters long, so the rest of the line is kept as the
        // client sent it, one entry for each recipient.
        recipients.push_back(line.substr(8));
        RawServer::send(fd, "250 ok\r\n");
      } else if (line == "DATA") {
        RawServer::send(fd, "354 go\r\n");
        // The mail's text is read and dropped up to the line with a single dot, which ends DATA in
        // SMTP.
        while (RawServer::read_line(fd) != ".") {
        }
        RawServer::send(fd, "250 queued\r\n");
      } else if (line == "QUIT") {
        RawServer::send(fd, "221 bye\r\n");
        return;
      } else {
        // MAIL FROM and whatever else the client says gets a plain 250.
        RawServer::send(fd, "250 ok\r\n");
      }
    }
  });
}

TEST(SentMailCrm, TheRecipientsBecomeContactsWithTheSendersName) {
  TempDir data{"bm-sent-crm"};
  bm::testing::write_file(crm::outreach_mark_file(data.path()), "0\n");
  add_contact(data.path(), "C1", "Bob", "bob@acme.com");
  std::vector<std::string> recipients;
  RawServer smtp = accepting_smtp(recipients);
  MailAccount me;
  me.id = "acct-me";
  me.email = "me@mine.test";
  me.label = "Me";
  me.smtp_host = "127.0.0.1";
  // The port is known only once the server exists, so the server is built before the account.
  me.smtp_port = smtp.port();
  me.smtp_tls = MailTls::plain;
  me.imap_host = "127.0.0.1";
  me.imap_port = 1;  // no server copy: its failure is silent
  me.username = "me";
  me.password = "pw";
  SendRequest request;
  request.account_id = me.id;
  // Bob's address is in capitals to show that he is matched to the contact C1 and not added a
  // second time.
  request.to_addrs = "Bob <BOB@acme.com>, \"Carol Park\" <carol.park@beta-labs.io>";
  request.cc_addrs = "me@mine.test";
  request.subject = "Proposal";
  request.body = "Attached soon.";

  InstalledCrmLog installed;
  LogSince log;
  auto sent = send_mail_draft(data.path(), {me}, request, "helper-bot");
  ASSERT_TRUE(sent) << sent.error();
  // The peer is given all three addresses, Bob, Carol and the sender's own Cc, while the CRM notes
  // only the first two.
  EXPECT_EQ(recipients.size(), 3u);
  EXPECT_TRUE(log.has("mail sent logged on 2 contact(s) by helper-bot, 1 contact(s) made")) << log.text();

  crm::CrmStore store = crm::load_crm(data.path());
  ASSERT_EQ(store.contacts.size(), 2u) << "one's own address in Cc makes no contact";
  EXPECT_EQ(store.contacts[1].name, "Carol Park");
  EXPECT_EQ(store.contacts[1].email, "carol.park@beta-labs.io");
  ASSERT_EQ(store.accounts.size(), 1u);
  // The company's name comes from the address: "beta-labs.io" loses its ending and gains a
  // capital, giving "Beta-labs". Bob was a contact already, so no company is made for acme.com.
  EXPECT_EQ(store.accounts[0].name, "Beta-labs");
  EXPECT_EQ(store.contacts[1].account, store.accounts[0].id);
  ASSERT_EQ(store.activities.size(), 2u);
  // One mail to two contacts gives two activities that share subject, author and source and differ
  // in their contact.
  for (const crm::Activity& a : store.activities) {
    EXPECT_EQ(a.kind, "sent");
    EXPECT_EQ(a.text, "Proposal");
    EXPECT_EQ(a.author, "helper-bot");
    EXPECT_EQ(a.source, "message:" + sent->message_id);
  }
  EXPECT_EQ(store.activities[0].contact, "C1");
}

}  // namespace
}  // namespace bm::mail
