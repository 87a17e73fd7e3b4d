/*
 * Checks how the list of mail accounts is sealed to disk, read back, refused, trimmed and updated,
 * with each test in its own temporary data folder. Lists made by sample go through
 * save_mail_accounts and return through load_mail_accounts, and mail_accounts_json gives the same
 * content as plain text. Broken or partial JSON is sealed by hand first, so that it gets past the
 * vault and reaches the parser. Removing an account also reaches into the mail cache, and the last
 * test has two threads updating one list.
 */
#include "mail/accounts.h"

#include <gtest/gtest.h>

#include <thread>

#include "mail/mail_db.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/posix.h"
#include "vault/sealed_file.h"

namespace bm::mail {
namespace {

namespace fs = std::filesystem;
using bm::testing::TempDir;

// The two TLS modes differ from each other and from the implicit default, so a mode that is lost
// or swapped on the way to disk shows up. The sync time does not fit in 32 bits.
AccountFile sample(std::string id, std::string email) {
  AccountFile a;
  a.id = std::move(id);
  a.label = "Work";
  a.email = std::move(email);
  a.provider = "custom";
  a.imap_host = "imap.example.test";
  a.imap_port = 993;
  a.imap_tls = MailTls::start_tls;
  a.smtp_host = "smtp.example.test";
  a.smtp_port = 587;
  a.smtp_tls = MailTls::plain;
  a.username = "me";
  a.password = "s3cret pass";
  a.last_sync_ms = 1766800000000;
  return a;
}

std::string file_bytes(const fs::path& path) { return system::posix::read_file(path).value_or("(unreadable)"); }

// The plaintext as it would be sealed, for writing files by hand.
void write_plain(const fs::path& folder, std::string_view plaintext) {
  // ASSERT_TRUE returns only from this helper, so after a failed write the calling test still runs
  // on, already marked as failed.
  ASSERT_TRUE(vault::write_sealed_file(folder, plaintext, mail_accounts_path(folder)));
}

TEST(MailAccountsTest, ASavedListLoadsBackWholeAndThePasswordIsNotOnDiskInTheClear) {
  TempDir data;
  std::vector<AccountFile> list = {sample("a1", "me@example.test"), sample("b2", "Other@Example.test")};
  // Only the second account gets unknown keys, one of them with non-ASCII text, to show that they
  // survive a load and a save.
  list[1].extra.set("signature", Json("— me"));
  list[1].extra.set("color", Json(3));
  ASSERT_TRUE(save_mail_accounts(data.path(), list));
  std::string sealed = file_bytes(mail_accounts_path(data.path()));
  EXPECT_EQ(sealed.find("s3cret"), std::string::npos);
  // Sealing adds 28 bytes to the JSON text.
  EXPECT_EQ(sealed.size(), mail_accounts_json(list).size() + 28);

  auto loaded = load_mail_accounts(data.path());
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[0].password, "s3cret pass");
  EXPECT_EQ((*loaded)[0].imap_tls, MailTls::start_tls);
  EXPECT_EQ((*loaded)[0].smtp_tls, MailTls::plain);
  EXPECT_EQ((*loaded)[1].last_sync_ms, 1766800000000);
  // Unknown keys come back in their order, after lastSync.
  std::string text = mail_accounts_json(*loaded);
  // Searching from the end finds the second account's lastSync, the one its unknown keys must
  // follow. A search from the start would stop at the first account.
  auto last_sync = text.rfind("\"lastSync\"");
  auto signature = text.find("\"signature\"");
  auto color = text.find("\"color\"");
  EXPECT_TRUE(last_sync < signature && signature < color) << text;
  EXPECT_EQ(account_emails(*loaded), (std::vector<std::string>{"me@example.test", "other@example.test"}));
}

TEST(MailAccountsTest, MissingOptionalMembersTakeTheirDefaultsAndAreWrittenBack) {
  TempDir data;
  // Valid JSON without imapTls, smtpTls and lastSync, the three members that may be absent.
  write_plain(data.path(), R"([{"id":"x","label":"L","email":"e@x.test","provider":"custom","imapHost":"h",
    "imapPort":993,"smtpHost":"s","smtpPort":465,"username":"u","password":"p"}])");
  auto loaded = load_mail_accounts(data.path());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)[0].imap_tls, MailTls::implicit);
  EXPECT_EQ((*loaded)[0].smtp_tls, MailTls::implicit);
  EXPECT_EQ((*loaded)[0].last_sync_ms, 0);
  std::string text = mail_accounts_json(*loaded);
  for (const char* key : {"\"imapTls\": \"implicit\"", "\"smtpTls\": \"implicit\"", "\"lastSync\": 0"})
    EXPECT_NE(text.find(key), std::string::npos) << key << "\n" << text;
}

TEST(MailAccountsTest, FilesOutOfShapeAreRefusedAndLeftAsTheyAre) {
  // The shared members leave out label and imapPort, so each case adds them itself and breaks one
  // thing: label missing, a port above 65535, an unknown TLS word, a port given as text, or label
  // given twice.
  const std::string base = R"("id":"x","email":"e@x.test","provider":"custom","imapHost":"h","smtpHost":"s",)"
                           R"("smtpPort":465,"username":"u","password":"p")";
  struct Case {
    std::string plaintext;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"[{" + base + R"(,"imapPort":993}])", "Mail accounts file is corrupt: missing field `label` at line"},
      {"[{" + base + R"(,"label":"L","imapPort":70000}])", "Mail accounts file is corrupt: "},
      {"[{" + base + R"(,"label":"L","imapPort":993,"smtpTls":"ssl"}])", "Mail accounts file is corrupt: "},
      {"[{" + base + R"(,"label":"L","imapPort":"993"}])", "Mail accounts file is corrupt: "},
      {"[{" + base + R"(,"label":"L","label":"M","imapPort":993}])",
       "Mail accounts file is corrupt: duplicate field `label`"},
  };
  for (const Case& c : cases) {
    TempDir data;
    write_plain(data.path(), c.plaintext);
    std::string before = file_bytes(mail_accounts_path(data.path()));
    auto loaded = load_mail_accounts(data.path());
    ASSERT_FALSE(loaded) << c.plaintext;
    // Only the start is compared, because the parser's own detail, such as a position, may follow.
    EXPECT_TRUE(loaded.error().starts_with(c.error_part)) << loaded.error();
    // A refused load must not rewrite the file, or the user's only copy of the accounts would be
    // lost.
    EXPECT_EQ(file_bytes(mail_accounts_path(data.path())), before);
  }
}

TEST(MailAccountsTest, ShortOrForeignFilesGiveTheVaultsSentences) {
  TempDir data;
  // The fallback holds one element, so a size of 0 can come only from a successful load of an
  // empty list, not from an error.
  EXPECT_EQ(load_mail_accounts(data.path()).value_or(std::vector<AccountFile>(1)).size(), 0u);
  EXPECT_FALSE(fs::exists(data / "vault.key")) << "a missing file asks for no key";

  ASSERT_TRUE(save_mail_accounts(data.path(), {}));
  // An empty list is the two characters [] plus the 28 bytes of sealing, so 30.
  EXPECT_EQ(fs::file_size(mail_accounts_path(data.path())), 30u);

  // One byte less than the 28 that sealing alone adds, so no content could fit.
  bm::testing::write_file(mail_accounts_path(data.path()), std::string(27, 'x'));
  auto cut = load_mail_accounts(data.path());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "The saved info is cut short (27 bytes).");

  TempDir other;
  ASSERT_TRUE(save_mail_accounts(other.path(), {sample("a", "a@x.test")}));
  // The save and the write above left a file here, and without overwrite_existing the copy would
  // fail.
  fs::copy_file(mail_accounts_path(other.path()), mail_accounts_path(data.path()),
                fs::copy_options::overwrite_existing);
  auto foreign = load_mail_accounts(data.path());
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "The saved info does not open with this key.");
}

TEST(MailAccountsTest, RemovingAnAccountTakesItsRowsOutOfTheCache) {
  TempDir data;
  // Two accounts share the id a, so removal has to take out every match and not stop at the first.
  ASSERT_TRUE(save_mail_accounts(data.path(), {sample("a", "a@x.test"), sample("b", "b@x.test"), sample("a", "a2@x.test")}));
  auto before = file_bytes(mail_accounts_path(data.path()));
  auto none = remove_mail_account(data.path(), "zz");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(file_bytes(mail_accounts_path(data.path())), before) << "an unknown id writes nothing";
  EXPECT_FALSE(fs::exists(data / "mail.sqlite"));

  {
    // The block drops this handle before the removal does its own work on the cache.
    auto db = ensure_mail_schema(data.path());
    ASSERT_TRUE(db);
    // Both accounts use the same folder name and uid, so only account_id can tell their rows
    // apart.
    ASSERT_TRUE(db->exec("INSERT INTO messages (account_id, folder, uid) VALUES ('a','INBOX',1),('b','INBOX',1);"
                         "INSERT INTO folders (account_id, name) VALUES ('a','INBOX'),('b','INBOX');"
                         "INSERT INTO drafts (account_id) VALUES ('a'),('b')"));
  }
  bm::testing::LogSince log;
  auto removed = remove_mail_account(data.path(), "a");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  EXPECT_TRUE(log.has("mail account removed: a"));
  auto left = load_mail_accounts(data.path());
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u) << "both accounts with the id go";
  EXPECT_EQ((*left)[0].id, "b");
  auto db = ensure_mail_schema(data.path());
  for (const char* table : {"messages", "folders", "drafts"}) {
    // group_concat joins the ids of all rows left, so a result of b means exactly one row, and a
    // leftover would show as a second id. A table name cannot be a bound parameter, hence the
    // joined string.
    auto q = db->prepare(std::string("SELECT group_concat(account_id) FROM ") + table);
    ASSERT_TRUE(q && q->step().value_or(false));
    EXPECT_EQ(q->column_text(0), "b") << table;
  }
}

TEST(MailAccountsTest, ChangesMadeAtOnceFromTwoThreadsBothStay) {
  TempDir data;
  std::vector<AccountFile> list;
  for (int i = 0; i < 8; ++i) list.push_back(sample("id" + std::to_string(i), "m" + std::to_string(i) + "@x.test"));
  ASSERT_TRUE(save_mail_accounts(data.path(), list));
  // Starting at 0 it changes accounts 0, 2, 4 and 6, starting at 1 the odd ones, so the threads
  // never touch the same account but do rewrite the same file.
  auto bump = [&](int first) {
    for (int i = first; i < 8; i += 2)
      ASSERT_TRUE(update_mail_accounts(data.path(), [&](std::vector<AccountFile>& now) {
        // The callback edits the list as it is now on disk. Loading and saving must happen as one
        // step, or one thread would write back an old list and undo the other's change.
        for (AccountFile& a : now)
          if (a.id == "id" + std::to_string(i)) a.last_sync_ms = 1000 + i;
      }));
  };
  std::thread even(bump, 0);
  std::thread odd(bump, 1);
  even.join();
  odd.join();
  auto loaded = load_mail_accounts(data.path());
  ASSERT_TRUE(loaded);
  // Account 5 must hold 1005. A lost update would leave the sample's 1766800000000 in place.
  for (int i = 0; i < 8; ++i) EXPECT_EQ((*loaded)[static_cast<std::size_t>(i)].last_sync_ms, 1000 + i) << i;
}

}  // namespace
}  // namespace bm::mail
