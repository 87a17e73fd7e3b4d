/*
 * Syncs mail folders from an IMAP server into the SQLite cache and checks the rows, the log lines
 * and the new-mail notes that result. Most tests put messages on a Dovecot server, run one sync
 * over a fresh session and query the cache; two use a scripted peer for replies a real server
 * would not send. Progress is kept per folder as uidvalidity, last_uid and floor_uid, and much of
 * what is tested is when these may move. The last test runs the sync in a child process and kills
 * it, to show that a cut-off sync can be completed.
 */
#include "mail/folder_sync.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "imap_fixture.h"
#include "mail/accounts.h"
#include "mail/mail_db.h"
#include "mail/store.h"
#include "mail/sync_run.h"
#include "support/app_log.h"
#include "support/temp_dir.h"

namespace bm::mail {
namespace {

namespace fs = std::filesystem;
using bm::testing::LogSince;
using bm::testing::TempDir;

// A missing file fails the expectation but does not stop the test, which goes on with an empty
// string.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(BM_MAIL_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives the first column of the first row. A failed prepare comes back as its error text in
// parentheses and a missing row as "(none)", so either shows up in the comparison instead of
// ending the test.
std::string one(system::SqliteDb& db, const std::string& sql) {
  auto q = db.prepare(sql);
  if (!q) return "(" + q.error() + ")";
  if (!q->step().value_or(false)) return "(none)";
  return q->column_text(0);
}

class FolderSyncTest : public testing::DovecotFixture {
 protected:
  // One sync of the server's own folder list, as the sync run does it.
  std::size_t sync(std::vector<NewMailNote>* notes = nullptr) {
    // Takes the notes when the caller does not ask for them.
    std::vector<NewMailNote> ignored;
    ImapSession s = session();
    auto folders = imap_list_folders(s);
    if (!folders) throw std::runtime_error(folders.error());
    std::size_t n = sync_account_folders(*db, account(), s, *folders, notes ? *notes : ignored);
    imap_logout(std::move(s));
    return n;
  }
  // Messages are put one after another, so in a fresh mailbox m1 gets UID 1, m2 UID 2 and so on.
  // The tests count on this when they look rows up by UID.
  void put_many(std::string_view folder, int count, std::string_view prefix = "m") {
    ImapSession s = session();
    for (int i = 1; i <= count; ++i) put(s, folder, message(fmt::format("{}{}", prefix, i), "x"));
  }
  // The server picks the uidvalidity, so it is reduced to known (1) or unknown (0). "1 130 71"
  // reads as known, last UID 130, floor 71.
  std::string state(std::string_view folder) {
    FolderState st = read_folder_state(*db, account().id, folder);
    return fmt::format("{} {} {}", st.uidvalidity != 0 ? 1 : 0, st.last_uid, st.floor_uid);
  }
  std::string q(const std::string& sql) { return one(*db, sql); }

  // Must come before db, whose initializer needs its path. The database sits in an optional so
  // that a test can close it and open it again.
  TempDir data;
  std::optional<system::SqliteDb> db = [&] { return std::optional(ensure_mail_schema(data.path()).value()); }();
};

TEST_F(FolderSyncTest, AFirstSyncTakesTheSixtyNewestInBatchesAndALaterOneOnlyWhatIsNew) {
  put_many("INBOX", 130);
  LogSince log;
  EXPECT_EQ(sync(), 60u);
  // Of UIDs 1 to 130 the sixty newest are 71 to 130. The floor records where that first window
  // began, and the older 70 messages stay on the server.
  EXPECT_EQ(state("INBOX"), "1 130 71");
  EXPECT_EQ(q("SELECT min(uid) || '-' || max(uid) || ' ' || count(*) FROM messages WHERE folder = 'INBOX'"),
            "71-130 60");
  EXPECT_TRUE(log.has("INBOX floor 0 -> 71 after a sync to UID 130")) << log.text();
  EXPECT_EQ(log.count("floor"), 5u) << "every main folder gets its floor, the empty ones 1";
  // An empty folder still gets a known uidvalidity and a floor of 1, with no last UID yet.
  EXPECT_EQ(state("Sent"), "1 0 1");

  LogSince second;
  EXPECT_EQ(sync(), 0u);
  // With nothing changed, the answer to STATUS is enough to pass over all five folders.
  EXPECT_TRUE(second.has("5 folder(s) unchanged by STATUS for alice@example.test")) << second.text();

  put_many("INBOX", 2, "new");
  std::vector<NewMailNote> notes;
  EXPECT_EQ(sync(&notes), 2u);
  // Only UIDs 131 and 132 are fetched: the last UID moves, the floor does not, and the cache grows
  // from 60 to 62 rows.
  EXPECT_EQ(state("INBOX"), "1 132 71");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].subject, "new1");
  EXPECT_EQ(notes[1].from_addr, "bob@example.test");
  EXPECT_EQ(q("SELECT count(*) FROM messages"), "62");
}

TEST_F(FolderSyncTest, RealMimeIsStoredAsTheParserReadsIt) {
  ImapSession s = session();
  for (const char* name : {"mixed_attachments.eml", "legacy_charsets.eml", "html_only_invite.eml",
                           "calendar_invite.eml", "alternative.eml"})
    put(s, "INBOX", fixture(name));
  // Flag names are sent in capitals because IMAP flags are matched without regard to case.
  put(s, "INBOX", message("flagged", "x"), "\\SEEN \\FLAGGED");
  EXPECT_EQ(sync(), 6u);
  EXPECT_EQ(q("SELECT subject FROM messages WHERE uid = 2"), "会議の件について");
  EXPECT_EQ(q("SELECT from_name FROM messages WHERE uid = 2"), "山田");
  EXPECT_EQ(q("SELECT attachments_json FROM messages WHERE uid = 2"),
            R"([{"filename":"계약.txt","contentType":"application/octet-stream","size":1}])");
  EXPECT_EQ(q("SELECT subject FROM messages WHERE uid = 1"), "Report and logo");
  EXPECT_NE(q("SELECT attachments_json FROM messages WHERE uid = 1"), "[]");
  EXPECT_NE(q("SELECT body_text FROM messages WHERE uid = 4").find("[Calendar Invite]"), std::string::npos);
  EXPECT_NE(q("SELECT body_html FROM messages WHERE uid = 3"), "");
  // The two columns are joined as text: "01" is read and starred, "10" is unread and not starred.
  EXPECT_EQ(q("SELECT unread || starred FROM messages WHERE uid = 6"), "01") << "flags in capitals";
  EXPECT_EQ(q("SELECT unread || starred FROM messages WHERE uid = 5"), "10");
}

TEST_F(FolderSyncTest, HostileMessagesFromTheServerAreStoredWithoutBreakingTheSync) {
  ImapSession s = session();
  // Cut off inside an attachment, its closing delimiter never comes.
  put(s, "INBOX",
      "From: bob@example.test\r\nSubject: cut short\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nthe start\r\n--b\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLj");
  // One header line of two megabytes.
  put(s, "INBOX", "From: bob@example.test\r\nX-Padding: " + std::string(2 * 1024 * 1024, 'p') +
                      "\r\nSubject: big header\r\n\r\nsmall body\r\n");
  // A thousand multiparts nested in each other.
  std::string entity = "Content-Type: text/plain\r\n\r\nbottom";
  // Each pass wraps what is there in one more multipart, so boundary z0 ends up innermost and z999
  // outermost. The finished entity starts with its own Content-Type line, which completes the
  // header of the message put below.
  for (int i = 0; i < 1000; ++i)
    entity = fmt::format("Content-Type: multipart/mixed; boundary=\"z{0}\"\r\n\r\n--z{0}\r\n{1}\r\n--z{0}--", i, entity);
  put(s, "INBOX", "From: bob@example.test\r\nSubject: bomb\r\n" + entity);
  // A plain message behind the difficult ones shows that the sync got past them.
  put(s, "INBOX", message("after them", "still read"));
  imap_logout(std::move(s));

  EXPECT_EQ(sync(), 4u);
  EXPECT_EQ(q("SELECT group_concat(subject, '|') FROM (SELECT subject FROM messages ORDER BY uid)"),
            "cut short|big header|bomb|after them");
  // A position of 0 means the stored body begins with the text that came before the cut.
  EXPECT_EQ(q("SELECT body_text FROM messages WHERE uid = 1").find("the start"), 0u);
  EXPECT_EQ(q("SELECT snippet FROM messages WHERE uid = 2"), "small body");
  EXPECT_EQ(q("SELECT body_text FROM messages WHERE uid = 4"), "still read\r\n");
  // The store is whole after it: it reopens and a second sync finds nothing new.
  db.reset();
  // Opened from disk again after closing, so the integrity check reads what was really stored.
  auto reopened = open_mail_store(data.path());
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_EQ(one(*reopened, "PRAGMA integrity_check"), "ok");
  db.emplace(std::move(*reopened));
  EXPECT_EQ(sync(), 0u);
}

TEST_F(FolderSyncTest, ARenumberedMailboxIsTakenInAfresh) {
  put_many("INBOX", 3);
  EXPECT_EQ(sync(), 3u);
  // Imitates a renumbering from the cache's side: the stored uidvalidity no longer matches the
  // server's, and the row for UID 99 has no message behind it.
  ASSERT_TRUE(db->exec("UPDATE folders SET uidvalidity = 7 WHERE name = 'INBOX';"
                       "INSERT INTO messages (account_id, folder, uid, subject) VALUES ('acct-1', 'INBOX', 99, 'stale')"));
  // UIDs are only meaningful together with their uidvalidity, so the old rows are dropped and all
  // three messages fetched again, although UIDs 1 to 3 were already cached.
  EXPECT_EQ(sync(), 3u);
  EXPECT_EQ(q("SELECT count(*) FROM messages WHERE subject = 'stale'"), "0");
  EXPECT_EQ(q("SELECT count(*) FROM messages WHERE folder = 'INBOX'"), "3");
  EXPECT_NE(q("SELECT uidvalidity FROM folders WHERE name = 'INBOX'"), "7");
}

TEST_F(FolderSyncTest, OnlyTheFirstFolderOfARoleAndOnlyMainRolesAreFetched) {
  put_many("Archive", 2);
  put_many("Junk", 2);
  put_many("INBOX", 1);
  ImapSession s = session();
  std::vector<NewMailNote> notes;
  // Junk has a role that is not fetched, and Trash is passed in as a second archive folder. That
  // leaves two messages from Archive and one from INBOX, three in all.
  std::vector<MailFolder> folders = {{"Junk", "spam"}, {"Archive", "archive"}, {"Trash", "archive"}, {"INBOX", "inbox"}};
  EXPECT_EQ(sync_account_folders(*db, account(), s, folders, notes), 3u);
  // Folders that are not fetched still get a row, with last_uid at 0.
  EXPECT_EQ(q("SELECT group_concat(name || ':' || role || ':' || last_uid, ' ') FROM "
              "(SELECT * FROM folders ORDER BY name)"),
            "Archive:archive:2 INBOX:inbox:1 Junk:spam:0 Trash:archive:0");
  EXPECT_EQ(notes.size(), 1u) << "only inbox mail is noted as new";
}

TEST_F(FolderSyncTest, GarbledTextIsFetchedAgainOnceAndRewrittenWhenTheNewParseIsBetter) {
  ImapSession s = session();
  put(s, "INBOX", message("clean subject", "clean body"));
  put(s, "INBOX",
      "From: bob@example.test\r\nSubject: still bad\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
      "the sender wrote \xEF\xBF\xBD\xEF\xBF\xBD itself\r\n");
  LogSince first;
  EXPECT_EQ(sync(), 2u);
  // The sync's own scan tries the message that holds U+FFFD as sent: no better.
  EXPECT_TRUE(first.has("re-fetched message 2 (uid 2 in INBOX) but U+FFFD stayed 2 -> 2")) << first.text();
  // As a cache filled by an older decoder would hold it.
  ASSERT_TRUE(db->exec("UPDATE messages SET subject = 'clean ' || char(65533) || char(65533) WHERE uid = 1"));
  // No new mail has arrived, so the repair comes from the scan of cached rows. The damaged subject
  // holds two U+FFFD and the fresh parse none, hence "2 -> 0" in the log.
  LogSince log;
  sync();
  EXPECT_EQ(q("SELECT subject FROM messages WHERE uid = 1"), "clean subject");
  EXPECT_TRUE(log.has("U+FFFD 2 -> 0")) << log.text();
  EXPECT_TRUE(log.has("repaired 1 cached garbled message(s) for alice@example.test"));
  EXPECT_FALSE(log.has("re-fetched")) << "message 2 is not tried twice";

  LogSince later;
  sync();  // the unrepairable one was tried already: nothing is fetched again
  EXPECT_FALSE(later.has("re-fetched")) << later.text();
  EXPECT_FALSE(later.has("repaired"));
}

TEST_F(FolderSyncTest, AMessageThatCannotBeKeptIsSearchedAgainByTheNextSync) {
  put_many("INBOX", 6);
  // The trigger makes the insert of UID 4 fail while the messages around it are stored normally.
  ASSERT_TRUE(db->exec("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN new.uid = 4 "
                       "BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
  LogSince log;
  EXPECT_EQ(sync(), 5u);
  EXPECT_TRUE(log.has("message uid 4 in INBOX not kept: disk says no")) << log.text();
  // The last UID stops at 3, just below the failure, even though 5 and 6 were stored. Moving it to
  // 6 would mean that UID 4 is never searched for again.
  EXPECT_EQ(state("INBOX"), "1 3 1");
  ASSERT_TRUE(db->exec("DROP TRIGGER refuse"));
  // The count includes messages that were only refreshed: 4, 5 and 6 are searched again, and the
  // total of 6 rows shows that none is doubled.
  EXPECT_EQ(sync(), 3u) << "4 is new again; 5 and 6 only refresh their flags";
  EXPECT_EQ(state("INBOX"), "1 6 1");
  EXPECT_EQ(q("SELECT count(*) FROM messages"), "6");
}

// What a real server never sends: the UID after the literal, a refused FETCH, a literal
// past the limit.
TEST(FolderFetchTest, FetchRepliesAreReadAsTheServerWroteThem) {
  const std::string body = "Subject: late uid\r\n\r\nhello\r\n";
  // Plays three FETCH exchanges in turn. Each answer must repeat the tag of the request it belongs
  // to, so the tag is cut from the line just read.
  testing::RawServer peer = testing::signed_in_peer([&](int fd) {
    std::string fetch = testing::RawServer::read_line(fd);
    std::string tag = fetch.substr(0, fetch.find(' '));
    // In the format string the tripled braces print literal braces around the size, giving the {n}
    // that announces an IMAP literal. The UID follows the body, so the client cannot know which
    // message it holds until the literal has been read.
    testing::RawServer::send(fd, fmt::format("* 1 FETCH (FLAGS (\\Seen) BODY[] {{{}}}\r\n{} UID 105)\r\n{} OK done\r\n",
                                             body.size(), body, tag));
    fetch = testing::RawServer::read_line(fd);
    tag = fetch.substr(0, fetch.find(' '));
    testing::RawServer::send(fd, tag + " NO [SERVERBUG] no thanks\r\n");
    fetch = testing::RawServer::read_line(fd);
    tag = fetch.substr(0, fetch.find(' '));
    // 26214401 is one byte more than 25 MiB. No body is sent after it: the client has to refuse on
    // the announced size alone.
    testing::RawServer::send(fd, "* 3 FETCH (UID 300 BODY[] {26214401}\r\n");
    testing::RawServer::read_line(fd);
  });
  TempDir data;
  auto db = ensure_mail_schema(data.path());
  ASSERT_TRUE(db);
  ImapSession s = testing::session_on(peer);
  MailAccount a;
  a.id = "raw";
  std::vector<NewMailNote> notes;
  FetchOutcome first = fetch_and_store_uids(s, *db, a, "INBOX", "inbox", {105}, 1, &notes);
  EXPECT_FALSE(first.error);
  EXPECT_EQ(first.stored, 1u);
  EXPECT_EQ(first.highest, 105u);
  // The trailing 0 is the unread column, set from the \Seen flag that came before the body.
  EXPECT_EQ(one(*db, "SELECT uid || ' ' || subject || ' ' || unread FROM messages"), "105 late uid 0");
  ASSERT_EQ(notes.size(), 1u);
  FetchOutcome refused = fetch_and_store_uids(s, *db, a, "INBOX", "inbox", {106}, 1, nullptr);
  EXPECT_EQ(refused.error, "IMAP UID FETCH failed: NO [SERVERBUG] no thanks");
  FetchOutcome huge = fetch_and_store_uids(s, *db, a, "INBOX", "inbox", {300}, 1, nullptr);
  EXPECT_EQ(huge.error, "Message literal too large (26214401 bytes)");
}

// The next batch is asked for with the one before it: when the first is refused, the
// answer to the second is read and set aside, and the session stands at a reply boundary.
TEST(FolderFetchTest, ARefusedBatchLeavesTheNextOnesAnswerReadAndTheSessionUsable) {
  const std::string body = "Subject: set aside\r\n\r\nhello\r\n";
  // Carries the request lines from the peer's script to the test, which checks them at the end.
  std::promise<std::vector<std::string>> heard;
  testing::RawServer peer = testing::signed_in_peer([&](int fd) {
    std::vector<std::string> asked;
    asked.push_back(testing::RawServer::read_line(fd));
    // Both requests are read before either is answered. A client that waited for the first reply
    // before sending the second would leave both sides waiting here.
    asked.push_back(testing::RawServer::read_line(fd));
    auto tag = [&](std::size_t i) { return asked[i].substr(0, asked[i].find(' ')); };
    testing::RawServer::send(fd, tag(0) + " NO [UNAVAILABLE] later\r\n");
    // A complete answer with a valid body, so an empty cache at the end shows that it was read and
    // deliberately not stored.
    testing::RawServer::send(fd, fmt::format("* 21 FETCH (UID 21 BODY[] {{{}}}\r\n{})\r\n{} OK done\r\n", body.size(),
                                             body, tag(1)));
    asked.push_back(testing::RawServer::read_line(fd));
    testing::RawServer::send(fd, "* OK still here\r\n" + tag(2) + " OK noop\r\n");
    heard.set_value(std::move(asked));
    testing::RawServer::read_line(fd);
  });
  TempDir data;
  auto db = ensure_mail_schema(data.path());
  ASSERT_TRUE(db);
  ImapSession s = testing::session_on(peer);
  MailAccount a;
  a.id = "raw";
  std::vector<std::uint32_t> uids;
  // Thirty UIDs need two batches: the first request starts at 1 and the second at 21, so a batch
  // holds twenty.
  for (std::uint32_t uid = 1; uid <= 30; ++uid) uids.push_back(uid);
  FetchOutcome refused = fetch_and_store_uids(s, *db, a, "INBOX", "inbox", uids, 1, nullptr);
  EXPECT_EQ(refused.error, "IMAP UID FETCH failed: NO [UNAVAILABLE] later");
  EXPECT_EQ(refused.stored, 0u);
  // If the second batch's reply were still unread, this command would pick up its FETCH lines
  // instead of its own answer.
  auto noop = imap_command(s, "NOOP");
  ASSERT_TRUE(noop) << noop.error();
  EXPECT_EQ(*noop, std::vector<std::string>{"* OK still here"}) << "the set-aside answer is not taken for the NOOP's";
  std::vector<std::string> asked = heard.get_future().get();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_NE(asked[0].find("UID FETCH 1,2,3,"), std::string::npos) << asked[0];
  EXPECT_NE(asked[1].find("UID FETCH 21,22,"), std::string::npos) << asked[1];
  EXPECT_EQ(one(*db, "SELECT count(*) FROM messages"), "0");
}

// A sync killed in the middle leaves a cache that opens, and the next sync completes it.
TEST_F(FolderSyncTest, ASyncKilledMidwayLeavesAStoreTheNextSyncCompletes) {
  // Sixty bodies of 400000 characters are about 24 MB, enough work for the sync to be caught
  // before it ends.
  std::string big(400000, 'y');
  {
    ImapSession s = session();
    for (int i = 1; i <= 60; ++i) put(s, "INBOX", message(fmt::format("big{}", i), big));
  }
  AccountFile a = account();
  // The child gets only the data directory, so the account has to be on disk for sync_all_mail to
  // find it.
  ASSERT_TRUE(save_mail_accounts(data.path(), {a}));
  // Closed before the fork, because an SQLite connection must not be carried into a child process.
  db.reset();
  fs::path cache = data / "mail.sqlite";
  // Opens its own connection on every call, so it sees what has been committed so far by the other
  // process; -1 means the store could not be opened.
  auto count_rows = [&]() -> long {
    auto reader = open_mail_store(data.path());
    if (!reader) return -1;
    return std::stol(one(*reader, "SELECT count(*) FROM messages"));
  };
  long seen = 0;
  int killed_midway = 0;
  // Whether the kill lands in time is a race, so up to three attempts are made and the first one
  // cut off midway is enough.
  for (int attempt = 0; attempt < 3 && killed_midway == 0; ++attempt) {
    pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // The child leaves through _exit, which runs no destructors or exit handlers. Otherwise it
    // could tear down the temporary directory and the server that the parent still uses.
    if (child == 0) {
      auto run = sync_all_mail(data.path(), std::nullopt);
      ::_exit(run ? 0 : 1);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      // WNOHANG makes this a poll: the loop notices a child that has finished and otherwise goes
      // on counting rows.
      if (::waitpid(child, &status, WNOHANG) == child) {
        exited = true;
        break;
      }
      seen = count_rows();
      // One committed row is enough to know that the sync is under way.
      if (seen >= 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // SIGKILL cannot be caught, so the child gets no chance to clean up. The rows are counted
    // again once it is gone, since more may have been stored in between, and only a count below 60
    // is taken as midway.
    if (!exited) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      seen = count_rows();
      if (seen < 60) ++killed_midway;
    }
    // The -wal and -shm files are removed together with the database, so that nothing of the old
    // cache meets the new one.
    if (killed_midway == 0) {
      // It got through first: start over from an empty cache.
      for (const char* f : {"mail.sqlite", "mail.sqlite-wal", "mail.sqlite-shm"}) fs::remove(data / f);
    }
  }
  ASSERT_EQ(killed_midway, 1) << "the sync always finished before it could be killed";
  auto reader = open_mail_store(data.path());
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(one(*reader, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(one(*reader, "PRAGMA journal_mode"), "wal");
  // Rows are already stored while last_uid is still 0, so the next sync searches the folder from
  // the start instead of skipping what was never fetched.
  EXPECT_EQ(one(*reader, "SELECT last_uid FROM folders WHERE name = 'INBOX'"), "0") << "the folder row moves last";

  auto run = sync_all_mail(data.path(), std::nullopt);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->synced_accounts, 1u);
  EXPECT_EQ(count_rows(), 60);
  auto after = open_mail_store(data.path());
  // Sixty distinct UIDs in sixty rows: the messages stored before the kill were not added twice.
  EXPECT_EQ(one(*after, "SELECT count(DISTINCT uid) || ' ' || max(uid) FROM messages"), "60 60");
  EXPECT_EQ(one(*after, "SELECT last_uid || ' ' || floor_uid FROM folders WHERE name = 'INBOX'"), "60 1");
  // The two extra bytes are the CR and LF at the end of the message body.
  EXPECT_EQ(one(*after, "SELECT length(body_text) FROM messages WHERE uid = 60"), std::to_string(big.size() + 2));
}

}  // namespace
}  // namespace bm::mail
