// The keyed server jobs with their deadline, and the mail_list tool on a real Dovecot.
#include <algorithm>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "imap_fixture.h"
#include "mail/accounts.h"
#include "mail/fetch_jobs.h"
#include "mail/mail_tools.h"
#include "mail/sync_run.h"
#include "support/app_log.h"
#include "support/temp_dir.h"

namespace bm::mail {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bm::testing::LogSince;
using bm::testing::ScopedEnv;
using bm::testing::TempDir;
using State = MailJobOutcome::State;

TEST(MailFetchJobs, ASecondCallerJoinsTheRunningJobAndALateEndIsLogged) {
  std::atomic<int> runs = 0;
  std::promise<void> release;
  // A shared future lets the work wait on the gate in whichever thread runs it, and a second run
  // by mistake would wait there too instead of throwing.
  std::shared_future<void> gate = release.get_future().share();
  auto work = [&]() -> std::expected<MailJobResult, std::string> {
    ++runs;
    // The job can't end before the test opens the gate, so the callers below surely meet it while
    // it runs.
    gate.wait();
    return MailJobResult{{"one problem"}, 3, true};
  };
  LogSince log;
  // This call starts the job and leaves at once; the job goes on without it, which is what makes
  // its end a background end.
  MailJobOutcome first = run_keyed_mail_job("testjob|a", work, 0ns);
  EXPECT_EQ(first.state, State::running) << "a zero wait never blocks";
  auto second = std::async(std::launch::async, [&] { return run_keyed_mail_job("testjob|a", work, 60s); });
  auto third = std::async(std::launch::async, [&] { return run_keyed_mail_job("testjob|a", work, 60s); });
  // After 200 ms the second caller is still waiting, so it neither got an early answer nor ran
  // work of its own to an end.
  EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
  release.set_value();
  for (auto* f : {&second, &third}) {
    MailJobOutcome joined = f->get();
    ASSERT_EQ(joined.state, State::finished);
    EXPECT_EQ(joined.result.problems, std::vector<std::string>{"one problem"});
    EXPECT_EQ(joined.result.count, 3u);
    EXPECT_TRUE(joined.result.flag);
  }
  // Three calls with one key ran the work once, and both waiting callers got the same result.
  EXPECT_EQ(runs, 1) << "one job for the key";
  // The log line may come after the callers have their result, so it is polled for, at most 30
  // seconds. It names the job "testjob", the part of the key before the bar.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!log.has("mail testjob finished in the background after ") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(log.has("mail testjob finished in the background after ")) << log.text();

  // The key left with its job: the next call starts a new one, and a failure reaches the caller.
  MailJobOutcome failed = run_keyed_mail_job(
      "testjob|a",
      [&]() -> std::expected<MailJobResult, std::string> {
        ++runs;
        return std::unexpected(std::string("The Keychain is locked."));
      },
      60s);
  EXPECT_EQ(failed.state, State::failed);
  EXPECT_EQ(failed.error, "The Keychain is locked.");
  // The count goes from 1 to 2, so the second work ran and the finished job's result was not
  // handed out again.
  EXPECT_EQ(runs, 2);
}

class MailListTool : public testing::DovecotFixture {
 protected:
  fs::path data() const { return home.path() / "data"; }
  std::expected<std::string, std::string> list(Json args) {
    // The agent's name "claude-1" is what the tool's log lines start with.
    return mail_tool_call(MailToolCall{data(), "mail_list", std::move(args), "claude-1", std::nullopt, std::nullopt});
  }
  static std::size_t lines_of(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  // The folder is declared before the variable that reads its path. Members go in reverse order,
  // so HOME gets its old value back before the folder is removed.
  TempDir home{"bm-mail-list"};
  ScopedEnv home_env{"HOME", home.path().c_str()};
};

TEST_F(MailListTool, KeptMailIsListedWithPagingSearchAndNewMailFromTheServer) {
  {
    ImapSession s = session();
    put(s, "INBOX", message("first", "alpha"));
    // The subject holds a percent sign and quotes, both of which mean something in a search
    // pattern or query unless they are escaped.
    put(s, "INBOX", message("100% \"quoted\" deal", "beta"));
    put(s, "INBOX", message("third", "gamma"), "\\Seen");
  }
  // The accounts are saved only after the mail is on the server, and the sync then fills the cache
  // the tool reads.
  ASSERT_TRUE(save_mail_accounts(data(), {account(MailTls::implicit)}));
  ASSERT_TRUE(sync_all_mail(data(), std::nullopt));

  // Just synced: no sync runs, and every line has its number, sender, subject and tags.
  LogSince log;
  auto all = list({});
  ASSERT_TRUE(all) << all.error();
  EXPECT_FALSE(log.has("mail sync finished")) << "the cache is not due";
  EXPECT_TRUE(all->starts_with("accounts: alice@example.test\n[")) << *all;
  EXPECT_NE(all->find(" · Bob <bob@example.test> · first · unread (mail:"), std::string::npos) << *all;
  EXPECT_NE(all->find(" · third (mail:"), std::string::npos) << "a read mail has no tag: " << *all;
  EXPECT_NE(all->find(") — alpha"), std::string::npos) << *all;
  EXPECT_EQ(all->find(" · alice@example.test"), std::string::npos) << "one account is never named per line";
  EXPECT_TRUE(log.has("claude-1 listed 3 mail(s) in inbox from 1"));

  // A negative offset counts as 0, so with three mails and a limit of 2 the page starts at 1 and
  // the next offset is 2.
  auto two = list({{"limit", 2}, {"offset", -4}});
  ASSERT_TRUE(two);
  EXPECT_TRUE(two->ends_with("\n(2 from 1; give offset 2 for the next, or older true for mail past the sync)")) << *two;
  // A limit of 0 is raised to 1. From offset 1 that shows the second mail alone, so the next
  // offset is 1 + 1 = 2.
  auto zero = list({{"limit", 0}, {"offset", 1}});
  EXPECT_TRUE(zero->ends_with("\n(1 from 2; give offset 2 for the next, or older true for mail past the sync)"))
      << *zero;

  // A search text with quotes and % finds what it says; one with no kept match asks the server too.
  auto quoted = list({{"search", "100% \"quoted\""}});
  ASSERT_TRUE(quoted);
  EXPECT_NE(quoted->find("100% \"quoted\" deal"), std::string::npos) << *quoted;
  EXPECT_EQ(quoted->find("first"), std::string::npos) << *quoted;
  // The percent sign inside "zz%z" must match only itself. The closing line repeats each filter in
  // force, so an empty answer says what was asked.
  auto none = list({{"search", "zz%z"}, {"unread", true}, {"after_id", 1}});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->ends_with("\n(no mail in inbox matching \"zz%z\", unread after [1])")) << *none;

  // New mail on the server arrives through the sync job, here or in a later call.
  {
    ImapSession s = session();
    put(s, "INBOX", message("fresh arrival", "delta"));
  }
  std::string seen;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (seen.find("fresh arrival") == std::string::npos && std::chrono::steady_clock::now() < until) {
    // The sync flag is also taken as the text "yes". A call may return before its sync job has
    // ended, so the loop asks again until the new mail shows or a minute has passed.
    auto again = list({{"sync", "yes"}});
    ASSERT_TRUE(again) << again.error();
    seen = *again;
  }
  EXPECT_NE(seen.find("fresh arrival"), std::string::npos) << seen;
  EXPECT_EQ(list({{"account", "nobody@x.test"}}).error(),
            "No connected account is \"nobody@x.test\". Connected: alice@example.test.");
}

TEST_F(MailListTool, AnAccountThatCannotSignInIsNamedAndTheKeptMailStillListed) {
  // Bob exists on the server and only the password saved below is wrong, so the failure is a
  // refused sign-in and not an unknown user.
  dovecot.add_user("bob", "bob pass");
  {
    ImapSession s = session();
    put(s, "INBOX", message("kept one", "x"));
  }
  AccountFile bob = account(MailTls::implicit);
  bob.id = "acct-2";
  bob.email = "bob@example.test";
  bob.username = "bob";
  bob.password = "wrong";
  ASSERT_TRUE(save_mail_accounts(data(), {account(MailTls::implicit), bob}));
  std::string answer;
  const auto until = std::chrono::steady_clock::now() + 60s;
  // The problem is reported only by a call that sees the job's end, so the first answers may lack
  // it.
  while (answer.find("not fetched just now:") == std::string::npos && std::chrono::steady_clock::now() < until) {
    auto listed = list({{"sync", true}});
    ASSERT_TRUE(listed) << listed.error();
    answer = *listed;
  }
  // The answer's order is fixed: the accounts, then what could not be fetched, then the mail.
  EXPECT_TRUE(
      answer.starts_with("accounts: alice@example.test, bob@example.test\nnot fetched just now: "
                         "bob@example.test: Mail sign-in failed. Check your email, app password, and IMAP "
                         "settings.\n"))
      << answer;
  EXPECT_NE(answer.find(" · kept one · unread · alice@example.test (mail:"), std::string::npos)
      << "two accounts: each line names its account: " << answer;
  // With sync off the server isn't asked, so the sign-in problem is absent and Bob's empty cache
  // gives the short answer.
  auto only_bob = list({{"account", "bob@example.test"}, {"sync", false}});
  ASSERT_TRUE(only_bob);
  EXPECT_EQ(*only_bob, "accounts: bob@example.test\n(no mail in inbox)");
}

}  // namespace
}  // namespace bm::mail
