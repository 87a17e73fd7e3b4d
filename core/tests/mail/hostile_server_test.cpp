// A hostile IMAP server of the tests' own floods, never ends or drips its answers; the
// client must fail the command clearly, stay within its memory bound and let every other
// account go on.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include "imap_fixture.h"
#include "mail/accounts.h"
#include "mail/connect_account.h"
#include "mail/imap_folders.h"
#include "mail/imap_read.h"
#include "mail/sync_run.h"
#include "support/app_log.h"
#include "support/hostile_imap_server.h"
#include "support/temp_dir.h"
#include "system/memory_release.h"

namespace bm::mail {
namespace {

using bm::testing::HostileImapServer;
using Answer = HostileImapServer::Answer;
using Clock = std::chrono::steady_clock;

// The whole reply a flooding server can make the client hold, with room for the rest of
// the test process: every reader stops at 16 MiB received.
constexpr long kBoundKib = 64 * 1024;
constexpr std::uint64_t kGiB = 1ull << 30;

// A field of /proc/self/status in KiB (VmHWM: the peak since the last reset; VmRSS: now).
long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Starts a fresh peak, so VmHWM measures only what follows.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

#if defined(__SANITIZE_ADDRESS__)
// Under the address checker freed blocks wait in its quarantine and every block carries red
// zones, so the process's pages overstate the heap: the peak gets the checker's room, and
// what is left afterwards is read from the checker's own count of live blocks.
constexpr long kPeakBoundKib = 8 * kBoundKib;
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
long heap_kib() { return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024); }
#else
constexpr long kPeakBoundKib = kBoundKib;
long heap_kib() { return status_kib("VmRSS:"); }
#endif

MailAccount hostile_account(const HostileImapServer& server) {
  MailAccount a;
  a.id = "acct-hostile";
  a.email = "hostile@example.test";
  a.label = "hostile";
  a.imap_host = "127.0.0.1";
  a.imap_port = server.port();
  a.imap_tls = MailTls::plain;
  a.smtp_host = "127.0.0.1";
  a.smtp_port = 1;
  a.username = "h";
  a.password = "p";
  return a;
}

ImapSession signed_in(const HostileImapServer& server) {
  auto session = imap_connect(hostile_account(server));
  if (!session) throw std::runtime_error(session.error());
  return std::move(*session);
}

struct Flood {
  Answer answer;
  const char* what;
};

const Flood kFloods[] = {{Answer::huge_search, "a 1 GiB SEARCH"},
                         {Answer::huge_list, "a 1 GiB LIST"},
                         {Answer::endless_literal, "a literal without end"}};

// What the reading operation of each flood sends, run the way the mail sync runs it.
std::optional<std::string> run_flooded(Answer answer, ImapSession& session) {
  if (answer == Answer::huge_search) {
    auto pick = imap_uncached_uids(session, "INBOX", false, 0, {}, 100);
    if (pick) return std::nullopt;
    return pick.error();
  }
  auto folders = imap_list_folders(session);
  if (folders) return std::nullopt;
  return folders.error();
}

TEST(HostileImapServer, AFloodFailsTheCommandWithinTheByteBudgetAndFreesIt) {
  for (const Flood& flood : kFloods) {
    SCOPED_TRACE(flood.what);
    HostileImapServer server(flood.answer, kGiB);
    long before = status_kib("VmRSS:");
    long heap_before = heap_kib();
    reset_peak();
    auto started = Clock::now();
    {
      ImapSession session = signed_in(server);
      EXPECT_EQ(run_flooded(flood.answer, session), "IMAP response exceeded 16777216 bytes.");
      EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
      // The stream no longer stands at a reply boundary: the next command fails at once.
      auto next = imap_command(session, "NOOP");
      ASSERT_FALSE(next);
      EXPECT_EQ(next.error(), "IMAP response exceeded 16777216 bytes.");
      imap_logout(std::move(session));
    }
    EXPECT_TRUE(server.wait_for_hang_up(std::chrono::seconds(30)));
    long peak = status_kib("VmHWM:");
    RecordProperty(fmt::format("peak_growth_kib_{}", static_cast<int>(flood.answer)), peak - before);
    EXPECT_LT(peak - before, kPeakBoundKib) << "peak " << peak << " KiB from " << before << " KiB";
    // The client took a little over its budget, not the gigabyte.
    EXPECT_LT(server.bytes_sent(), 48ull << 20);
    system::release_memory_now();
    EXPECT_LT(heap_kib() - heap_before, 16 * 1024) << "the reply's memory went back";
  }
}

TEST(HostileImapServer, ALargeAnswerWithinTheBudgetIsTakenWhole) {
  // 12 MiB of search lines of nearly 4 MiB each, then the tagged OK.
  HostileImapServer server(Answer::huge_search, 12ull << 20);
  ImapSession session = signed_in(server);
  auto pick = imap_uncached_uids(session, "INBOX", false, 0, {}, 100);
  ASSERT_TRUE(pick) << pick.error();
  EXPECT_EQ(pick->uids.size(), 100u);
  EXPECT_TRUE(imap_command(session, "NOOP")) << "the session goes on";
}

TEST(HostileImapServer, TheDeadlineIsKeptInsideALineThatDrips) {
  HostileImapServer server(Answer::drip_reply, 0, std::chrono::milliseconds(50));
  ImapSession session = signed_in(server);
  auto started = Clock::now();
  auto reply = imap_command(session, "NOOP", ImapLimits{.deadline = std::chrono::seconds(1)});
  auto took = Clock::now() - started;
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "IMAP command timed out after 1s.");
  EXPECT_GE(took, std::chrono::milliseconds(950));
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  EXPECT_GT(server.bytes_sent(), 5u) << "the server was still dripping when the deadline came";
  EXPECT_EQ(imap_command(session, "NOOP").error(), "IMAP command timed out after 1s.");
}

class HostileBesideDovecot : public testing::DovecotFixture {
 protected:
  bm::testing::TempDir data{"bm-hostile"};
};

TEST_F(HostileBesideDovecot, EveryAccountSyncsWhileOneServerFloods) {
  {
    ImapSession s = session();
    put(s, "INBOX", message("for alice", "kept"));
  }
  for (const Flood& flood : kFloods) {
    SCOPED_TRACE(flood.what);
    bm::testing::TempDir folder{"bm-hostile-sync"};
    HostileImapServer server(flood.answer, kGiB);
    AccountFile alice = account(MailTls::implicit);
    AccountFile hostile = hostile_account(server);
    ASSERT_TRUE(save_mail_accounts(folder.path(), {hostile, alice}));
    long before = status_kib("VmRSS:");
    reset_peak();
    bm::testing::LogSince log;
    auto run = sync_all_mail(folder.path(), std::nullopt, {});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->added_messages, 1u) << "alice's mail came in beside the flood";
    EXPECT_TRUE(log.has("IMAP response exceeded 16777216 bytes.")) << log.text();
    long peak = status_kib("VmHWM:");
    RecordProperty(fmt::format("peak_growth_kib_{}", static_cast<int>(flood.answer)), peak - before);
    EXPECT_LT(peak - before, kPeakBoundKib) << "peak " << peak << " KiB from " << before << " KiB";
    EXPECT_LT(server.bytes_sent(), 48ull << 20);
  }
}

TEST_F(HostileBesideDovecot, SetUpOnADrippingServerEndsAndOtherAccountsAnswerMeanwhile) {
  {
    ImapSession s = session();
    put(s, "INBOX", message("while it drips", "x"));
  }
  ASSERT_TRUE(save_mail_accounts(data.path(), {AccountFile(account(MailTls::implicit))}));
  // One byte every 200 ms: each read gets bytes long before the socket's 20 s idle time-out.
  HostileImapServer server(Answer::drip_greeting, 0, std::chrono::milliseconds(200));
  AccountInput input;
  input.email = "drip@example.test";
  input.password = "p";
  input.provider = "custom";
  input.imap_host = "127.0.0.1";
  input.imap_port = server.port();
  input.imap_tls = MailTls::plain;
  input.smtp_host = "127.0.0.1";
  input.smtp_port = 1;
  input.smtp_tls = MailTls::plain;
  auto started = Clock::now();
  auto set_up = std::async(std::launch::async, [&] { return add_mail_account(data.path(), input); });

  auto synced = sync_all_mail(data.path(), std::string("acct-1"), {});
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(synced->added_messages, 1u);
  EXPECT_EQ(set_up.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the other account answered while the set-up still waited";

  ASSERT_EQ(set_up.wait_for(std::chrono::seconds(40)), std::future_status::ready);
  auto added = set_up.get();
  auto took = Clock::now() - started;
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "IMAP greeting timed out after 20s.");
  EXPECT_LT(took, std::chrono::seconds(23));
  auto accounts = load_mail_accounts(data.path());
  ASSERT_TRUE(accounts);
  EXPECT_EQ(accounts->size(), 1u) << "nothing of the dripping account was saved";
}

}  // namespace
}  // namespace bm::mail
