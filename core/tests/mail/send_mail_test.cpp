/*
 * Sends mail through send_mail_draft to a local Postfix and Dovecot and compares the returned
 * message with what reaches the maildirs, the mail.sqlite cache, the log and the CRM hook. Tests
 * start from the valid accounts() and request() of the fixture and change only what they are
 * about. Refusals are checked by their error text, and the size limits by whether the send gets as
 * far as connecting. The CRM hook is installed apart from the send call, so a test that sets one
 * has to take it away again.
 */
#include "mail/send_mail.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mail/mail_db.h"
#include "mail/mail_hooks.h"
#include "mail/mime_walk.h"
#include "smtp_fixture.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/base64.h"

namespace bm::mail {
namespace {

namespace fs = std::filesystem;
using bm::system::SqliteDb;

// Reads the cache through a connection of its own and returns each value as text. A failed open or
// prepare comes back as a single row with the error in parentheses, so the comparison in the test
// shows the cause. A failing step ends the loop just as the last row does.
std::vector<std::vector<std::string>> rows(const fs::path& data, const std::string& sql, int columns) {
  auto db = SqliteDb::open(data / "mail.sqlite", SqliteDb::Mode::read_only);
  if (!db) return {{"(" + db.error() + ")"}};
  auto statement = db->prepare(sql);
  if (!statement) return {{"(" + statement.error() + ")"}};
  std::vector<std::vector<std::string>> out;
  while (statement->step().value_or(false)) {
    std::vector<std::string> row;
    for (int i = 0; i < columns; ++i) row.push_back(statement->column_text(i));
    out.push_back(std::move(row));
  }
  return out;
}

// Captures what reaches the CRM for as long as it lives.
class CrmNotes {
 public:
  CrmNotes() {
    // The hook holds this, so the object must outlive every send made while it is installed. The
    // destructor removes the hook before notes is destroyed.
    set_mail_crm_log_hook([this](const fs::path&, const MailCrmNote& note) -> std::expected<void, std::string> {
      notes.push_back(note);
      return {};
    });
  }
  ~CrmNotes() { set_mail_crm_log_hook(nullptr); }
  std::vector<MailCrmNote> notes;
};

class SendMailTest : public testing::MailServersFixture {
 protected:
  // The sending account stands second, so a send has to find it by its id and cannot just take the
  // first. Tests that alter it do so through list[1].
  std::vector<MailAccount> accounts() const {
    MailAccount second = sender();
    second.id = "acct-other";
    second.email = " Me@Other.Test ";
    return {second, sender()};
  }
  SendRequest request() const {
    SendRequest r;
    r.account_id = "acct-alice";
    r.to_addrs = "Bob <bob@localhost>";
    // The blanks around the subject are meant to go: the returned message has "Quarterly numbers".
    r.subject = " Quarterly numbers ";
    // A line with only a dot ends the message in SMTP. It has to be doubled or encoded on the way
    // out, or the mail would stop before "Bye".
    r.body = "Numbers attached.\n.\nBye";
    return r;
  }
  bm::testing::TempDir data{"bm-send"};
};

TEST_F(SendMailTest, AMailWithAttachmentsLeavesIsFiledOnTheServerAndKeptInTheCache) {
  bm::testing::write_file(data / "report.csv", "q,amount\n1,200\n");
  {
    // The braces close this connection before the send opens the cache itself.
    auto db = ensure_mail_schema(data.path());
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec("INSERT INTO drafts (id, account_id, subject) VALUES (7, 'acct-alice', 'draft')"));
  }
  SendRequest r = request();
  // Mixes both separators and holds the sender in capitals, Bob for the second time, and an entry
  // that is no address. Alice and Bob bring the envelope to three recipients; the last entry gets
  // none but still shows up in the CRM note.
  r.cc_addrs = "ALICE@localhost; \"Bob Again\" <bob@localhost>, not-an-address";
  r.draft_id = 7;
  // The fields are name, type, path and Base64 data. The first file takes its name and type from
  // the path, the second loses its directories at both kinds of slash, and the third, having no
  // name, arrives as "attachment".
  r.attachments = {{"", "", (data / "report.csv").string(), std::nullopt},
                   {"sub/dir\\chart.png", "", std::nullopt, system::base64_encode("\x89PNG fake")},
                   {"", "application/x-custom", std::nullopt, system::base64_encode("raw")}};
  CrmNotes crm;
  bm::testing::LogSince log;
  auto sent = send_mail_draft(data.path(), accounts(), r, "helper-bot");
  ASSERT_TRUE(sent) << sent.error() << "\n" << postfix.log_text();

  EXPECT_TRUE(log.has(fmt::format("sent mail {} with 3 attachment(s)", sent->message_id))) << log.text();
  EXPECT_EQ(sent->folder, "Sent");
  EXPECT_EQ(sent->subject, "Quarterly numbers");
  EXPECT_EQ(sent->from_name, "Alice Kim");
  EXPECT_EQ(sent->to_addrs, "Bob <bob@localhost>");
  EXPECT_TRUE(sent->has_attachments);
  // Each line break of the body has become one blank, so the lone dot stands between two of them.
  EXPECT_EQ(sent->snippet, "Numbers attached. . Bye");

  // Delivered on disk, with the files as they were given.
  std::string arrived = wait_for_mail("bob", sent->message_id);
  auto files = extract_attachments(arrived);
  // Must stop the test here: wait_for_mail returns an empty string when nothing arrives, and
  // files[0] would then not exist.
  ASSERT_EQ(files.size(), 3u) << arrived;
  EXPECT_EQ(files[0].first.filename, "report.csv");
  EXPECT_EQ(files[0].first.content_type, "text/csv");
  EXPECT_EQ(files[0].second, "q,amount\n1,200\n");
  EXPECT_EQ(files[1].first.filename, "chart.png");
  EXPECT_EQ(files[1].second, "\x89PNG fake");
  EXPECT_EQ(files[2].first.filename, "attachment");
  EXPECT_EQ(files[2].first.content_type, "application/x-custom");
  // Bob stood in To and in Cc: he was named twice in the envelope (Postfix keeps one copy).
  EXPECT_TRUE(wait_for_log("auth=1 mail=1 rcpt=3 data=1")) << postfix.log_text();
  // The result is not needed, as wait_for_mail itself records a failure if Alice's Cc copy does
  // not arrive.
  wait_for_mail("alice", sent->message_id);
  // The CRM hears of Bob twice, not of the user's own address.
  ASSERT_EQ(crm.notes.size(), 1u);
  const MailCrmNote& note = crm.notes[0];
  EXPECT_EQ(note.kind, "sent");
  EXPECT_EQ(note.actor, "helper-bot");
  EXPECT_TRUE(note.add_new_contacts);
  EXPECT_EQ(note.message_id, sent->message_id);
  // Four addresses were given, To before Cc; Alice's own is dropped whatever its case, which
  // leaves Bob, Bob Again and the entry that is no address.
  ASSERT_EQ(note.contacts.size(), 3u);
  EXPECT_EQ(note.contacts[0].address, "bob@localhost");
  EXPECT_EQ(note.contacts[0].name, "Bob");
  EXPECT_EQ(note.contacts[1].name, "Bob Again");
  EXPECT_EQ(note.contacts[2].address, "not-an-address");
}

TEST_F(SendMailTest, AGmailAccountGetsNoServerCopyAndKeepsItsOwnSentFolderName) {
  std::vector<MailAccount> list = accounts();
  list[1].provider = "gmail";
  {
    auto db = ensure_mail_schema(data.path());
    ASSERT_TRUE(db);
    // This row, with the role 'sent', supplies the folder name; the test above has no such row and
    // gets "Sent".
    ASSERT_TRUE(
        db->exec("INSERT INTO folders (account_id, name, role) VALUES ('acct-alice', '[Gmail]/Sent Mail', 'sent')"));
  }
  auto sent = send_mail_draft(data.path(), list, request(), "");
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent->folder, "[Gmail]/Sent Mail");
  EXPECT_FALSE(sent->has_attachments);
  wait_for_mail("bob", sent->message_id);
  // Gmail itself files what is sent through its SMTP server, so a copy added over IMAP would be a
  // second one. Only the provider field makes this account Gmail; the servers are still the local
  // ones.
  EXPECT_TRUE(stored("alice", ".Sent").empty());
  EXPECT_EQ(rows(data.path(), "SELECT folder FROM messages", 1),
            (std::vector<std::vector<std::string>>{{"[Gmail]/Sent Mail"}}));
}

TEST_F(SendMailTest, AFailedServerCopyOrCrmNoteDoesNotFailTheSend) {
  std::vector<MailAccount> list = accounts();
  list[1].imap_port = 1;  // no IMAP server there
  set_mail_crm_log_hook([](const fs::path&, const MailCrmNote&) -> std::expected<void, std::string> {
    return std::unexpected("The CRM could not be saved.");
  });
  bm::testing::LogSince log;
  auto sent = send_mail_draft(data.path(), list, request(), "");
  // Stands before the ASSERT, which returns from the test on failure and would leave the failing
  // hook installed for the tests after it.
  set_mail_crm_log_hook(nullptr);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE(log.has("sent mail not logged in the CRM: The CRM could not be saved.")) << log.text();
  // Neither failure keeps the sent mail out of the cache.
  EXPECT_EQ(rows(data.path(), "SELECT count(*) FROM messages", 1)[0][0], "1");
}

TEST_F(SendMailTest, RefusedRequestsSayWhyAndLeaveEveryFileAsItWas) {
  bm::testing::write_file(data / "ok.txt", "fine");
  fs::create_directory(data / "folder");
  fs::create_symlink(data / "ok.txt", data / "link.txt");
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas cannot capture anything and get the data directory
    // as their second argument.
    void (*change)(SendRequest&, const fs::path&);
    // May hold one {}, which is filled with the data directory when the texts are compared.
    std::string error;
  };
  const Case cases[] = {
      {"unknown account", [](SendRequest& r, const fs::path&) { r.account_id = "acct-ALICE"; },
       "Mail account not found."},
      {"control character", [](SendRequest& r, const fs::path&) { r.cc_addrs = "bob@localhost\x01"; },
       "An email address holds characters it cannot."},
      {"no recipient",
       [](SendRequest& r, const fs::path&) {
         r.to_addrs = "";
         r.cc_addrs = "just text";
       },
       "Enter at least one recipient email address."},
      {"space inside brackets", [](SendRequest& r, const fs::path&) { r.to_addrs = "Bob <bob @localhost>"; },
       "Enter at least one recipient email address."},
      {"21 attachments",
       [](SendRequest& r, const fs::path&) {
         // One more than allowed. "YQ==" is valid Base64 for "a", so the count is the only thing
         // wrong.
         r.attachments.assign(21, {"a.txt", "", std::nullopt, "YQ=="});
       },
       "A mail takes at most 20 attachments."},
      {"neither data nor path",
       [](SendRequest& r, const fs::path&) {
         // Blank text counts as absent, both for the path and for the data.
         r.attachments = {{"a", "", " ", "  "}};
       },
       "Attachment is missing both file path and data."},
      {"bad base64",
       [](SendRequest& r, const fs::path&) {
         // Three characters without padding; Base64 text has to come in groups of four.
         r.attachments = {{"a", "", std::nullopt, "abc"}};
       },
       "Invalid attachment base64 data: the text is not standard padded Base64"},
      {"missing file",
       [](SendRequest& r, const fs::path& d) {
         r.attachments = {{"", "", (d / "gone.txt").string(), std::nullopt}};
       },
       "Attachment file not found: {}/gone.txt"},
      {"symbolic link",
       [](SendRequest& r, const fs::path& d) {
         // The link leads to an existing regular file and is refused all the same, so the path
         // itself is judged and not its target.
         r.attachments = {{"", "", (d / "link.txt").string(), std::nullopt}};
       },
       "Attachment path is not a file: {}/link.txt"},
      {"directory",
       [](SendRequest& r, const fs::path& d) {
         r.attachments = {{"", "", (d / "folder").string(), std::nullopt}};
       },
       "Attachment path is not a file: {}/folder"},
  };
  bm::testing::LogSince log;
  for (const Case& c : cases) {
    SendRequest r = request();
    r.draft_id = 3;
    c.change(r, data.path());
    auto sent = send_mail_draft(data.path(), accounts(), r, "");
    ASSERT_FALSE(sent) << c.what;
    // The expected text is only known at run time, and fmt::runtime lets it serve as a format
    // string. Texts without a {} ignore the extra argument.
    EXPECT_EQ(sent.error(), fmt::format(fmt::runtime(c.error), data.path().string())) << c.what;
  }
  EXPECT_TRUE(log.has("mail refused: control characters in its addresses"));
  EXPECT_TRUE(log.has("mail refused: 21 attachments"));
  // The refusals come before the cache is opened for writing: the file does not even exist,
  // although every request names a draft.
  EXPECT_FALSE(fs::exists(data / "mail.sqlite"));
  EXPECT_TRUE(stored("bob").empty());
}

TEST_F(SendMailTest, TheAttachmentLimitsHoldAtTheirEdges) {
  // A send that passed every check goes on to connect; nothing listens on this port, so
  // the connection error shows that the attachments were taken.
  std::vector<MailAccount> list = accounts();
  list[1].smtp_port = 1;
  const std::string taken = "Could not connect to localhost:1";
  const std::string too_big = "Attachments exceed the 25 MB limit.";
  const std::size_t limit = kMaxAttachmentBytes;
  bm::testing::write_file(data / "half.bin", std::string(limit / 2, 'h'));
  // Taking the rest as limit - limit / 2 makes both halves add up to the limit even if it is odd:
  // 5 would split into 2 and 3. The file below is one byte larger.
  bm::testing::write_file(data / "rest.bin", std::string(limit - limit / 2, 'r'));
  bm::testing::write_file(data / "rest1.bin", std::string(limit - limit / 2 + 1, 'r'));
  auto file = [&](const char* name) { return OutgoingAttachment{"", "", (data / name).string(), std::nullopt}; };
  // n counts the bytes before encoding. Base64 text is about a third longer, so the case that
  // fills the limit exactly passes only if the decoded size is measured.
  auto inline_data = [](std::size_t n) {
    return OutgoingAttachment{"d.bin", "", std::nullopt, system::base64_encode(std::string(n, 'd'))};
  };
  struct Case {
    const char* what;
    std::vector<OutgoingAttachment> attachments;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"20 attachments", std::vector<OutgoingAttachment>(20, inline_data(1)), taken},
      {"exactly the limit in files", {file("half.bin"), file("rest.bin")}, taken},
      {"one byte over in files", {file("half.bin"), file("rest1.bin")}, too_big},
      {"exactly the limit in data", {inline_data(limit / 2), inline_data(limit - limit / 2)}, taken},
      {"one byte over in data", {inline_data(limit / 2), inline_data(limit - limit / 2 + 1)}, too_big},
      {"data wins over a path",
       {{"x", "", (data / "rest1.bin").string(), "eA=="}, file("half.bin"), file("rest.bin")},
       too_big},
      {"blank data falls back to the path", {{"x", "", (data / "half.bin").string(), "  "}, file("rest.bin")}, taken},
  };
  for (const Case& c : cases) {
    SendRequest r = request();
    r.attachments = c.attachments;
    auto sent = send_mail_draft(data.path(), list, r, "");
    // Accepted attachments end in an error too, at the connection; which error it is tells the two
    // outcomes apart.
    ASSERT_FALSE(sent) << c.what;
    EXPECT_TRUE(sent.error().starts_with(c.error_start)) << c.what << ": " << sent.error();
  }
}

TEST(CrmContactsTest, OwnAddressesAreLeftOutAndDuplicatesKept) {
  auto contacts =
      crm_contacts_from_addresses("Bob <BOB@x.test>; 'Ann' <ann@x.test>", "ME@own.test, bob@x.test", {"me@own.test"});
  ASSERT_EQ(contacts.size(), 3u);
  EXPECT_EQ(contacts[0].name, "Bob");
  EXPECT_EQ(contacts[1].name, "Ann");
  EXPECT_EQ(contacts[2].name, "bob@x.test");
}

}  // namespace
}  // namespace bm::mail
