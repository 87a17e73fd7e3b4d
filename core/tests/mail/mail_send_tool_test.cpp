// The agents' mail_send on a real Postfix delivering into a real Dovecot: replies take
// their defaults, files are checked, and an action key is delivered at most once.
#include <gtest/gtest.h>
#include <optional>

#include "mail/accounts.h"
#include "mail/agent_send.h"
#include "mail/mail_tools.h"
#include "mail/sync_run.h"
#include "reliability/action_ledger.h"
#include "smtp_fixture.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/forked.h"
#include "support/temp_dir.h"
#include "system/posix.h"

namespace bm::mail {
namespace {

namespace fs = std::filesystem;
using bm::testing::LogSince;
using bm::testing::ScopedEnv;
using bm::testing::TempDir;
using reliability::ActionBegin;

// The ledger allows an action through begin_external_action and closes it with a recorded success
// or failure. The times are handed in by the caller, so each receipt can be compared exactly.
TEST(ActionLedger, AKeyGoesPendingThenSucceedsOrFailsAndIsRetriedOnlyAfterAFailure) {
  TempDir dir("bm-ledger");
  const fs::path path = reliability::action_ledger_path(dir.path());
  auto first = reliability::begin_external_action(path, "k1", "mail_send", "default", "ada", 100);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->answer, ActionBegin::Answer::go_ahead);
  EXPECT_EQ(first->attempt, 1u);
  // The whole text is compared, so the order of the fields, the indent of two, the nulls for
  // values not yet known and the missing newline at the end are all part of the stored form.
  EXPECT_EQ(bm::testing::read_text(path),
            "{\n  \"version\": 1,\n  \"entries\": {\n    \"k1\": {\n      \"action_id\": \"k1\",\n      \"kind\": "
            "\"mail_send\",\n      \"project\": \"default\",\n      \"state\": \"pending\",\n      \"attempt\": 1,\n"
            "      \"agent\": \"ada\",\n      \"result_summary\": null,\n      \"provider_ref\": null,\n      "
            "\"updated_at\": 100\n    }\n  }\n}");
  LogSince log;
  const std::string before = bm::testing::read_text(path);
  // A pending receipt means that an attempt may have gone out, so any new begin, here from another
  // agent, is told to reconcile instead of going ahead.
  EXPECT_EQ(reliability::begin_external_action(path, "k1", "mail_send", "p", "bo", 101)->answer,
            ActionBegin::Answer::reconcile);
  EXPECT_TRUE(log.has("action_ledger: reconcile required for ambiguous action k1"));
  EXPECT_EQ(bm::testing::read_text(path), before) << "nothing is written";
  ASSERT_TRUE(reliability::record_action_failed(path, "k1", "refused", 102));
  auto second = reliability::begin_external_action(path, "k1", "mail_send", "p", "bo", 103);
  // A recorded failure frees the key: the next begin goes from attempt 1 to 2.
  EXPECT_EQ(second->attempt, 2u);
  // The new attempt has to drop the old result, otherwise "refused" would stand beside a pending
  // state.
  EXPECT_FALSE(reliability::read_action_ledger(path)->entries["k1"].result_summary);
  ASSERT_TRUE(reliability::record_action_succeeded(path, "k1", std::string("<id@x>"), "sent [4]", 104));
  auto skip = reliability::begin_external_action(path, "k1", "mail_send", "p", "bo", 105);
  // After a success the key never runs again, and the receipt carries the stored summary so that
  // the caller can answer with it.
  EXPECT_EQ(skip->answer, ActionBegin::Answer::skip);
  EXPECT_EQ(skip->receipt.result_summary, "sent [4]");
  ASSERT_TRUE(reliability::record_action_failed(path, "unknown", "x", 1)) << "a key without a receipt changes nothing";
  EXPECT_EQ(reliability::read_action_ledger(path)->entries.size(), 1u);

  // A receipt given as a list is read by position; broken text is named and left alone.
  bm::testing::write_file(path, R"({"version":1,"entries":{"a":["a","mail_send","p","ambiguous",3,"x",null,null,9]}})");
  auto positional = reliability::begin_external_action(path, "a", "mail_send", "p", "y", 10);
  ASSERT_TRUE(positional) << positional.error();
  // The fourth value of the list is the state, and "ambiguous" is treated like pending. The fifth
  // is the attempt, read as 3 below.
  EXPECT_EQ(positional->answer, ActionBegin::Answer::reconcile);
  EXPECT_EQ(positional->receipt.attempt, 3u);
  // In turn: no entries, a receipt without its other fields, a negative version, text that is cut
  // off, and a key given twice. Each is refused as a whole, not read as far as it goes.
  for (std::string_view broken :
       {R"({"version":1})", R"({"version":1,"entries":{"a":{"action_id":"a"}}})", R"({"version":-1,"entries":{}})",
        "[1", R"({"version":1,"version":1,"entries":{}})"}) {
    bm::testing::write_file(path, broken);
    auto refused = reliability::begin_external_action(path, "k", "mail_send", "p", "y", 10);
    ASSERT_FALSE(refused) << broken;
    EXPECT_TRUE(refused.error().starts_with("corrupt action ledger " + path.string() + ": ")) << refused.error();
    // The broken text stays as it was. A ledger started afresh would forget the keys already used
    // and let their actions run again.
    EXPECT_EQ(bm::testing::read_text(path), broken);
  }
}

// The sender killed at any point of an action: the next start never does it again
// blindly. Killed in the middle of a write, the ledger is the one before it.
TEST(ActionLedger, ASenderKilledAtAnyPointNeverRepeatsTheActionOnItsNextStart) {
  // A case is set up by the first two outcome flags, cut short at one step, and judged by the
  // answer the next begin gives.
  struct Case {
    const char* name;
    bool during_write;
    bool succeeded_first;  // the outcome was recorded before the step killed
    bool killed_in_record;  // the step killed is the outcome's record, not the begin
    // What the begin after the kill has to answer.
    ActionBegin::Answer next;
  };
  // Only two things count: which receipt is on disk and whether the action could have run. A kill
  // while the success is written leaves the pending receipt, so the answer is reconcile; a kill
  // just after it leaves the success, so the answer is skip.
  const Case cases[] = {
      {"killed while writing the begin: nothing was done yet", true, false, false, ActionBegin::Answer::go_ahead},
      {"killed after the begin: the action may have run", false, false, false, ActionBegin::Answer::reconcile},
      {"killed while writing the success", true, false, true, ActionBegin::Answer::reconcile},
      {"killed after the success was written", false, false, true, ActionBegin::Answer::skip},
      {"killed while beginning a key that already succeeded", true, true, false, ActionBegin::Answer::skip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("bm-ledger-kill");
    const fs::path path = reliability::action_ledger_path(dir.path());
    if (c.succeeded_first) {
      ASSERT_TRUE(reliability::begin_external_action(path, "mail_send:k", "mail_send", "p", "ada", 1));
      ASSERT_TRUE(reliability::record_action_succeeded(path, "mail_send:k", std::nullopt, "sent", 2));
    }
    // The begin is done here in the test's own process, so the child is killed in the record
    // alone.
    if (c.killed_in_record) ASSERT_TRUE(reliability::begin_external_action(path, "mail_send:k", "mail_send", "p", "ada", 3));
    // A missing ledger counts as empty text, which lets the first case, where no file exists yet,
    // use the same comparison.
    const std::string before = fs::exists(path) ? bm::testing::read_text(path) : "";
    // The step runs in a child process, since a kill in this one would end the test. The flag
    // chooses between a kill in the middle of the write and one after the step.
    int status = bm::testing::killed_child_status(c.during_write, [&] {
      if (c.killed_in_record)
        (void)reliability::record_action_succeeded(path, "mail_send:k", std::string("<id@x>"), "sent", 4);
      else
        (void)reliability::begin_external_action(path, "mail_send:k", "mail_send", "p", "ada", 4);
    });
    // The child has to die by a signal. A normal exit would mean that nothing was cut short and
    // the case had shown nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    if (c.during_write)
      EXPECT_EQ(fs::exists(path) ? bm::testing::read_text(path) : "", before) << "the old ledger stays whole";
    // The next start of the sender.
    auto next = reliability::begin_external_action(path, "mail_send:k", "mail_send", "p", "ada", 5);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->answer, c.next);
  }
}

TEST(MailSendKey, TheAutomaticKeyIgnoresOrderCaseBlanksAndTheBody) {
  SendEnvironment run{std::string("run-7"), std::string("step-2"), std::string("scout")};
  auto a = mail_send_idempotency_key(Json{{"body", "one"}}, run, "Bob <BOB@x.test>, ann@x.test", "", " Hello ");
  auto b = mail_send_idempotency_key(Json{{"body", "two"}}, run, "ann@x.test", "bob@x.test, ANN@x.test", "Hello");
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  // The prefix "mail_send:auto:" has 15 characters, and the 16 after it are the width of a 64-bit
  // hash written in hex.
  EXPECT_TRUE(a->starts_with("mail_send:auto:") && a->size() == 15 + 16) << *a;
  EXPECT_NE(a, mail_send_idempotency_key(Json::object(), run, "ann@x.test", "", "Other"));
  // Without a run, a step or a key of its own a mail gets no key, so two equal mails written by
  // hand both go out.
  EXPECT_EQ(mail_send_idempotency_key(Json::object(), {}, "ann@x.test", "", "Hello"), std::nullopt);
  // A run_id among the arguments counts like the one from the environment, with its blanks
  // trimmed.
  EXPECT_EQ(mail_send_idempotency_key(Json{{"run_id", " r "}}, {}, "a@x.test", "", "s"),
            mail_send_idempotency_key(Json::object(), SendEnvironment{std::string("r"), {}, {}}, "a@x.test", "", "s"));
  // A key given by the caller wins over the automatic one, although a run is set here. It is
  // trimmed and gets the tool's prefix.
  EXPECT_EQ(mail_send_idempotency_key(Json{{"idempotency_key", " mine "}}, run, "", "", ""), "mail_send:mine");
  // A key that has the prefix already doesn't get it twice.
  EXPECT_EQ(mail_send_idempotency_key(Json{{"idempotency_key", "mail_send:x"}}, {}, "", "", ""), "mail_send:x");
  // A key of blanks counts as none, so it can't tie unrelated mails together.
  EXPECT_EQ(mail_send_idempotency_key(Json{{"idempotency_key", "   "}}, {}, "", "", ""), std::nullopt);
  // FNV-1a of four separators alone and nothing else: run, step, bot and subject empty.
  EXPECT_EQ(mail_send_idempotency_key(Json{{"step_id", "s"}}, {}, "", "", ""),
            mail_send_idempotency_key(Json{{"step_id", "s"}}, {}, " , ", "", "  "));
}

class MailSendTool : public testing::MailServersFixture {
 protected:
  void SetUp() override {
    // One file may be attached and one may not: the report lies in the project's out folder, while
    // the .tfvars file is refused by its kind although it lies in the project as well.
    fs::create_directories(project / "out");
    bm::testing::write_file(project / "out" / "report.csv", "a,b\n1,2\n");
    bm::testing::write_file(project / "deploy.tfvars", "secret");
  }
  fs::path data() const { return home.path() / "data"; }
  // Both outcomes become one JSON value, so a test can look for "ok" or "error" and print the
  // whole answer when it fails.
  Json send(Json args) {
    MailToolCall call{data(), "mail_send", std::move(args), "claude-1", std::nullopt, project};
    auto answer = mail_tool_call(call);
    return answer ? Json{{"ok", *answer}} : Json{{"error", answer.error()}};
  }

  TempDir home{"bm-send-tool"};
  TempDir work{"bm-send-proj"};
  // The project path is built from the work folder, so it has to be declared after it.
  fs::path project = work.path() / "proj";
  ScopedEnv home_env{"HOME", home.path().c_str()};
  // The mail client has to accept the fixture's own certificate authority, which OpenSSL reads
  // from this variable.
  ScopedEnv trust{"SSL_CERT_FILE", dovecot.ca_file().c_str()};
  // The three workflow variables are emptied, otherwise a test run started inside a workflow would
  // give the sends below an automatic key.
  ScopedEnv no_run{"BRINDLEMOR_WORKFLOW_RUN", ""};
  ScopedEnv no_step{"BRINDLEMOR_WORKFLOW_STEP", ""};
  ScopedEnv no_bot{"BRINDLEMOR_BOT_NAME", ""};
};

TEST_F(MailSendTool, AMailWithAFileLeavesOnceForItsKeyAndAReplyTakesItsDefaults) {
  ASSERT_TRUE(save_mail_accounts(data(), {sender()}));
  // Each of these calls has to fail on its arguments alone. The list of 21 paths is one over the
  // limit, and its files don't exist, so the count is checked before the files are.
  Json refused[] = {
      send({{"body", 3}, {"to", "bob@localhost"}}),
      send({{"body", "hi"}}),
      send({{"body", "hi"}, {"to", "bob@localhost"}, {"attachments", 3}}),
      send({{"body", "hi"}, {"to", "bob@localhost"}, {"attachments", Json::array({"out/report.csv", " "})}}),
      send({{"body", "hi"}, {"to", "bob@localhost"}, {"attachments", Json(std::vector<std::string>(21, "x"))}}),
      send({{"body", "hi"}, {"to", "bob@localhost"}, {"attachments", "deploy.tfvars"}}),
  };
  EXPECT_EQ(refused[0]["error"], "Argument \"body\" must be text, not a number: the text of the mail.");
  EXPECT_EQ(refused[1]["error"],
            "Missing argument \"to\": the addresses to send to, or reply_to with the number of a mail to answer.");
  EXPECT_EQ(refused[2]["error"], "\"attachments\" must be an array of file paths.");
  EXPECT_EQ(refused[3]["error"], "Each entry in \"attachments\" must be a non-empty file path.");
  EXPECT_EQ(refused[4]["error"], "A mail takes at most 20 attachments.");
  EXPECT_EQ(refused[5]["error"],
            "deploy.tfvars cannot be attached: it may hold secrets. Attach a file inside the "
            "project folder or Brindlemor's mail-files folder.");

  LogSince log;
  // A single path may be given as plain text instead of an array, and it is taken relative to the
  // project folder.
  Json args = {{"body", "numbers attached"},
               {"to", "Bob <bob@localhost>"},
               {"subject", "Quarter numbers"},
               {"attachments", "out/report.csv"},
               {"idempotency_key", "q3-report"}};
  Json first = send(args);
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_TRUE(first["ok"].get<std::string>().starts_with("sent [")) << first.dump();
  EXPECT_NE(first["ok"].get<std::string>().find("attached: report.csv"), std::string::npos) << first.dump();
  std::string arrived = wait_for_mail("bob", "Quarter numbers");
  EXPECT_NE(arrived.find("report.csv"), std::string::npos);
  // The given key "q3-report" is stored with the tool's prefix.
  EXPECT_TRUE(log.has("mail_send recorded succeeded in action ledger for key mail_send:q3-report (attempt 1)"));

  // The same arguments are sent again, as an agent would after losing the first answer.
  Json again = send(args);
  EXPECT_EQ(again["ok"], first["ok"]) << "the recorded summary answers a retry";
  EXPECT_TRUE(
      log.has("mail_send skipped duplicate delivery for key mail_send:q3-report (attempt 1, provider_ref=Some(\""));
  // The copies are counted only after Postfix has logged a delivery, since mail still in its queue
  // would not be in the mailbox yet.
  ASSERT_TRUE(wait_for_log("status=sent", 1));
  std::size_t copies = 0;
  for (const std::string& m : stored("bob"))
    if (m.find("Quarter numbers") != std::string::npos) ++copies;
  EXPECT_EQ(copies, 1u);

  // An attempt in doubt is never sent again blindly; a broken ledger stops keyed sends only.
  const fs::path ledger = reliability::action_ledger_path(data());
  // The begin is written straight into the ledger with no outcome after it, which is what a sender
  // stopped in the middle leaves behind. The refusal quotes its attempt, time and agent: 1, 77 and
  // codex-2.
  ASSERT_TRUE(reliability::begin_external_action(ledger, "mail_send:stuck", "mail_send", "default", "codex-2", 77));
  EXPECT_EQ(send({{"body", "b"}, {"to", "bob@localhost"}, {"idempotency_key", "stuck"}})["error"],
            "reconcile_required: mail_send refused blind resend for idempotency_key=\"mail_send:stuck\" because "
            "prior attempt #1 is in Pending state (updated_at=77, agent=codex-2). Verify delivery in Sent mail before "
            "retrying.");
  // With an unreadable ledger nobody can tell whether a key was used, so a keyed send stops before
  // it reaches the server.
  bm::testing::write_file(ledger, "not json");
  Json broken = send({{"body", "b"}, {"to", "bob@localhost"}, {"subject", "never"}, {"idempotency_key", "k"}});
  EXPECT_TRUE(broken["error"].get<std::string>().starts_with(
      "ActionLedger unavailable for mail_send (mail_send:k): corrupt action ledger "))
      << broken.dump();
  // This mail has no key and so never asks the ledger, and it goes out while the ledger is still
  // broken.
  Json unkeyed = send({{"body", "no key here"}, {"to", "bob@localhost"}, {"subject", "unkeyed"}});
  ASSERT_TRUE(unkeyed.contains("ok")) << unkeyed.dump();
  wait_for_mail("bob", "unkeyed");

  // A reply to the user's own sent mail goes to its recipients and keeps an RE: subject.
  ASSERT_TRUE(sync_all_mail(data(), std::nullopt));
  MailFilter sent;
  sent.folder = "sent";
  auto kept = list_mail_messages(data(), sent);
  ASSERT_TRUE(kept && !kept->empty());
  // Zero stands for not found, as the row ids of the cache start at 1.
  std::int64_t own = 0;
  for (const auto& m : *kept)
    if (m.subject == "Quarter numbers") own = m.id;
  ASSERT_NE(own, 0);
  // Neither an address nor a subject is given. The mail answered is the user's own, so the reply
  // goes to its To line and not to its sender.
  Json reply = send({{"body", "one more thing"}, {"reply_to", own}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_NE(reply["ok"].get<std::string>().find("to Bob <bob@localhost>: Re: Quarter numbers"), std::string::npos)
      << reply.dump();
  std::string answer = wait_for_mail("bob", "Re: Quarter numbers");
  // The header ties the reply to the mail it answers, which keeps both in one thread in the
  // recipient's mail program.
  EXPECT_NE(answer.find("In-Reply-To: <"), std::string::npos) << answer;
}

TEST_F(MailSendTool, WithTwoAccountsTheOneThatLastExchangedMailWithTheRecipientSends) {
  MailAccount other = sender();
  other.id = "acct-other";
  other.email = "carol@localhost";
  other.username = "carol";
  other.password = "carol pass";
  dovecot.add_user("carol", "carol pass");
  // Carol's account is saved first, so a tool that just took the first account would send from her
  // address, and the choice of alice below has to come from the kept mail.
  ASSERT_TRUE(save_mail_accounts(data(), {other, sender()}));
  {
    // Bob wrote to alice: her account is the one he knows.
    MailAccount bob = sender();
    bob.id = "bob";
    bob.email = "bob@localhost";
    bob.username = "bob";
    bob.password = "bob secret";
    // Bob sends with an account list of his own, and from his own data folder further down, so his
    // side leaves no trace in the data the tool reads.
    std::vector<MailAccount> just_bob = {bob};
    SendRequest r;
    r.account_id = "bob";
    r.to_addrs = "alice@localhost";
    r.subject = "from bob";
    r.body = "hello alice";
    TempDir bob_data("bm-send-bob");
    ASSERT_TRUE(send_mail_draft(bob_data.path(), just_bob, r, ""));
  }
  // The sync comes only after the delivery. Run earlier, it could miss the mail and leave alice
  // with no exchange to find.
  wait_for_mail("alice", "from bob");
  ASSERT_TRUE(sync_all_mail(data(), std::nullopt));
  // Blanks and case are ignored in the address asked for, while the two lines below show that the
  // whole address has to match.
  EXPECT_EQ(account_for_address(data(), "  BOB@localhost "), "acct-alice");
  EXPECT_EQ(account_for_address(data(), "bob"), std::nullopt);
  EXPECT_EQ(account_for_address(data(), "ob@localhost"), std::nullopt) << "a part of an address is no match";
  // The only account offered has exchanged no mail with Bob, so nothing is picked, although
  // alice's account would match.
  EXPECT_EQ(pick_reply_account(data(), {"acct-other"}, "bob@localhost", ""), std::nullopt);

  LogSince log;
  // No account is named in this call, so the history with Bob decides and alice sends.
  Json known = send({{"body", "b"}, {"to", "bob@localhost"}, {"subject", "known"}});
  ASSERT_TRUE(known.contains("ok")) << known.dump();
  EXPECT_NE(known["ok"].get<std::string>().find("from alice@localhost"), std::string::npos) << known.dump();
  EXPECT_TRUE(log.has("claude-1 sends from alice@localhost: the account that last exchanged mail with the recipient"));
  (void)send({{"body", "b"}, {"to", "nobody@localhost"}, {"subject", "stranger"}});
  // Nobody has written to or from this address, so the first of the two accounts is used, and the
  // log says that it was a fallback.
  EXPECT_TRUE(log.has("claude-1 sends from the first account of 2: none named and none known to the recipients"));
}

}  // namespace
}  // namespace bm::mail
