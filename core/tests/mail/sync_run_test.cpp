/*
 * Runs sync_all_mail against the Dovecot fixture and checks its result, the scans it calls, its
 * log lines and the times it leaves on disk. Both tests save their accounts first, because the
 * sync takes them from the data folder rather than as arguments. The times are then read back from
 * that folder, which shows which accounts a run touched.
 */
#include "mail/sync_run.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "imap_fixture.h"
#include "mail/accounts.h"
#include "mail/store.h"
#include "support/app_log.h"
#include "support/temp_dir.h"

namespace bm::mail {
namespace {

using bm::testing::LogSince;
using bm::testing::TempDir;

class SyncRunTest : public testing::DovecotFixture {
 protected:
  AccountFile second_account(std::string password) {
    AccountFile b = account(MailTls::start_tls);
    b.id = "acct-2";
    b.email = "Bob@Example.test ";
    b.username = "bob";
    b.password = std::move(password);
    return b;
  }
  TempDir data;
};

TEST_F(SyncRunTest, EveryAccountSyncsOnItsOwnAndAFailedOneIsNamed) {
  dovecot.add_user("bob", "bob pass");
  {
    ImapSession s = session();
    put(s, "INBOX", message("for alice", "x"));
  }
  AccountFile alice = account(MailTls::implicit);
  // Distinct non-zero times let the checks below tell a time that was advanced from one that was
  // left alone or reset.
  alice.last_sync_ms = 5;
  AccountFile bob = second_account("wrong");
  bob.last_sync_ms = 7;
  ASSERT_TRUE(save_mail_accounts(data.path(), {alice, bob}));

  std::vector<std::string> order;
  // The first scan has nothing to tell and the second does, so the run must go on past an empty
  // answer to get its notice.
  std::vector<SyncScan> scans = {
      [&](const SyncScanInput& in) -> std::optional<std::string> {
        order.push_back(fmt::format("first {} {}", in.new_mail.size(), fmt::join(in.own_addresses, ",")));
        return std::nullopt;
      },
      [&](const SyncScanInput& in) -> std::optional<std::string> {
        order.push_back(in.new_mail.empty() ? "second empty" : "second " + in.new_mail[0].subject);
        return "one sentence to tell";
      }};
  LogSince log;
  auto run = sync_all_mail(data.path(), std::nullopt, scans);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->synced_accounts, 1u);
  EXPECT_EQ(run->added_messages, 1u);
  ASSERT_EQ(run->errors.size(), 1u);
  EXPECT_EQ(run->errors[0], "Bob@Example.test : Mail sign-in failed. Check your email, app password, and IMAP settings.");
  EXPECT_EQ(run->security_notice, "one sentence to tell");
  // Two accounts but one call per scan: the scans cover the whole run, and bob's address is among
  // the own ones although his sign-in failed.
  EXPECT_EQ(order, (std::vector<std::string>{"first 1 alice@example.test,bob@example.test", "second for alice"}));
  EXPECT_TRUE(log.has("mail sync finished: 1 account(s), 1 new message(s)"));
  EXPECT_TRUE(log.has("synced alice@example.test in "));

  auto after = load_mail_accounts(data.path());
  ASSERT_TRUE(after);
  EXPECT_GT((*after)[0].last_sync_ms, 5);
  EXPECT_EQ((*after)[1].last_sync_ms, 7) << "a failed account keeps its time";

  Json shown = *run;
  EXPECT_EQ(shown.dump(), R"({"syncedAccounts":1,"addedMessages":1,"errors":[")" + run->errors[0] +
                              R"("],"securityNotice":"one sentence to tell"})");
}

TEST_F(SyncRunTest, OneAccountOrNoneAndTheFixedPassword) {
  dovecot.add_user("bob", "bob pass");
  ASSERT_TRUE(save_mail_accounts(data.path(), {account(MailTls::implicit), second_account("bob pass")}));
  // An unknown id gives a successful run over no accounts, not an error.
  auto none = sync_all_mail(data.path(), std::string("no-such-id"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->synced_accounts, 0u);
  EXPECT_TRUE(none->errors.empty());
  Json shown = *none;
  EXPECT_FALSE(shown.contains("securityNotice"));

  auto only_bob = sync_all_mail(data.path(), std::string("acct-2"));
  ASSERT_TRUE(only_bob);
  EXPECT_EQ(only_bob->synced_accounts, 1u);
  auto after = load_mail_accounts(data.path());
  // Alice's time would have moved too had the id not limited the run to bob.
  EXPECT_EQ((*after)[0].last_sync_ms, 0);
  EXPECT_GT((*after)[1].last_sync_ms, 0);

  TempDir empty;
  int called = 0;
  auto nothing = sync_all_mail(empty.path(), std::nullopt, {[&](const SyncScanInput&) -> std::optional<std::string> {
                                 ++called;
                                 return "x";
                               }});
  ASSERT_TRUE(nothing);
  EXPECT_EQ(called, 0) << "with no accounts no scan runs";
  EXPECT_FALSE(nothing->security_notice);
}

}  // namespace
}  // namespace bm::mail
