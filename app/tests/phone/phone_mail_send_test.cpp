// Mail sent from the phone through a real Postfix into a real Dovecot, with the sending
// account chosen as the phone left it open.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mail/accounts.h"
#include "mail/mail_db.h"
#include "mail/store.h"
#include "phone/phone_mail.h"
#include "phone/phone_tools.h"
#include "smtp_fixture.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::app::phone_mail {
namespace {

namespace fs = std::filesystem;
using bm::testing::ScopedEnv;

class PhoneSendMail : public mail::testing::MailServersFixture {
 protected:
  void SetUp() override {
    device.id = "devSEND1";
    device.name = "Test phone";
  }
  // The second account of the list is the one the servers know as alice.
  void connect_accounts() {
    mail::MailAccount other = sender();
    other.id = "acct-other";
    other.email = "other@localhost";
    ASSERT_TRUE(mail::save_mail_accounts(data.path(), {other, sender()}));
  }
  phone::PhoneReply send(const std::string& body) {
    auto reply = phone_tools::dispatch_phone_tool(data.path() / "mobile", "Test Mac", device, "POST", "mail/send", body);
    EXPECT_TRUE(reply) << "mail/send is a phone tool";
    return reply.value_or(phone::PhoneReply{});
  }
  // The account and In-Reply-To of a sent mail, as the cache keeps it.
  std::pair<std::string, std::string> sent_row(std::int64_t id) {
    auto message = mail::read_mail_message(data.path(), id, false);
    EXPECT_TRUE(message) << message.error();
    if (!message) return {};
    return {message->account_id, message->in_reply_to};
  }
  std::int64_t cached_mail(const std::string& account, const std::string& from, const std::string& message_id) {
    auto db = mail::ensure_mail_schema(data.path());
    EXPECT_TRUE(db);
    static int uid = 0;
    EXPECT_TRUE(db->exec(fmt::format("INSERT INTO messages (account_id, folder, role, uid, subject, from_addr, "
                                     "message_id, date_ms) VALUES ('{}', 'INBOX', 'inbox', {}, 'Hi', '{}', '{}', 10)",
                                     account, ++uid, from, message_id)));
    auto last = db->prepare("SELECT max(id) FROM messages");
    EXPECT_TRUE(last && last->step().value_or(false));
    return last ? static_cast<std::int64_t>(last->column_double(0)) : 0;
  }
  bm::testing::TempDir data{"bm-phone-send"};
  ScopedEnv english{"BRINDLEMOR_LANGUAGE", "en"};
  phone::Device device;
};

TEST_F(PhoneSendMail, RefusalsComeBeforeAnyAccountIsRead) {
  const std::pair<const char*, const char*> refused[] = {
      {"[1]", "The mail could not be read."},
      {"not json", "The mail could not be read."},
      {R"({"to":"bob@localhost","uploads":[1]})", "Files cannot be attached from the phone yet. Send it without them."},
      {R"({"to":"bob@localhost","uploads":[]})", "Connect a mail account first."},
      {"", "Connect a mail account first."},
  };
  bm::testing::LogSince log;
  for (const auto& [body, error] : refused) {
    auto reply = send(body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(reply.body, Json({{"error", error}}).dump()) << body;
  }
  EXPECT_TRUE(log.has("mobile: device devSEND1 sent mail with files; refused"));
  EXPECT_FALSE(fs::exists(data.path() / "mail.sqlite")) << "nothing was kept";
}

TEST_F(PhoneSendMail, TheSenderIsTheNamedAccountTheAnsweredMailsOrTheRecipientsLast) {
  connect_accounts();
  bm::testing::LogSince log;
  // Named in capitals: the second account of the list.
  auto named = send(R"({"to":"Bob <bob@localhost>","subject":"named","body":"one","from":" ALICE@LOCALHOST "})");
  ASSERT_EQ(named.status, 200) << named.body;
  Json answer = Json::parse(named.body);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(sent_row(answer["id"]).first, "acct-alice");
  EXPECT_NE(wait_for_mail("bob", "Subject: named"), "");
  EXPECT_TRUE(log.has(fmt::format("mobile: device devSEND1 sent mail {}", answer["id"].get<std::int64_t>())));

  // A reply goes from the answered mail's account, even when "from" names nobody.
  std::int64_t answered = cached_mail("acct-alice", "carol@localhost", "<m1@localhost>");
  auto reply = send(fmt::format(R"({{"to":"bob@localhost","subject":"re","body":"two","from":"x@y","replyTo":{}}})",
                                answered));
  ASSERT_EQ(reply.status, 200) << reply.body;
  std::int64_t reply_id = Json::parse(reply.body)["id"];
  EXPECT_EQ(sent_row(reply_id), (std::pair<std::string, std::string>{"acct-alice", "<m1@localhost>"}));
  EXPECT_TRUE(log.has(fmt::format("mobile: device devSEND1 sent mail {} as a reply", reply_id)));
  EXPECT_NE(wait_for_mail("bob", "<m1@localhost>"), "");

  // No name and no reply: the account that last heard from the first recipient; a
  // replyTo written as text is no reply.
  cached_mail("acct-alice", "bob@localhost", "<m2@localhost>");
  auto recipients = send(fmt::format(R"({{"to":"Bob <bob@localhost>","subject":"by recipient",)"
                                     R"("body":"three","replyTo":"{}"}})",
                                     answered));
  ASSERT_EQ(recipients.status, 200) << recipients.body;
  EXPECT_EQ(sent_row(Json::parse(recipients.body)["id"]),
            (std::pair<std::string, std::string>{"acct-alice", std::string()}));
  EXPECT_NE(wait_for_mail("bob", "Subject: by recipient"), "");

  // An empty body is a mail to nobody, which the mail store refuses.
  auto nobody = send("");
  EXPECT_EQ(nobody.status, 400);
  EXPECT_EQ(nobody.body, R"({"error":"The mail request could not be completed."})");
  EXPECT_TRUE(log.has("mobile: device devSEND1 sent a mail failed: "));
}

}  // namespace
}  // namespace bm::app::phone_mail
