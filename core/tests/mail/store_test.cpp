/*
 * Tests the local mail cache, a SQLite file in a data folder, and the background jobs that carry
 * its changes to the IMAP server. The MailStoreTest cases write rows straight into the messages
 * table and check them through the list, read and mark calls, or by reading a raw column. The
 * MailStoreServerTest cases put messages into a real Dovecot, sync them into the cache, change
 * them there, and look at the server again after waiting for the jobs. The job queue is shared by
 * the whole process, so a test that checks what the jobs log first waits until earlier work is
 * done.
 */
#include "mail/store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <future>

#include "imap_fixture.h"
#include "raw_server.h"
#include "mail/accounts.h"
#include "mail/addresses.h"
#include "mail/changes.h"
#include "mail/drafts.h"
#include "mail/folder_sync.h"
#include "mail/imap_read.h"
#include "mail/mail_db.h"
#include "mail/server_jobs.h"
#include "mail/sync_run.h"
#include "support/app_log.h"
#include "support/temp_dir.h"
#include "system/text.h"

namespace bm::mail {
namespace {

namespace fs = std::filesystem;
using bm::testing::LogSince;
using bm::testing::TempDir;

// Counts up for the whole run and starts at 1, so two rows with default values do not share a UID,
// and 0, the mark of a message without one, is not handed out.
std::int64_t next_uid() {
  static std::int64_t uid = 0;
  return ++uid;
}

// Rows written straight into the cache, for what needs no server.
struct Row {
  std::string account = "acct-1";
  std::string folder = "INBOX";
  std::string role = "inbox";
  // Evaluated anew for each Row made, even if a test then overwrites it.
  std::int64_t uid = next_uid();
  std::string subject;
  std::string from_addr = "bob@example.test";
  std::int64_t date = 1000;
  // The JSON text as the column stores it, so a test can also write lists that are empty or
  // malformed.
  std::string attachments = "[]";
  int unread = 1;
  int starred = 0;
  std::string body;
};

// Lets a test write a row as one expression: it starts from the defaults, an unread inbox message,
// and the callable changes only the fields that matter.
template <typename Change>
Row R(Change change) {
  Row r;
  change(r);
  return r;
}

// The same for filters; fields the callable leaves alone keep the defaults of MailFilter.
template <typename Change>
MailFilter F(Change change) {
  MailFilter f;
  change(f);
  return f;
}

// Creates the cache if it is not there yet, inserts the row and returns its id. Failures throw,
// which stops the test at once rather than letting it go on without its data.
std::int64_t add_row(const fs::path& data, const Row& r) {
  auto db = ensure_mail_schema(data);
  if (!db) throw std::runtime_error(db.error());
  // The bind numbers below follow the order of this column list, so a new column needs its place
  // in both. Numbers are bound as doubles, which hold the small values used here exactly.
  auto s = db->prepare(
      "INSERT INTO messages (account_id, folder, role, uid, subject, from_addr, date_ms, attachments_json, unread, "
      "starred, body_text) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!s) throw std::runtime_error(s.error());
  (void)s->bind_text(1, r.account);
  (void)s->bind_text(2, r.folder);
  (void)s->bind_text(3, r.role);
  (void)s->bind_double(4, static_cast<double>(r.uid));
  (void)s->bind_text(5, r.subject);
  (void)s->bind_text(6, r.from_addr);
  (void)s->bind_double(7, static_cast<double>(r.date));
  (void)s->bind_text(8, r.attachments);
  (void)s->bind_double(9, r.unread);
  (void)s->bind_double(10, r.starred);
  (void)s->bind_text(11, r.body);
  if (auto done = s->step(); !done) throw std::runtime_error(done.error());
  // Takes the largest id as that of the new row, so no other writer may insert between the two
  // statements.
  auto q = db->prepare("SELECT max(id) FROM messages");
  (void)q->step();
  return static_cast<std::int64_t>(q->column_double(0));
}

// An error becomes a single entry in parentheses, so a failed listing shows its reason in the
// comparison and cannot pass for an empty list.
std::vector<std::string> subjects(const fs::path& data, const MailFilter& filter) {
  auto list = list_mail_messages(data, filter);
  if (!list) return {"(" + list.error() + ")"};
  std::vector<std::string> out;
  for (const MailSummary& m : *list) out.push_back(m.subject);
  return out;
}

// Reads one column as raw text, past the checks that the list and read calls make. The name goes
// into the SQL as it stands, because a column name cannot be a bound parameter, so callers pass
// fixed names.
std::string column(const fs::path& data, std::int64_t id, const std::string& name) {
  auto db = ensure_mail_schema(data);
  auto q = db->prepare("SELECT " + name + " FROM messages WHERE id = ?1");
  (void)q->bind_double(1, static_cast<double>(id));
  // A missing row and a failed query both read as "(gone)".
  if (!q->step().value_or(false)) return "(gone)";
  return q->column_text(0);
}

// Listing, plain reading, marking and the draft calls must not create the cache file. Only a read
// that is asked to mark the message opens the cache for writing and so makes it, and then finds no
// message.
TEST(MailStoreTest, WithoutACacheListsAreEmptyAndReadsSayWhy) {
  TempDir data;
  // The fallback is a list of one, so an error fails the check instead of passing as an empty
  // result. The 9 and true given to value_or below serve the same end.
  EXPECT_TRUE(list_mail_messages(data.path(), {}).value_or(std::vector<MailSummary>(1)).empty());
  auto read = read_mail_message(data.path(), 1, false);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("Could not open mail database: ")) << read.error();
  EXPECT_FALSE(fs::exists(data / "mail.sqlite"));
  EXPECT_EQ(mark_mail_messages(data.path(), {1, 2}, MailAction::Read).value_or(9), 0u);
  EXPECT_EQ(mark_matching_messages(data.path(), {}, MailAction::Trash).value_or(9), 0u);
  EXPECT_TRUE(list_mail_drafts(data.path()).value_or(std::vector<MailDraft>(1)).empty());
  EXPECT_FALSE(delete_mail_draft(data.path(), 1).value_or(true));
  EXPECT_FALSE(fs::exists(data / "mail.sqlite")) << "nothing above makes the cache";
  auto marked = read_mail_message(data.path(), 1, true);
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error(), "Mail message not found.");
  EXPECT_TRUE(fs::exists(data / "mail.sqlite"));
}

TEST(MailStoreTest, TheFilterSelectsByFolderRoleAccountSenderAndText) {
  TempDir data;
  add_row(data.path(), R([&](auto& r) { r.subject = "inbox one"; r.date = 5; }));
  // Shares its date with the row above, so the two are ordered by id alone and this one, added
  // later, comes first.
  add_row(data.path(), R([&](auto& r) { r.subject = "inbox two"; r.date = 5; r.unread = 0; }));
  add_row(data.path(), R([&](auto& r) { r.account = "acct-2"; r.subject = "other account"; r.date = 4; }));
  // Starred and yet in the trash: the starred view must leave it out.
  add_row(data.path(), R([&](auto& r) { r.folder = "Trash"; r.role = "trash"; r.subject = "trashed"; r.date = 3; r.starred = 1; }));
  add_row(data.path(), R([&](auto& r) { r.folder = "Junk"; r.role = "spam"; r.subject = "spam"; r.date = 3; }));
  add_row(data.path(), R([&](auto& r) { r.folder = "Lists/dev"; r.role = "other"; r.subject = "list mail"; r.date = 2; r.starred = 1; }));
  // The sender is stored in mixed case, to be found by a filter that differs in case and has
  // spaces around it.
  add_row(data.path(), R([&](auto& r) { r.subject = "rate: 50% off"; r.from_addr = "Shop@Deals.test"; r.date = 1; }));
  // Its subject has "50" without a percent sign, so a search for "50%" finds it only because "%"
  // acts as a wildcard.
  add_row(data.path(), R([&](auto& r) { r.subject = "rate: 50 percent"; r.date = 1; r.body = "it's \"quoted\" 5_0"; }));

  struct Case {
    MailFilter filter;
    std::vector<std::string> expected;
  };
  // Expected rows come newest first, and the larger id first between equal dates. A filter without
  // a folder means the inbox, while "all" means everything but trash and spam. In "0_ o" the
  // underscore stands for any one character, so it matches the "0% o" in "50% off". The search
  // text with OR in it finds nothing, since it is matched as text and does not become part of the
  // SQL.
  const std::vector<Case> cases = {
      {MailFilter{}, {"inbox two", "inbox one", "other account", "rate: 50 percent", "rate: 50% off"}},
      {F([&](auto& f) { f.account = "acct-2"; }), {"other account"}},
      {F([&](auto& f) { f.account = "all"; f.folder = "all"; }),
       {"inbox two", "inbox one", "other account", "list mail", "rate: 50 percent", "rate: 50% off"}},
      {F([&](auto& f) { f.folder = "starred"; }), {"list mail"}},
      {F([&](auto& f) { f.folder = "trash"; }), {"trashed"}},
      {F([&](auto& f) { f.folder = "Lists/dev"; }), {"list mail"}},
      {F([&](auto& f) { f.unread_only = true; f.folder = std::nullopt; }), {"inbox one", "other account", "rate: 50 percent", "rate: 50% off"}},
      {F([&](auto& f) { f.from = "  deals.TEST "; }), {"rate: 50% off"}},
      // "%" and "_" keep their LIKE meaning; quotes mean themselves.
      {F([&](auto& f) { f.search = "50%"; }), {"rate: 50 percent", "rate: 50% off"}},
      {F([&](auto& f) { f.search = "'s \"quoted\""; }), {"rate: 50 percent"}},
      {F([&](auto& f) { f.search = "0_ o"; }), {"rate: 50% off"}},
      {F([&](auto& f) { f.search = "x' OR 1=1 --"; }), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(subjects(data.path(), c.filter), c.expected);
}

// Compares the SQL text and its parameters exactly. Each "?" takes the next parameter, so a
// condition added in one place without its value in the other would shift all the values after it.
TEST(MailStoreTest, TheFilterWritesItsConditionsAndParametersInOrder) {
  using P = std::vector<SqlParam>;
  const std::string search =
      " AND (subject LIKE ? COLLATE NOCASE OR from_name LIKE ? COLLATE NOCASE\n"
      "                   OR from_addr LIKE ? COLLATE NOCASE OR to_addrs LIKE ? COLLATE NOCASE\n"
      "                   OR snippet LIKE ? COLLATE NOCASE OR body_text LIKE ? COLLATE NOCASE)";
  // Pins the line breaks and indentation inside the literal, which reformatting could otherwise
  // change unnoticed.
  ASSERT_EQ(search.size(), 246u);
  struct Case {
    MailFilter filter;
    std::string sql;
    P params;
  };
  // Names such as "inbox" and "spam" select by role, "starred" by the flag, and other names by the
  // exact folder: "Inbox" with a capital is a folder, not the role. An empty account or folder
  // acts like "all", and blank from and search texts add no condition. A sender takes two
  // parameters and a search six, one for each column it looks in.
  const std::vector<Case> cases = {
      {MailFilter{}, " AND role = ?", {std::string("inbox")}},
      {F([](auto& f) { f.account = "all"; f.folder = "all"; }), " AND role != 'trash' AND role != 'spam'", {}},
      {F([](auto& f) { f.account = ""; f.folder = ""; }), " AND role != 'trash' AND role != 'spam'", {}},
      {F([](auto& f) { f.account = "acct-2"; f.folder = "starred"; }),
       " AND account_id = ? AND starred = 1 AND role != 'trash'", {std::string("acct-2")}},
      {F([](auto& f) { f.folder = "Work/Projects"; }), " AND folder = ?", {std::string("Work/Projects")}},
      {F([](auto& f) { f.folder = "Inbox"; }), " AND folder = ?", {std::string("Inbox")}},
      {F([](auto& f) { f.folder = "spam"; f.unread_only = true; f.after_id = 42; }),
       " AND role = ? AND unread = 1 AND id > ?", {std::string("spam"), std::int64_t{42}}},
      {F([](auto& f) { f.from = " \t "; f.search = "  "; }), " AND role = ?", {std::string("inbox")}},
      {F([](auto& f) { f.from = " Ana "; }),
       " AND role = ? AND (from_name LIKE ? COLLATE NOCASE OR from_addr LIKE ? COLLATE NOCASE)",
       {std::string("inbox"), std::string("%Ana%"), std::string("%Ana%")}},
      {F([](auto& f) { f.search = "  invoice "; }), " AND role = ?" + search,
       P{std::string("inbox"), std::string("%invoice%"), std::string("%invoice%"), std::string("%invoice%"),
         std::string("%invoice%"), std::string("%invoice%"), std::string("%invoice%")}},
  };
  for (const Case& c : cases) {
    // The function only appends, and each of its conditions begins with AND, so the caller has to
    // supply a WHERE clause that already holds something.
    std::string sql = "WHERE 1=1";
    P params;
    append_mail_filter(sql, params, c.filter);
    EXPECT_EQ(sql, "WHERE 1=1" + c.sql);
    EXPECT_EQ(params, c.params) << c.sql;
  }
}

TEST(MailStoreTest, AListedRowOfTheWrongTypeFailsTheListing) {
  TempDir data;
  std::int64_t id = add_row(data.path(), R([&](auto& r) { r.subject = "kept"; }));
  // Shows that the row can be listed before its date is spoiled, so the failure below comes from
  // the update alone.
  ASSERT_EQ(subjects(data.path(), {}), std::vector<std::string>{"kept"});
  {
    auto db = ensure_mail_schema(data.path());
    ASSERT_TRUE(db);
    // SQLite keeps text that is not a number as text even in a numeric column, so this update
    // succeeds and the wrong type only shows when the row is read.
    ASSERT_TRUE(db->exec(fmt::format("UPDATE messages SET date_ms = 'soon' WHERE id = {}", id)));
  }
  auto list = list_mail_messages(data.path(), {});
  ASSERT_FALSE(list);
  // The bad row is neither skipped nor read as date 0; the listing fails and names the row and the
  // column.
  EXPECT_EQ(list.error(), fmt::format("mail row {}: date_ms is not an integer", id));
}

// Reads rows one at a time from a prepared statement. Each call has three outcomes: an error, a
// row, or an empty optional once the rows have run out.
TEST(MailStoreTest, ListedRowsTakeTheirAccountsAddressWhenTheAccountIsKnown) {
  TempDir data;
  auto db = ensure_mail_schema(data.path());
  ASSERT_TRUE(db);
  add_row(data.path(), R([&](auto& r) { r.account = "known"; r.subject = "a"; r.date = 2; r.attachments = "[[\"a\",\"b\",1]]"; }));
  add_row(data.path(), R([&](auto& r) { r.account = "stranger"; r.subject = "b"; r.date = 1; }));
  auto rows = db->prepare(
      "SELECT id, account_id, folder, role, uid, message_id, subject, from_name, from_addr, to_addrs, date_ms, "
      "snippet, unread, starred, attachments_json, synced_at FROM messages ORDER BY date_ms DESC");
  ASSERT_TRUE(rows);
  // Maps account ids to addresses. "stranger" is missing on purpose: its row is still listed, with
  // an empty address.
  const std::map<std::string, std::string> emails = {{"known", "me@example.test"}};
  auto first = next_mail_list_item(*rows, emails);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->account_email, "me@example.test");
  EXPECT_TRUE((*first)->has_attachments);
  EXPECT_EQ((*first)->date, 2);
  auto second = next_mail_list_item(*rows, emails);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->account_email, "");
  EXPECT_FALSE((*second)->has_attachments);
  auto end = next_mail_list_item(*rows, emails);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

// Uses 512 rows, more than the largest page of 500, so that the upper limit shows.
TEST(MailStoreTest, ListsKeepTheirOrderAndLimits) {
  TempDir data;
  std::vector<std::int64_t> ids;
  // All 510 rows have the same date, so only their ids decide the order, and ids holds them in
  // ascending order.
  for (int i = 0; i < 510; ++i) ids.push_back(add_row(data.path(), R([&](auto& r) { r.subject = std::to_string(i); r.date = 7; })));
  add_row(data.path(), R([&](auto& r) { r.subject = "with file"; r.date = 1; r.attachments = "[{}]"; }));
  add_row(data.path(), R([&](auto& r) { r.subject = "empty list"; r.date = 0; r.attachments = ""; }));
  auto count = [&](std::optional<std::int64_t> limit) {
    return list_mail_messages(data.path(), F([&](auto& f) { f.limit = limit; })).value_or(std::vector<MailSummary>{}).size();
  };
  // Without a limit a page has 100 rows; a limit of 0 is raised to 1 and one of 1000 is cut to
  // 500.
  EXPECT_EQ(count(std::nullopt), 100u);
  EXPECT_EQ(count(0), 1u);
  EXPECT_EQ(count(1000), 500u);
  // The offset of 1 skips ids[509], the first in the list, so the page holds ids[508] and
  // ids[507].
  auto page = list_mail_messages(data.path(), F([&](auto& f) { f.limit = 2; f.offset = 1; })).value();
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].id, ids[508]) << "equal dates: larger id first";
  EXPECT_EQ(page[1].id, ids[507]);
  // Only the two rows added after the 510 have larger ids.
  auto after = list_mail_messages(data.path(), F([&](auto& f) { f.limit = 500; f.after_id = ids[509]; })).value();
  ASSERT_EQ(after.size(), 2u);
  // An entry without any fields is enough to set the flag, while empty text in the column leaves
  // it off.
  EXPECT_TRUE(after[0].has_attachments);
  EXPECT_FALSE(after[1].has_attachments);
}

// An entry may be an object with named fields or an array of name, type and size, even within one
// list. Text that is no JSON, an entry that lacks fields, and an object in place of the list all
// read as an empty list rather than an error.
TEST(MailStoreTest, AttachmentListsReadInBothShapesAndBadOnesReadEmpty) {
  EXPECT_EQ(parse_attachments_json(R"([{"filename":"a.pdf","contentType":"application/pdf","size":3},["b.txt","text/plain",4]])"),
            (std::vector<AttachmentInfo>{{"a.pdf", "application/pdf", 3}, {"b.txt", "text/plain", 4}}));
  EXPECT_TRUE(parse_attachments_json("not json").empty());
  EXPECT_TRUE(parse_attachments_json(R"([{"filename":"a"}])").empty());
  EXPECT_TRUE(parse_attachments_json("{}").empty());
}

TEST(MailStoreTest, AttachmentListsAreWrittenCompactWithEveryByteOfTheSize) {
  EXPECT_EQ(encode_attachment_list({}), "[]");
  // This size is the largest 64-bit value. Written by way of a double it would be rounded up by
  // one, so the test fails if the encoder ever takes that path. The quotes and the line break in
  // the name must come out escaped.
  EXPECT_EQ(encode_attachment_list({{"a \"b\"\nc.txt", "text/plain", 18446744073709551615u}, {"d", "x/y", 0}}),
            R"([{"filename":"a \"b\"\nc.txt","contentType":"text/plain","size":18446744073709551615},)"
            R"({"filename":"d","contentType":"x/y","size":0}])");
}

TEST(MailStoreTest, AddressListsKeepOnlyAddresses) {
  // The comma inside the quoted name does not split the list, while commas and semicolons outside
  // do. Entries without an "@" or with a space in the address are dropped, and repeated addresses
  // are kept, so a caller that wants each one once has to see to that itself.
  EXPECT_EQ(split_addresses(R"("Kim, Ana" <ana@x.test>, bob@y.test; not-an-address ; <a b@c.test>, bob@y.test)"),
            (std::vector<std::string>{"ana@x.test", "bob@y.test", "bob@y.test"}));
  EXPECT_TRUE(split_addresses("").empty());
  EXPECT_EQ(parse_mailbox(" 'Ana' <ana@x.test> "), (std::pair<std::string, std::string>{"Ana", "ana@x.test"}));
  // Without a name the address stands in for it.
  EXPECT_EQ(parse_mailbox("<ana@x.test>"), (std::pair<std::string, std::string>{"ana@x.test", "ana@x.test"}));
  // The DEL character here and the no-break space below are refused like other control characters
  // and spaces, though neither is easily seen in an address.
  EXPECT_FALSE(smtp_address_ok("a\x7f@x.test"));
  EXPECT_FALSE(smtp_address_ok("a\u00a0b@x.test"));
  EXPECT_TRUE(smtp_address_ok("ana@x.test"));
}

TEST(MailStoreTest, MarksChangeTheCacheAllOrNothing) {
  TempDir data;
  std::int64_t a = add_row(data.path(), R([&](auto& r) { r.subject = "a"; }));
  std::int64_t b = add_row(data.path(), R([&](auto& r) { r.subject = "b"; }));
  LogSince log;
  // The request names b twice and an id that does not exist; the count is of rows, so the answer
  // is 2.
  EXPECT_EQ(mark_mail_messages(data.path(), {b, a, b, 999}, MailAction::Star).value_or(0), 2u);
  EXPECT_EQ(column(data.path(), a, "starred"), "1");
  EXPECT_TRUE(log.has("bulk marked 2 mail message(s) Star"));
  EXPECT_EQ(mark_mail_message(data.path(), a, MailAction::Archive).value_or(false), true);
  EXPECT_EQ(column(data.path(), a, "folder"), "Archive") << "no archive folder known: the default name";
  EXPECT_EQ(column(data.path(), a, "role"), "archive");
  EXPECT_TRUE(log.has(fmt::format("mail message {} marked Archive", a)));
  EXPECT_EQ(mark_mail_messages(data.path(), {12345}, MailAction::Read).value_or(9), 0u);

  // A row change that fails midway leaves every row as it was.
  {
    auto db = ensure_mail_schema(data.path());
    // Refuses any update of b but lets a through, which makes the batch fail partway.
    ASSERT_TRUE(db->exec(fmt::format("CREATE TRIGGER refuse BEFORE UPDATE ON messages WHEN new.id = {} "
                                     "BEGIN SELECT RAISE(ABORT, 'refused here'); END",
                                     b)));
  }
  LogSince failing;
  auto failed = mark_mail_messages(data.path(), {a, b}, MailAction::Unstar);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "refused here");
  EXPECT_TRUE(failing.has("mail mark Unstar not kept here: refused here"));
  // Both rows were starred above. If a had lost its star here, the batch would have been applied
  // in part.
  EXPECT_EQ(column(data.path(), a, "starred"), "1");
  EXPECT_EQ(column(data.path(), b, "starred"), "1");
  // The trigger acts on updates of b alone, so a can still be deleted, and Delete takes the row
  // out of the cache altogether.
  EXPECT_TRUE(mark_mail_message(data.path(), a, MailAction::Delete).value_or(false));
  EXPECT_EQ(column(data.path(), a, "id"), "(gone)");
}

// Three rows take three paths: one whose account is not in the saved accounts, one without a UID,
// and one already read.
TEST(MailStoreTest, AReadMarksOnlyUnreadMessagesOfKnownAccounts) {
  TempDir data;
  AccountFile known;
  known.id = "acct-1";
  known.email = "me@example.test";
  ASSERT_TRUE(save_mail_accounts(data.path(), {known}));
  std::int64_t orphan = add_row(data.path(), R([&](auto& r) { r.account = "removed"; r.subject = "orphan"; }));
  std::int64_t local = add_row(data.path(), R([&](auto& r) { r.uid = 0; r.subject = "local only"; }));
  std::int64_t seen = add_row(data.path(), R([&](auto& r) { r.uid = 0; r.folder = "Other"; r.unread = 0; r.subject = "seen"; }));

  auto kept = read_mail_message(data.path(), orphan, true);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_TRUE(kept->unread) << "an account that is gone: nothing is marked";
  EXPECT_EQ(kept->account_email, "");
  EXPECT_EQ(column(data.path(), orphan, "unread"), "1");

  // Jobs of earlier tests could still write "server " lines, which would spoil the check that this
  // read queues nothing.
  ASSERT_TRUE(wait_mail_server_jobs(std::chrono::seconds(60))) << "changes of earlier tests are done first";
  LogSince log;
  auto marked = read_mail_message(data.path(), local, true);
  ASSERT_TRUE(marked);
  EXPECT_FALSE(marked->unread);
  EXPECT_EQ(marked->account_email, "me@example.test");
  EXPECT_EQ(column(data.path(), local, "unread"), "0");
  ASSERT_TRUE(wait_mail_server_jobs(std::chrono::seconds(60)));
  EXPECT_FALSE(log.has("server ")) << "a message without a UID stays local: " << log.text();

  // A read of a read message writes nothing: a trigger would refuse any update.
  {
    auto db = ensure_mail_schema(data.path());
    ASSERT_TRUE(db->exec("CREATE TRIGGER refuse BEFORE UPDATE ON messages BEGIN SELECT RAISE(ABORT, 'no'); END"));
  }
  // A refused update would show up in this log even if the read itself still succeeded.
  LogSince quiet;
  auto again = read_mail_message(data.path(), seen, true);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->unread);
  EXPECT_FALSE(quiet.has("not marked read here"));
  auto refused = read_mail_message(data.path(), orphan + 100, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Mail message not found.");
}

TEST(MailStoreTest, DraftsAreSavedUpdatedListedAndDeleted) {
  TempDir data;
  // The first field is the id; nullopt asks for a new draft, so saving the same input twice makes
  // two rows.
  DraftInput input{std::nullopt, "acct-1", "ana@x.test", "", "Hello", " body kept as typed ", ""};
  auto first = save_mail_draft(data.path(), input);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->id, 1);
  auto second = save_mail_draft(data.path(), input);
  EXPECT_EQ(second->id, 2);
  // An id that has no row is treated as an update that changes nothing: the call succeeds and
  // gives back 77, but the list below does not contain the draft.
  auto ghost = save_mail_draft(data.path(), DraftInput{77, "acct-1", "", "", "ghost", "", ""});
  EXPECT_EQ(ghost->id, 77);
  // Saved later: listed first.
  auto start = first->updated;
  DraftInput changed = input;
  changed.id = 1;
  changed.subject = "Hello again";
  std::expected<MailDraft, std::string> again;
  // Two saves can fall on the same clock reading, and then the order of the list would not be
  // settled by the time. Saving repeats until the stamp has moved on; an error ends the loop as
  // well.
  do again = save_mail_draft(data.path(), changed);
  while (again && again->updated <= start);
  auto list = list_mail_drafts(data.path());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u) << "an update of an unknown id makes no row";
  EXPECT_EQ((*list)[0].subject, "Hello again");
  EXPECT_EQ((*list)[1].body, " body kept as typed ");
  EXPECT_TRUE(delete_mail_draft(data.path(), 2).value_or(false));
  // Deleting a draft that is already gone gives false and not an error.
  EXPECT_FALSE(delete_mail_draft(data.path(), 2).value_or(true));
}

// With a real server: what the cache does reaches the server.
class MailStoreServerTest : public testing::DovecotFixture {
 protected:
  // Saves the account to the data folder, since syncs and server jobs look accounts up there and
  // are not handed one. If this fails, gtest does not run the test body.
  void SetUp() override {
    AccountFile a = account(MailTls::implicit);
    a.label = "Alice";
    a.provider = "custom";
    ASSERT_TRUE(save_mail_accounts(data.path(), {a}));
  }
  // Syncs and gives the cached id of the message with the subject.
  std::int64_t cached(std::string_view subject) {
    // Each call runs a full sync, so messages put on the server just before are in the cache when
    // the search begins. Failures throw because a function that returns an id cannot use
    // ASSERT_TRUE.
    auto run = sync_all_mail(data.path(), std::nullopt);
    if (!run || run->synced_accounts != 1) throw std::runtime_error("sync failed");
    auto all = list_mail_messages(data.path(), F([&](auto& f) { f.folder = "all"; }));
    for (const MailSummary& m : all.value())
      if (m.subject == subject) return m.id;
    throw std::runtime_error("not cached");
  }
  // gtest makes a new fixture object for each test, so each starts with an empty data folder.
  TempDir data;
};

TEST_F(MailStoreServerTest, AReadMarksTheMessageHereAndOnTheServer) {
  ImapSession s = session();
  put(s, "INBOX", message("to read", "hello"));
  std::int64_t id = cached("to read");
  // Reading without the mark flag must leave the message unread, so this goes first; the second
  // read then has something to change.
  auto quiet = read_mail_message(data.path(), id, false);
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_TRUE(quiet->unread);
  EXPECT_EQ(quiet->account_email, "alice@example.test");
  EXPECT_EQ(quiet->body_text, "hello\r\n");

  auto read = read_mail_message(data.path(), id, true);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->unread);
  EXPECT_EQ(column(data.path(), id, "unread"), "0");
  // The cache is changed at once but the server only later by a job, so the flag can be looked for
  // on the server only after this wait.
  ASSERT_TRUE(wait_mail_server_jobs(std::chrono::seconds(60)));
  ImapSession other = session();
  EXPECT_NE(flags_of(other, "INBOX", 1).find("\\Seen"), std::string::npos);
}

TEST_F(MailStoreServerTest, StarArchiveAndTrashReachTheServer) {
  ImapSession s = session();
  for (const char* subject : {"star me", "archive me", "trash me"}) put(s, "INBOX", message(subject, "x"));
  std::int64_t star = cached("star me");
  std::int64_t archive = cached("archive me");
  std::int64_t trash = cached("trash me");
  ASSERT_TRUE(mark_mail_message(data.path(), star, MailAction::Star).value_or(false));
  ASSERT_TRUE(mark_mail_message(data.path(), archive, MailAction::Archive).value_or(false));
  ASSERT_TRUE(mark_mail_message(data.path(), trash, MailAction::Trash).value_or(false));
  // Checked before the wait below: the row changes folder in the cache without the server having
  // to answer first.
  EXPECT_EQ(column(data.path(), archive, "folder"), "Archive");
  EXPECT_EQ(column(data.path(), trash, "folder"), "Trash");
  ASSERT_TRUE(wait_mail_server_jobs(std::chrono::seconds(60)));

  ImapSession other = session();
  EXPECT_NE(flags_of(other, "INBOX", 1).find("\\Flagged"), std::string::npos);
  // Lists the subjects in a folder without changing it: EXAMINE opens it read-only, and BODY.PEEK
  // does not set the seen flag. A folder that cannot be opened gives an empty list.
  auto subjects_in = [&](std::string_view folder) {
    std::vector<std::string> out;
    if (!imap_command(other, fmt::format("EXAMINE {}", imap_quote(folder)))) return out;
    auto lines = imap_command(other, "UID FETCH 1:* (BODY.PEEK[HEADER.FIELDS (SUBJECT)])");
    for (const std::string& line : lines.value_or(std::vector<std::string>{}))
      if (line.starts_with("Subject: ")) out.push_back(line.substr(9));
    return out;
  };
  EXPECT_EQ(subjects_in("INBOX"), (std::vector<std::string>{"star me"}));
  EXPECT_EQ(subjects_in("Archive"), (std::vector<std::string>{"archive me"}));
  EXPECT_EQ(subjects_in("Trash"), (std::vector<std::string>{"trash me"}));
}

TEST_F(MailStoreServerTest, AServerThatRefusesIsRetriedOnceAndTheLocalChangeStays) {
  ImapSession s = session();
  put(s, "INBOX", message("lost folder", "x"));
  std::int64_t id = cached("lost folder");
  {
    auto db = ensure_mail_schema(data.path());
    // Makes the cache believe in an archive folder that the server does not have, and takes the
    // role from the real one, so that the move is bound to be refused.
    ASSERT_TRUE(db->exec("INSERT INTO folders (account_id, name, role) VALUES ('acct-1', 'Gone Box', 'archive') "
                         "ON CONFLICT(account_id, name) DO UPDATE SET role = 'archive';"
                         "UPDATE folders SET role = 'other' WHERE name = 'Archive'"));
  }
  LogSince log;
  // Gives true although the server will refuse: the result speaks only for the cache.
  ASSERT_TRUE(mark_mail_message(data.path(), id, MailAction::Archive).value_or(false));
  EXPECT_EQ(column(data.path(), id, "folder"), "Gone Box");
  ASSERT_TRUE(wait_mail_server_jobs(std::chrono::seconds(60)));
  EXPECT_TRUE(log.has("server Archive failed in INBOX (1 uid(s)), try 1 of 2: ")) << log.text();
  EXPECT_TRUE(log.has("server Archive failed in INBOX (1 uid(s)), try 2 of 2: "));
  // Two failed tries do not undo the local move, so cache and server differ at this point.
  EXPECT_EQ(column(data.path(), id, "folder"), "Gone Box");
}

// One batch: a star that leaves the account's session cached; a job whose sign-in to a
// second server is held until Dovecot has dropped every session; then an unstar on the
// cached, dead session, which fails once and succeeds signed in afresh. A job of an
// account that is gone is skipped and leaves the rest alone. The idle worker then signs out.
TEST_F(MailStoreServerTest, ADroppedSessionIsRetriedOnceSignedInAfreshAndSignedOutWhenIdle) {
  ImapSession s = session();
  put(s, "INBOX", message("kept starred", "x"));
  // Ends the test's own session, so that the sessions dropped later belong to the worker.
  imap_logout(std::move(s));
  (void)cached("kept starred");
  ASSERT_TRUE(wait_mail_server_jobs(std::chrono::seconds(60)));
  // An idle worker may still hold a session from earlier jobs. Waiting for its end makes the batch
  // below start with a fresh sign-in, on which the login count depends.
  ASSERT_TRUE(wait_mail_server_worker_end(std::chrono::seconds(60)));

  // Two promises fix the order of events across threads: the held server reports that the worker
  // has reached it, the test then drops the Dovecot sessions, and only after that may the held
  // sign-in be answered.
  std::promise<void> reached_login;
  std::promise<void> dropped;
  std::shared_future<void> dropped_done = dropped.get_future().share();
  testing::RawServer held([&](int fd) {
    testing::RawServer::send(fd, "* OK ready\r\n");
    std::string login = testing::RawServer::read_line(fd);
    reached_login.set_value();
    dropped_done.wait();
    // An IMAP reply must repeat the tag of its command, which is the text before the first space
    // of the line just read.
    testing::RawServer::send(fd, login.substr(0, login.find(' ')) + " NO [AUTHENTICATIONFAILED] no\r\n");
  });
  AccountFile alice = account(MailTls::implicit);
  AccountFile other = account(MailTls::plain);
  other.id = "acct-held";
  other.email = "held@example.test";
  other.imap_host = "127.0.0.1";
  other.imap_port = held.port();
  ASSERT_TRUE(save_mail_accounts(data.path(), {alice, other}));

  LogSince log;
  // Remembers how long the log is now, so the checks at the end look only at what this batch
  // added.
  const std::size_t dovecot_log_before = dovecot.log_text().size();
  // The order carries the test: the first Star leaves a session behind, the held account gives
  // time to drop it, and Unstar then meets the dead session. All five go in with one call so that
  // the worker takes them as one batch.
  queue_mail_server_jobs({
      MailServerJob{data.path(), "acct-1", "INBOX", {1}, "", MailAction::Star},
      MailServerJob{data.path(), "acct-gone", "INBOX", {1}, "", MailAction::Read},
      MailServerJob{data.path(), "acct-held", "INBOX", {1}, "", MailAction::Unread},
      MailServerJob{data.path(), "acct-1", "INBOX", {1}, "", MailAction::Unstar},
      MailServerJob{data.path(), "acct-1", "INBOX", {1}, "", MailAction::Star},
  });
  reached_login.get_future().wait();
  EXPECT_GE(dovecot.drop_imap_sessions(), 1u) << "the session cached for the account";
  dropped.set_value();
  ASSERT_TRUE(wait_mail_server_jobs(std::chrono::seconds(60)));

  std::vector<std::string> said;
  // Adding 6 skips "mail: " and keeps the text from "server" on.
  for (const std::string& line : system::lines_of(log.text()))
    if (auto at = line.find("mail: server "); at != std::string::npos) said.push_back(line.substr(at + 6));
  // Five jobs give six lines, because Unstar logs both its failed try and its success.
  ASSERT_EQ(said.size(), 6u) << log.text();
  EXPECT_EQ(said[0], "server marked 1 uid(s) Star in INBOX");
  EXPECT_EQ(said[1], "server Read skipped: account acct-gone is gone");
  EXPECT_TRUE(said[2].starts_with("server Unread skipped for held@example.test: ")) << said[2];
  EXPECT_TRUE(said[3].starts_with("server Unstar failed in INBOX (1 uid(s)), try 1 of 2: ")) << said[3];
  EXPECT_EQ(said[4], "server marked 1 uid(s) Unstar in INBOX");
  EXPECT_EQ(said[5], "server marked 1 uid(s) Star in INBOX") << "the fresh session is kept for the next job";

  ASSERT_TRUE(wait_mail_server_worker_end(std::chrono::seconds(60)));
  EXPECT_TRUE(dovecot.wait_for_log(dovecot_log_before, "Logged out", std::chrono::seconds(60)))
      << "the idle worker signs out: " << dovecot.log_text().substr(dovecot_log_before);
  std::string served = dovecot.log_text().substr(dovecot_log_before);
  std::size_t logins = 0;
  // Two sign-ins are expected: one for the first Star and one for the retried Unstar, whose
  // session the last Star uses again. The held account signs in elsewhere, and the session opened
  // below comes after this text was taken.
  for (auto at = served.find("Login: user=<alice>"); at != std::string::npos; at = served.find("Login: user=<alice>", at + 1))
    ++logins;
  EXPECT_EQ(logins, 2u) << served;
  ImapSession look = session();
  // The flag is on because the jobs ran in order, Star, Unstar and Star again; any other order of
  // the last two would have left it off.
  EXPECT_NE(flags_of(look, "INBOX", 1).find("\\Flagged"), std::string::npos);
}

// Jobs queued while the worker is busy form its next batch, and jobs queued as it ends
// start a new one: none is lost.
TEST_F(MailStoreServerTest, JobsQueuedWhileTheWorkerRunsOrEndsAreAllApplied) {
  ImapSession s = session();
  for (int i = 0; i < 6; ++i) put(s, "INBOX", message(fmt::format("m{}", i), "x"));
  imap_logout(std::move(s));
  (void)cached("m0");
  ASSERT_TRUE(wait_mail_server_jobs(std::chrono::seconds(60)));
  LogSince log;
  // Six threads each queue a Star and a Read for a message of their own, so each line can be
  // expected exactly six times whatever way the threads interleave.
  std::vector<std::thread> queuers;
  for (std::uint32_t uid = 1; uid <= 6; ++uid)
    queuers.emplace_back([&, uid] {
      queue_mail_server_jobs({MailServerJob{data.path(), "acct-1", "INBOX", {uid}, "", MailAction::Star}});
      // Threads with an even UID let the worker end before they queue again, the others queue at
      // once, so that jobs come in while it runs as well as around its end.
      if (uid % 2 == 0) (void)wait_mail_server_worker_end(std::chrono::seconds(60));
      queue_mail_server_jobs({MailServerJob{data.path(), "acct-1", "INBOX", {uid}, "", MailAction::Read}});
    });
  for (std::thread& t : queuers) t.join();
  ASSERT_TRUE(wait_mail_server_jobs(std::chrono::seconds(60)));
  EXPECT_EQ(log.count("server marked 1 uid(s) Star in INBOX"), 6u) << log.text();
  EXPECT_EQ(log.count("server marked 1 uid(s) Read in INBOX"), 6u) << log.text();
  ImapSession look = session();
  for (std::uint32_t uid = 1; uid <= 6; ++uid) {
    std::string flags = flags_of(look, "INBOX", uid);
    EXPECT_NE(flags.find("\\Flagged"), std::string::npos) << uid;
    EXPECT_NE(flags.find("\\Seen"), std::string::npos) << uid;
  }
}

// Each account has one message in INBOX and two in Archive, six in all, which are trashed with a
// single call.
TEST_F(MailStoreServerTest, TrashingAcrossAccountsAndFoldersSendsOneChangePerFolderInOrder) {
  dovecot.add_user("bob", "bob pass");
  AccountFile alice = account(MailTls::implicit);
  AccountFile bob = account(MailTls::implicit);
  bob.id = "acct-2";
  bob.email = "bob@example.test";
  bob.username = "bob";
  bob.password = "bob pass";
  // Replaces the single account saved by SetUp; both accounts are on the same Dovecot under
  // different users.
  ASSERT_TRUE(save_mail_accounts(data.path(), {bob, alice}));
  for (const AccountFile* who : {&alice, &bob}) {
    auto s = imap_connect(*who);
    ASSERT_TRUE(s) << s.error();
    put(*s, "INBOX", message("in inbox " + who->username, "x"));
    put(*s, "Archive", message("in archive " + who->username, "x"));
    put(*s, "Archive", message("also archived " + who->username, "x"));
  }
  ASSERT_EQ(sync_all_mail(data.path(), std::nullopt).value().synced_accounts, 2u);
  auto all = list_mail_messages(data.path(), F([&](auto& f) { f.folder = "all"; })).value();
  ASSERT_EQ(all.size(), 6u);
  // The ids are in list order and not grouped by account or folder, so any grouping of the server
  // changes is the work of the mark call.
  std::vector<std::int64_t> ids;
  for (const MailSummary& m : all) ids.push_back(m.id);

  // Lets earlier jobs finish, since the log is compared line by line below.
  ASSERT_TRUE(wait_mail_server_jobs(std::chrono::seconds(60)));
  LogSince log;
  auto trashed = mark_mail_messages(data.path(), ids, MailAction::Trash);
  ASSERT_TRUE(trashed) << trashed.error();
  EXPECT_EQ(*trashed, 6u);
  ASSERT_TRUE(wait_mail_server_jobs(std::chrono::seconds(60)));
  std::vector<std::string> done;
  for (const std::string& line : system::lines_of(log.text()))
    if (auto at = line.find("server marked "); at != std::string::npos) done.push_back(line.substr(at));
  // Six rows become four server changes, one for each account and folder. Within each account
  // Archive comes before INBOX, and UIDs of the same folder travel together.
  EXPECT_EQ(done, (std::vector<std::string>{"server marked 2 uid(s) Trash in Archive", "server marked 1 uid(s) Trash in INBOX",
                                            "server marked 2 uid(s) Trash in Archive", "server marked 1 uid(s) Trash in INBOX"}));
  // Its old UID means nothing in Trash: a later mark stays here until a sync.
  auto trash = list_mail_messages(data.path(), F([&](auto& f) { f.folder = "trash"; })).value();
  ASSERT_EQ(trash.size(), 6u);
  // The move clears the cached UID, since the message gets a new one in Trash that the cache does
  // not know yet.
  EXPECT_EQ(trash[0].uid, 0u);
  LogSince later;
  EXPECT_TRUE(mark_mail_message(data.path(), trash[0].id, MailAction::Read).value_or(false));
  ASSERT_TRUE(wait_mail_server_jobs(std::chrono::seconds(60)));
  EXPECT_FALSE(later.has("server marked")) << later.text();
  for (const AccountFile* who : {&alice, &bob}) {
    auto s = imap_connect(*who);
    ASSERT_TRUE(s);
    ASSERT_TRUE(imap_select(*s, "Trash"));
    // All three messages of each account must have reached its own Trash, counted on a new
    // connection and not from the cache.
    EXPECT_EQ(parse_search_uids(imap_command(*s, "UID SEARCH ALL").value()).size(), 3u) << who->email;
  }
}

}  // namespace
}  // namespace bm::mail
