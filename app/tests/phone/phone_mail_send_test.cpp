// Mail sent from the phone through a real Postfix into a real Dovecot, with the sending
// account chosen as the phone left it open.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "mail/accounts.h"
#include "mail/mail_db.h"
#include "mail/send_mail.h"
#include "mail/store.h"
#include "mail/sync_run.h"
#include "phone/phone_mail.h"
#include "phone/phone_tools.h"
#include "smtp_fixture.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/base64.h"

namespace bm::app::phone_mail {
namespace {

namespace fs = std::filesystem;
using bm::testing::ScopedEnv;

// Requests go straight to the tool dispatcher with a hand-made device, so no pairing or sealed
// exchange takes part. The mail itself still travels through the real servers the base fixture
// provides, which is why results are checked both in the cache and in bob's mailbox.
class PhoneSendMail : public mail::testing::MailServersFixture {
 protected:
  // The id set here is the one the expected log lines spell out, so changing it means changing
  // those texts too.
  void SetUp() override {
    device.id = "devSEND1";
    device.name = "Test phone";
  }
  // The second account of the list is the one the servers know as alice.
  void connect_accounts() {
    // The extra account is a copy of the sender with its own id and email, and it is saved first.
    // A send that merely took the first account would come out as acct-other, so an expected
    // acct-alice proves that a real choice was made.
    mail::MailAccount other = sender();
    other.id = "acct-other";
    other.email = "other@localhost";
    ASSERT_TRUE(mail::save_mail_accounts(data.path(), {other, sender()}));
  }
  // An empty optional from the dispatcher means that no tool took the route. That is recorded as a
  // failure, and a default reply is returned so the caller can still read a status and body.
  phone::PhoneReply send(const std::string& body) {
    auto reply = phone_tools::dispatch_phone_tool(data.path() / "mobile", "Test Mac", device, "POST", "mail/send", body);
    EXPECT_TRUE(reply) << "mail/send is a phone tool";
    return reply.value_or(phone::PhoneReply{});
  }
  // The account and In-Reply-To of a sent mail, as the cache keeps it.
  std::pair<std::string, std::string> sent_row(std::int64_t id) {
    // The early return keeps a failed read from being dereferenced; the caller then compares
    // against two empty strings and fails there as well.
    auto message = mail::read_mail_message(data.path(), id, false);
    EXPECT_TRUE(message) << message.error();
    if (!message) return {};
    return {message->account_id, message->in_reply_to};
  }
  // Puts one row into the cache without any server and returns its id. The folder gets the same
  // text as the role, and the date is fixed at 10 ms. The arguments are pasted between single
  // quotes in the SQL, so they must not contain one.
  std::int64_t cached_mail(const std::string& account, const std::string& from, const std::string& message_id,
                           const std::string& role = "inbox", const std::string& to = "") {
    auto db = mail::ensure_mail_schema(data.path());
    EXPECT_TRUE(db);
    // The counter is static, so rows added by one test process never share a uid, whichever
    // account or folder they go to.
    static int uid = 0;
    EXPECT_TRUE(db->exec(fmt::format("INSERT INTO messages (account_id, folder, role, uid, subject, from_addr, "
                                     "to_addrs, message_id, date_ms) VALUES ('{}', '{}', '{}', {}, 'Hi', '{}', '{}', "
                                     "'{}', 10)",
                                     account, role, role, ++uid, from, to, message_id)));
    // The id is read back as the largest one in the table, which is the new row as long as nothing
    // else inserts in between and ids grow.
    auto last = db->prepare("SELECT max(id) FROM messages");
    EXPECT_TRUE(last && last->step().value_or(false));
    return last ? static_cast<std::int64_t>(last->column_double(0)) : 0;
  }
  bm::testing::TempDir data{"bm-phone-send"};
  // The replies are compared with English sentences, so the language is pinned for the life of the
  // fixture.
  ScopedEnv english{"BRINDLEMOR_LANGUAGE", "en"};
  phone::Device device;
};

// No account is connected here, so the error shows how far each body got. A body that is not an
// object stops at reading, a non-empty uploads list stops next, and only then is the missing
// account noticed. An empty uploads list counts as no files, and an empty body is read as an empty
// object, so both reach the account step.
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
  // The database file is created when the mail schema is opened, so its absence shows that the
  // refusals came before the cache was touched.
  EXPECT_FALSE(fs::exists(data.path() / "mail.sqlite")) << "nothing was kept";
}

TEST_F(PhoneSendMail, TheSenderIsTheNamedAccountTheAnsweredMailsOrTheRecipientsLast) {
  connect_accounts();
  bm::testing::LogSince log;
  // Named in capitals: the second account of the list.
  auto named = send(R"({"to":"Bob <bob@localhost>","subject":"named","body":"one","from":" ALICE@LOCALHOST "})");
  // The name in "from" carries blanks and capitals, and still finds alice's account; both are
  // ignored in the comparison.
  ASSERT_EQ(named.status, 200) << named.body;
  Json answer = Json::parse(named.body);
  EXPECT_EQ(answer["ok"], true);
  // The answered id is that of the row kept in the cache for the sent mail, so the chosen account
  // can be read back from it.
  EXPECT_EQ(sent_row(answer["id"]).first, "acct-alice");
  EXPECT_NE(wait_for_mail("bob", "Subject: named"), "");
  EXPECT_TRUE(log.has(fmt::format("mobile: device devSEND1 sent mail {}", answer["id"].get<std::int64_t>())));

  // A reply goes from the answered mail's account, even when "from" names nobody.
  std::int64_t answered = cached_mail("acct-alice", "carol@localhost", "<m1@localhost>");
  // Doubled braces are literal ones for fmt, and replyTo is filled in as a bare number. The number
  // form matters: the same id in quotes is not taken as a reply further down.
  auto reply = send(fmt::format(R"({{"to":"bob@localhost","subject":"re","body":"two","from":"x@y","replyTo":{}}})",
                                answered));
  ASSERT_EQ(reply.status, 200) << reply.body;
  std::int64_t reply_id = Json::parse(reply.body)["id"];
  EXPECT_EQ(sent_row(reply_id), (std::pair<std::string, std::string>{"acct-alice", "<m1@localhost>"}));
  EXPECT_TRUE(log.has(fmt::format("mobile: device devSEND1 sent mail {} as a reply", reply_id)));
  // Finding the answered mail's id in the delivered text shows that the reply header left with the
  // mail and was not just stored locally.
  EXPECT_NE(wait_for_mail("bob", "<m1@localhost>"), "");

  // No name and no reply: the account that last wrote to the first recipient; a replyTo
  // written as text is no reply.
  cached_mail("acct-alice", "alice@localhost", "<m2@localhost>", "sent", "Carol <carol@localhost>, BOB@localhost");
  // The cached sent mail names bob second and in capitals, while this request gives him a display
  // name. The account is found all the same, so the match is on the bare address, without regard
  // to case or position in the list.
  auto recipients = send(fmt::format(R"({{"to":"Bob <bob@localhost>","subject":"by recipient",)"
                                     R"("body":"three","replyTo":"{}"}})",
                                     answered));
  ASSERT_EQ(recipients.status, 200) << recipients.body;
  EXPECT_EQ(sent_row(Json::parse(recipients.body)["id"]),
            (std::pair<std::string, std::string>{"acct-alice", std::string()}));
  EXPECT_NE(wait_for_mail("bob", "Subject: by recipient"), "");

  // An empty body is a mail to nobody, which the mail store refuses.
  auto nobody = send("");
  // The first test got "Connect a mail account first." for the same empty body. With accounts
  // connected the request passes that step and fails later, where the phone gets a general
  // sentence and the cause goes to the log.
  EXPECT_EQ(nobody.status, 400);
  EXPECT_EQ(nobody.body, R"({"error":"The mail request could not be completed."})");
  EXPECT_TRUE(log.has("mobile: device devSEND1 sent a mail failed: "));
}

// Attachments of a mail that reached bob's real mailbox, fetched from Dovecot on each ask.
class PhoneMailFiles : public PhoneSendMail {
 protected:
  // Alice sends from a separate outbox folder, so her sent copy never enters the cache under test.
  // The data folder then knows bob's account alone, and the search at the end must find exactly
  // one row.
  void SetUp() override {
    PhoneSendMail::SetUp();
    bm::testing::TempDir outbox{"bm-phone-outbox"};
    mail::SendRequest request;
    request.account_id = "acct-alice";
    request.to_addrs = "bob@localhost";
    request.subject = "files for the phone";
    request.body = "See the files.";
    // Attachment bytes are handed over in base64. The order of the calls below fixes the file
    // numbers used in the routes, counted from 1: dot.png is 1, notes.txt 2, odd.jpg 3 and big.bin
    // 4.
    auto attach = [&](const char* name, const char* type, const std::string& bytes) {
      request.attachments.push_back({name, type, std::nullopt, system::base64_encode(bytes)});
    };
    attach("dot.png", "image/png", picture);
    // Holds a valid two-byte é followed by a stray \xFF, so the text preview has both something to
    // keep and something to replace.
    attach("notes.txt", "text/plain", "caf\xC3\xA9 \xFF end");
    attach("odd.jpg", "image/jpg", "not really a jpeg");
    attach("big.bin", "application/octet-stream", big);
    ASSERT_TRUE(mail::send_mail_draft(outbox.path(), {sender()}, request, ""));
    // Delivery must be complete before the sync below, which otherwise could find the mailbox
    // still empty.
    wait_for_mail("bob", "files for the phone");
    // Bob's account is alice's with another id and login, so it keeps the same server hosts and
    // ports.
    bob = sender();
    bob.id = "acct-bob";
    bob.email = "bob@localhost";
    bob.username = "bob";
    bob.password = "bob secret";
    ASSERT_TRUE(mail::save_mail_accounts(data.path(), {bob}));
    auto synced = mail::sync_all_mail(data.path(), std::nullopt);
    ASSERT_TRUE(synced) << synced.error();
    mail::MailFilter filter;
    filter.search = "files for the phone";
    auto rows = mail::list_mail_messages(data.path(), filter);
    ASSERT_TRUE(rows && rows->size() == 1u) << "the mail is cached";
    id = rows->front().id;
  }
  phone::PhoneReply get(const std::string& path) {
    auto reply = phone_tools::dispatch_phone_tool(data.path() / "mobile", "Test Mac", device, "GET", path, "");
    EXPECT_TRUE(reply) << path;
    return reply.value_or(phone::PhoneReply{});
  }
  // The explicit length 8 takes exactly the PNG signature; with the 40 filler bytes the file has
  // 48.
  std::string picture = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'p');
  // 200004 bytes in total, enough for two full pieces of 98304 and a last one of 3396. The
  // differing tail makes a wrongly placed last piece visible.
  std::string big = std::string(200000, 'b') + "tail";
  mail::MailAccount bob;
  std::int64_t id = 0;
};

// Walks one mail's files through their description, the raw picture and the piecewise share, then
// repeats some requests with a wrong password to see which of them depend on the server.
TEST_F(PhoneMailFiles, AreDescribedPreviewedDrawnAndSharedInPieces) {
  bm::testing::LogSince log;
  auto files = [&](int n, const std::string& query = "") {
    return get(fmt::format("mail/messages/{}/files/{}{}", id, n, query));
  };
  Json png = Json::parse(files(1).body)["file"];
  // This handle, mail id and file number, is what the share route below takes as its path.
  EXPECT_EQ(png["share"], fmt::format("{}/1", id));
  EXPECT_EQ(png["image"], fmt::format("mail/messages/{}/files/1?raw=1", id));
  EXPECT_FALSE(png.contains("text"));
  EXPECT_TRUE(log.has(fmt::format("mobile: device devSEND1 opened file 1 of mail {} (not shown)", id)));
  Json text = Json::parse(files(2).body)["file"];
  // The stray \xFF comes back as U+FFFD, which is EF BF BD in UTF-8, while the é before it is
  // untouched.
  EXPECT_EQ(text["text"], "café \xEF\xBF\xBD end") << "invalid bytes are replaced, not refused";
  EXPECT_FALSE(text.contains("image"));
  Json odd = Json::parse(files(3).body)["file"];
  EXPECT_FALSE(odd.contains("image") || odd.contains("text")) << "image/jpg is no known picture type";

  auto drawn = files(1, "?raw=1");
  EXPECT_EQ(drawn.status, 200);
  EXPECT_EQ(drawn.content_type, "image/png");
  EXPECT_EQ(drawn.body, picture);
  EXPECT_EQ(files(3, "?raw=1").status, 415);
  EXPECT_EQ(files(1, "?raw=1&raw=0").content_type, "application/json; charset=utf-8") << "the last raw wins";
  // Zero, a number past the fourth file, a negative number and a mail id that is no number get one
  // and the same reply, with or without raw.
  for (const std::string& none : {fmt::format("mail/messages/{}/files/0", id), fmt::format("mail/messages/{}/files/9", id),
                                  fmt::format("mail/messages/{}/files/-1", id), std::string("mail/messages/x/files/1"),
                                  fmt::format("mail/messages/{}/files/0?raw=1", id)}) {
    auto reply = get(none);
    EXPECT_EQ(reply.status, 404) << none;
    EXPECT_EQ(reply.body, R"({"error":"There is no such mail."})") << none;
  }

  auto share = [&](const std::string& query) { return get("projects/mail/file/share?" + query); };
  std::string path = fmt::format("path={}/4", id);
  // Without an offset the route describes the file. The size and chunk tell the phone how to ask:
  // here offsets 0, 98304 and 196608.
  EXPECT_EQ(Json::parse(share(path).body),
            Json({{"path", fmt::format("{}/4", id)}, {"name", "big.bin"}, {"size", big.size()}, {"chunk", 98304}}));
  EXPECT_TRUE(log.has(fmt::format("mobile: device devSEND1 shares file 4 of mail {} ({} bytes)", id, big.size())));
  struct Piece {
    std::string query;
    std::string body;
  };
  // A missing or empty length means one chunk, and an encoded plus sign before the offset is
  // accepted. Offset 199998 with a huge length yields the six bytes left, "bbtail". An offset
  // equal to the size is a valid empty piece, not an error.
  const Piece pieces[] = {
      {"&offset=0", big.substr(0, 98304)},
      {"&offset=%2B196608&length=", big.substr(196608, 98304)},
      {"&offset=199998&length=1000000", big.substr(199998)},
      {"&offset=10&length=3", "bbb"},
      {fmt::format("&offset={}", big.size()), ""},
  };
  for (const auto& piece : pieces) {
    auto reply = share(path + piece.query);
    EXPECT_EQ(reply.status, 200) << piece.query;
    EXPECT_EQ(reply.content_type, "application/octet-stream") << piece.query;
    EXPECT_EQ(reply.body, piece.body) << piece.query;
  }
  // The offset may equal the size but not pass it, so 200005 is refused. An empty offset is
  // refused although an empty length was accepted above, and a length of 0 is no length. The path
  // needs both a mail id and a positive file number.
  const std::pair<std::string, std::string> refusals[] = {
      {path + "&offset=-1", "The piece offset is out of range."},
      {path + "&offset=", "The piece offset is out of range."},
      {path + fmt::format("&offset={}", big.size() + 1), "The piece offset is out of range."},
      {path + "&offset=0&length=0", "The piece length could not be read."},
      {path + "&offset=0&length=x", "The piece length could not be read."},
      {"path=12", "The file to share could not be read."},
      {"path=/3", "The file to share could not be read."},
      {"path=12/", "The file to share could not be read."},
      {"path=12/-3", "The file to share could not be read."},
      {"", "The file to share could not be read."},
  };
  for (const auto& [query, error] : refusals) {
    auto reply = share(query);
    EXPECT_EQ(reply.status, 400) << query;
    EXPECT_EQ(reply.body, Json({{"error", error}}).dump()) << query;
  }

  // A server that refuses the account: the cause reaches the log, and only the piece
  // route, which has no other way to say it, passes it on.
  bob.password = "wrong";
  // Saving the list again replaces bob's stored password, so the next fetch has to log in with the
  // wrong one.
  ASSERT_TRUE(mail::save_mail_accounts(data.path(), {bob}));
  // A text file's description includes its text, which must be fetched, so this one fails where
  // the picture's description succeeds.
  auto described = files(2);
  EXPECT_EQ(described.status, 400);
  EXPECT_EQ(described.body, R"({"error":"The mail request could not be completed."})");
  EXPECT_EQ(files(1).status, 200) << "a picture's description needs no server";
  auto raw = files(1, "?raw=1");
  EXPECT_EQ(raw.status, 502);
  EXPECT_TRUE(log.has(fmt::format("mobile: mail {} file 1 not fetched: ", id)));
}

// Shows the clean-up before the lookup: parameters after the semicolon go, letters become lower
// case, and blanks and control characters are dropped, including U+0085, written as C2 85. The
// result must then be a known raster type; image/jpg is not read as image/jpeg, and SVG is not a
// raster picture.
TEST(PhoneMailTypes, RasterPicturesAreKnownByTheirCanonicalType) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"image/JPEG; name=\"a.jpg\"", "image/jpeg"},
      {" image/png ", "image/png"},
      {"image/\x01png", "image/png"},
      {"image/\xC2\x85heic", "image/heic"},
      {"image/jpg", std::nullopt},
      {"image/svg+xml", std::nullopt},
      {"text/plain", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [type, canonical] : cases) EXPECT_EQ(raster_image_type(type), canonical) << type;
}

}  // namespace
}  // namespace bm::app::phone_mail
