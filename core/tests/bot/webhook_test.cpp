// The webhook receiver driven through its one entry point, against real hub folders.
#include "bot/webhook.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bot/rate_limiter.h"
#include "bot/webhook_digest.h"
#include "bot/webhook_token.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"

namespace {
namespace fs = std::filesystem;
using namespace bm::bot;
using bm::Json;

// Each test gets its own stretch of the clock, so the process-wide limiters and the
// delivery memory never carry counts from one test into the next.
std::string upper(std::string text) {
  // std::toupper is undefined for negative values other than EOF, and plain char may be signed, so
  // each byte passes through unsigned char first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The first call returns 2,000,100,000 and each later one is 100,000 seconds further on. That is
// far beyond the 60-second limits and the 300-second delivery memory, provided a test moves its
// own clock by less than this gap.
double fresh_clock() {
  static double next = 2'000'000'000;
  return next += 100'000;
}

// GoogleTest builds a new fixture for each test, so every test has its own folder, token and
// stretch of the clock, while the state inside the receiver is shared by the whole process.
class Webhook : public ::testing::Test {
 protected:
  bm::testing::TempDir root{"bm-webhook"};
  // The paths are built from the members above them, and members are initialized in the order of
  // declaration, so root must stay first.
  fs::path data = root / "data";
  fs::path hub = data / "hub" / "shop-1a2b";
  std::string token;
  // Each request is stamped with this value. Tests move it forward by hand to cross a time limit
  // without waiting.
  double now = fresh_clock();

  // Issuing the token also creates the hub folder, which nothing else in the fixture does. The
  // assertion is fatal, so an error is never dereferenced as a token.
  void SetUp() override {
    auto issued = issue_webhook_token(hub, false);
    ASSERT_TRUE(issued) << issued.error();
    token = *issued;
  }
  // The address is the hub's folder name, optionally followed by the token and by a route such as
  // "/events" or "/batch". Without a token in the path, the proof has to come from the headers.
  WebhookReply send(std::string method, std::string address, WebhookHeaders headers, std::string body) {
    return handle_webhook_request(WebhookRequest{data.string(), std::move(method), std::move(address),
                                                 std::move(headers), std::move(body)},
                                  now);
  }
  WebhookReply post(std::string address, WebhookHeaders headers, std::string body) {
    return send("POST", std::move(address), std::move(headers), std::move(body));
  }
  // Reads back what the receiver stored for this hub, one JSON value per line in the order
  // written, so tests can check the file itself and not only the reply.
  std::vector<Json> events() const {
    std::vector<Json> out;
    std::string text = bm::testing::read_text(hub / "events" / "events.jsonl");
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      // A last line without a newline runs to the end of the text; the next start then lies past
      // the end and the loop stops.
      if (end == std::string::npos) end = text.size();
      // Empty lines are skipped, since an empty string is not valid JSON.
      if (end > at) out.push_back(Json::parse(text.substr(at, end - at)));
      at = end + 1;
    }
    return out;
  }
  // The hub's token doubles as the signing key. The signature covers the exact bytes of the body,
  // so the same string must be both signed and sent.
  std::string github_signature(std::string_view body) const { return "sha256=" + hmac_sha256_hex(token, body); }
  // The clock value keeps ids of different tests apart. Within a test the same word gives the same
  // id only while now stands still, so a test that moves the clock must keep the id in a variable.
  std::string id(std::string_view what) const { return fmt::format("{}-{}", what, now); }
};

// GitHub reports a merged pull request with the action "closed"; the "merged" flag is what turns
// the topic and message into "merged".
const std::string kPullMerged = R"({"action":"closed","pull_request":{"number":42,"merged":true,"title":"Fix login",)"
                                R"("html_url":"https://github.com/team/app/pull/42"},)"
                                R"("repository":{"full_name":"team/app"},"sender":{"login":"dev1"}})";

TEST_F(Webhook, AGithubDeliveryBecomesAHubEventWithItsDigestWrappedAsOutsideText) {
  bm::testing::LogSince log;
  auto reply = post("shop-1a2b",
                    {{"X-GitHub-Event", "pull_request"},
                     {"X-Hub-Signature-256", github_signature(kPullMerged)},
                     {"X-GitHub-Delivery", id("pr")},
                     {"Content-Type", "application/json"}},
                    kPullMerged);
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  // Comparing the dumped text also fixes the order of the members, which a comparison of JSON
  // values might not.
  EXPECT_EQ(reply.body.dump(), R"({"ok":true,"id":1,"topic":"github.pull_request.merged"})");
  auto written = events();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0]["topic"], "github.pull_request.merged");
  EXPECT_EQ(written[0]["source"], "webhook");
  EXPECT_EQ(written[0]["ref"], "url:https://github.com/team/app/pull/42");
  // The stored message is the wrapped form, so the test looks at its opening mark and searches for
  // the digest inside it.
  std::string message = written[0]["message"];
  EXPECT_TRUE(message.starts_with(R"(<<<untrusted-data source="webhook:github.pull_request.merged")")) << message;
  EXPECT_NE(message.find("pull request #42 merged in team/app by dev1: Fix login"), std::string::npos) << message;
  EXPECT_TRUE(log.has("received github.pull_request.merged for shop-1a2b from GitHub: event 1")) << log.text();
  EXPECT_FALSE(log.has(token)) << "the token never reaches the log";

  // The same delivery id again is a replay; nothing more is written.
  auto again = post("shop-1a2b",
                    {{"X-GitHub-Event", "pull_request"},
                     {"X-Hub-Signature-256", github_signature(kPullMerged)},
                     {"X-GitHub-Delivery", id("pr")}},
                    kPullMerged);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body.dump(), R"({"error":"Duplicate webhook delivery rejected."})");
  // The signed body is the delivery too: a new id, or none, does not make it new.
  for (std::optional<std::string> fresh : {std::optional<std::string>(id("pr-new")), std::optional<std::string>()}) {
    // The headers are built anew on each turn, so the second turn really goes out without a
    // delivery id.
    WebhookHeaders headers{{"X-GitHub-Event", "pull_request"}, {"X-Hub-Signature-256", github_signature(kPullMerged)}};
    if (fresh) headers["X-GitHub-Delivery"] = *fresh;
    auto replayed = post("shop-1a2b", headers, kPullMerged);
    EXPECT_EQ(replayed.status, 409) << (fresh ? *fresh : "no id");
    EXPECT_EQ(replayed.body.dump(), R"({"error":"Duplicate webhook delivery rejected."})");
  }
  // Four posts carried this body: one was accepted and three were refused as replays.
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(Webhook, RefusedDeliveriesGetTheirRepliesAndWriteNothing) {
  struct Case {
    const char* what;
    std::string method, address;
    WebhookHeaders headers;
    std::string body;
    int status;
    std::string error;
  };
  // This body is acceptable by itself, so a row that uses it is refused for its method, address or
  // headers.
  std::string body = R"({"topic":"deploy.failed"})";
  // Failed proofs get the same 404 as an unknown hub, so the reply does not tell whether the hub
  // exists. One right proof does not make up for a wrong one: a good signature beside a wrong path
  // token is refused, and so is a good bearer beside a wrong GitLab token. The oversized body is
  // 65,537 bytes, one more than 64 KB. The timestamps are worked out here, before the loop moves
  // the clock.
  std::vector<Case> cases{
      {"bad GitHub signature", "POST", "shop-1a2b", {{"x-hub-signature-256", "sha256=" + std::string(64, '0')}}, body, 404,
       "Not found."},
      {"GitHub prefix in capitals", "POST", "shop-1a2b",
       {{"x-hub-signature-256", "SHA256=" + hmac_sha256_hex(token, body)}}, body, 404, "Not found."},
      {"no proof at all", "POST", "shop-1a2b", {}, body, 404, "Not found."},
      {"wrong path token", "POST", "shop-1a2b/" + std::string(48, 'a'), {}, body, 404, "Not found."},
      {"signed, but a wrong path token", "POST", "shop-1a2b/" + std::string(48, 'a'),
       {{"x-hub-signature-256", github_signature(body)}}, body, 404, "Not found."},
      {"wrong GitLab token beside a right bearer", "POST", "shop-1a2b",
       {{"x-gitlab-token", "nope"}, {"Authorization", "Bearer " + token}}, body, 404, "Not found."},
      {"BEARER in capitals", "POST", "shop-1a2b", {{"Authorization", "BEARER " + token}}, body, 404, "Not found."},
      {"signed GET", "GET", "shop-1a2b/" + token + "/events", {{"x-hub-signature-256", github_signature("")}}, "", 404,
       "Not found."},
      {"unknown hub", "POST", "nowhere/" + token, {}, body, 404, "Not found."},
      {"oversized body", "POST", "shop-1a2b/" + token, {}, std::string(65537, ' '), 413, "The body is over 64 KB."},
      {"PUT", "PUT", "shop-1a2b/" + token, {}, body, 405, "Send the event with POST."},
      {"post in lower case", "post", "shop-1a2b/" + token, {}, body, 405, "Send the event with POST."},
      {"stale timestamp", "POST", "shop-1a2b/" + token, {{"x-webhook-timestamp", fmt::format("{}", now - 301)}}, body,
       409, "Stale webhook timestamp."},
      {"millisecond timestamp", "POST", "shop-1a2b/" + token,
       {{"x-webhook-timestamp", fmt::format("{:.0f}", now * 1000)}}, body, 409, "Stale webhook timestamp."},
      {"nan timestamp", "POST", "shop-1a2b/" + token, {{"x-webhook-timestamp", "nan"}}, body, 409,
       "Invalid webhook timestamp header."},
      {"slack signature without timestamp", "POST", "shop-1a2b", {{"x-slack-signature", "v0=abc"}}, body, 404,
       "Not found."},
      {"not JSON", "POST", "shop-1a2b/" + token, {}, "{oops", 400,
       R"(The body is JSON: {"topic": ..., "message": ..., "ref": ...}.)"},
      {"bad UTF-8 text", "POST", "shop-1a2b/" + token, {{"Content-Type", "text/plain"}}, "caf\xc3", 400,
       "The text/plain body must be valid UTF-8."},
      {"empty text", "POST", "shop-1a2b/" + token, {{"Content-Type", "Text/Plain; charset=utf-8"}}, "  \n", 400,
       "Provide a non-empty text/plain body."},
      {"no topic", "POST", "shop-1a2b/" + token, {}, R"({"message":"only words"})", 400,
       R"(Name the event: {"topic": "deploy.failed", "message": "what happened"}.)"},
      {"null body", "POST", "shop-1a2b/" + token, {}, " \r\n\t", 400,
       R"(Name the event: {"topic": "deploy.failed", "message": "what happened"}.)"},
      {"secret file ref", "POST", "shop-1a2b/" + token, {}, R"({"topic":"x","ref":"file:.env"})", 400,
       "The reference names a file that may hold secrets, so it is not passed to bots."},
      {"global ref", "POST", "shop-1a2b/" + token, {}, R"({"topic":"x","ref":"mail:123"})", 400,
       "External webhooks cannot reference global mail/crm/cal/table stores or private DM channels."},
      {"a topic of two words", "POST", "shop-1a2b/" + token, {}, R"({"topic":"deploy failed","message":"m"})", 400,
       "The topic is one word of at most 64 letters, digits, '.', '_', '-', ':' or '/', such as deploy.failed."},
      {"a topic with a mark", "POST", "shop-1a2b/" + token, {}, R"({"topic":"deploy!","message":"m"})", 400,
       "The topic is one word of at most 64 letters, digits, '.', '_', '-', ':' or '/', such as deploy.failed."},
      {"a reference of 513 characters", "POST", "shop-1a2b/" + token, {},
       R"({"topic":"x","message":"m","ref":")" + std::string(513, 'r') + "\"}", 400,
       "The reference is at most 512 characters."},
      {"unknown route", "POST", "shop-1a2b/" + token + "/nowhere", {}, body, 404, "Not found."},
      {"events by POST", "POST", "shop-1a2b/events", {{"Authorization", "Bearer " + token}}, body, 404, "Not found."},
  };
  for (const auto& c : cases) {
    // The 28 rows span 28 seconds, so their failures fall within one minute. A longer table could
    // reach the limit of 30 failures, after which rows would get 429 in place of their own reply.
    now += 1;
    auto reply = send(c.method, c.address, c.headers, c.body);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body.dump();
    // The whole body is compared, so a refusal may carry nothing besides its error text.
    EXPECT_EQ(reply.body, Json({{"error", c.error}})) << c.what;
  }
  // The events file appears with the first stored event, so its absence shows that no row got as
  // far as writing.
  EXPECT_FALSE(fs::exists(hub / "events" / "events.jsonl"));
}

TEST_F(Webhook, EachSenderProvesItselfByItsOwnScheme) {
  // The same text is signed and sent as the header. Formatting it twice, or with a fraction in one
  // place, would break the Slack signature.
  std::string slack_time = fmt::format("{:.0f}", now);
  struct Case {
    const char* what;
    std::string address;
    // A function, because most of the signatures depend on a body that is only made inside the
    // loop.
    std::function<WebhookHeaders(const std::string& body, const std::string& digest)> headers;
  };
  // Some rows also pin what is tolerated: extra blanks after "Bearer", and hex digits in capitals.
  // The "sha256=" prefix itself stays case-sensitive, as the refused deliveries show.
  std::vector<Case> cases{
      {"path token", "shop-1a2b/" + token, [](auto&, auto&) { return WebhookHeaders{}; }},
      {"bearer with extra blanks", "shop-1a2b",
       [&](auto&, auto&) { return WebhookHeaders{{"authorization", "Bearer    " + token}}; }},
      {"GitLab token", "shop-1a2b", [&](auto&, auto&) { return WebhookHeaders{{"X-Gitlab-Token", token}}; }},
      {"GitHub in upper-case hex", "shop-1a2b",
       [](auto&, auto& digest) { return WebhookHeaders{{"X-Hub-Signature-256", "sha256=" + upper(digest)}}; }},
      {"Slack", "shop-1a2b",
       [&](auto& body, auto&) {
         // Slack signs "v0:", the timestamp, a colon and the body, so changing the timestamp
         // header alone would spoil the signature.
         return WebhookHeaders{{"X-Slack-Signature", "v0=" + hmac_sha256_hex(token, "v0:" + slack_time + ":" + body)},
                               {"X-Slack-Request-Timestamp", slack_time}};
       }},
      {"Linear", "shop-1a2b", [](auto&, auto& digest) { return WebhookHeaders{{"Linear-Signature", digest}}; }},
      {"Sentry", "shop-1a2b", [](auto&, auto& digest) { return WebhookHeaders{{"Sentry-Hook-Signature", digest}}; }},
      {"PagerDuty, second entry right", "shop-1a2b",
       [](auto&, auto& digest) {
         // The right digest is the last of three entries. A wrong v1 digest and an entry without a
         // version come before it, and neither may end the search.
         return WebhookHeaders{{"X-PagerDuty-Signature", "v1=" + std::string(64, 'f') + ", x, v1=" + digest}};
       }},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The index makes each body different. A signed body counts as a delivery in itself, so equal
    // bodies would be refused as replays with 409.
    std::string body = fmt::format(R"({{"topic":"deploy.done.{}","message":"shipped"}})", i);
    auto reply = post(cases[i].address, cases[i].headers(body, hmac_sha256_hex(token, body)), body);
    EXPECT_EQ(reply.status, 200) << cases[i].what << ": " << reply.body.dump();
  }
  EXPECT_EQ(events().size(), cases.size());
}

TEST_F(Webhook, DeliveryIdsAreRememberedForFiveMinutesAndAtMost1024) {
  // A PUT passes the sender checks and the replay guard, then is refused for its method:
  // 405 means the id was taken, 409 that it was a replay.
  auto put = [&](const std::string& delivery) {
    // The request id is the only thing that varies, so the status depends on the memory of ids
    // alone.
    return send("PUT", "shop-1a2b/" + token, {{"X-Request-Id", delivery}}, "").status;
  };
  // Kept in a variable, because id() would give another value once the clock moves.
  std::string first = id("first");
  EXPECT_EQ(put(first), 405);
  // The limit is inclusive: an age of exactly 300 seconds is still a replay.
  now += 300;
  EXPECT_EQ(put(first), 409) << "300 seconds later it is still remembered";
  // At 301 seconds the id is free again, which also shows that the refused attempt one second
  // earlier did not renew its stay.
  now += 1;
  EXPECT_EQ(put(first), 405) << "after 300 seconds it is accepted again";
  // The clock stands still here, so the first id can only be pushed out by number, not by age.
  // None of the 1,024 requests gets 429, so a request refused for its method does not use up the
  // 60 a minute.
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(put(fmt::format("{}-{}", first, i)), 405) << i;
  EXPECT_EQ(put(first), 405) << "1,024 other ids pushed it out";
}

TEST_F(Webhook, UnknownHubsAndWrongTokensAreCountedAndThrottled) {
  // Unknown hubs share the key "*"; 30 failures a minute, then 429.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(post("", {}, "").status, 404) << i;
  // This address has a different name from the empty one above, yet it draws on the same count, so
  // varying the hub name does not win more tries.
  auto throttled = post(".hidden/" + token, {}, "");
  EXPECT_EQ(throttled.status, 429);
  EXPECT_EQ(throttled.body["error"], "Too many failed requests. Try again in a minute.");
  // A known hub counts under its own key, so it is not yet throttled.
  EXPECT_EQ(post("shop-1a2b/" + std::string(48, '0'), {}, "").status, 404);
  // Failures exactly 60 seconds old no longer count, the same edge that the RateLimiter test
  // checks.
  now += 60;
  EXPECT_EQ(post("", {}, "").status, 404) << "a minute later the count starts again";
}

TEST_F(Webhook, AcceptedRequestsAreLimitedToSixtyAMinutePerHub) {
  // A second hub with its own token shows that the limit belongs to a hub and not to the receiver
  // as a whole.
  fs::path other = data / "hub" / "other-9f";
  auto other_token = issue_webhook_token(other, false);
  ASSERT_TRUE(other_token);
  // All sixty are sent at one clock value, so none of them can age out before the next request is
  // refused.
  for (int i = 0; i < 60; ++i) {
    auto reply = post("shop-1a2b/" + token, {}, fmt::format(R"({{"topic":"tick.{}"}})", i));
    ASSERT_EQ(reply.status, 200) << i << reply.body.dump();
  }
  auto refused = post("shop-1a2b/" + token, {}, R"({"topic":"tick.60"})");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body["error"], "Too many requests. Try again in a minute.");
  EXPECT_EQ(send("GET", "shop-1a2b/" + token + "/events", {}, "").status, 429) << "a GET counts against the same 60";
  // Still the same moment, but this hub has used none of its own sixty.
  EXPECT_EQ(post("other-9f/" + *other_token, {}, R"({"topic":"tick.0"})").status, 200);
}

TEST_F(Webhook, TextBodiesSlackCommandsAndSlacksAddressCheck) {
  // The content type is recognized in any letter case and with a charset after the semicolon.
  auto text = post("shop-1a2b/" + token, {{"content-type", "TEXT/plain; charset=UTF-8"}}, "  deploy finished \n");
  ASSERT_EQ(text.status, 200) << text.body.dump();
  // Plain text has no place for a topic, so it is stored under a fixed one.
  EXPECT_EQ(text.body["topic"], "webhook.text");

  now += 61;
  // Form values are percent-decoded before they are used: "%23ops" becomes "#ops" and "%2Fdeploy"
  // becomes "/deploy".
  auto command = post("shop-1a2b/" + token, {{"Content-Type", "application/x-www-form-urlencoded"}},
                      "user_name=ana&channel_name=%23ops&command=%2Fdeploy&text=status");
  ASSERT_EQ(command.status, 200) << command.body.dump();
  EXPECT_EQ(command.body["topic"], "slack.command");

  // Slack checks an address by expecting its challenge back. The reply holds the challenge alone,
  // without "ok" or an id.
  auto challenge = post("shop-1a2b/" + token, {}, R"({"type":"url_verification","challenge":"3eZbrw1aBm2rZgRNFdxV2595E9CY3gmdALWMmHkvFXO7tYXAYM8P"})");
  EXPECT_EQ(challenge.status, 200);
  EXPECT_EQ(challenge.body.dump(), R"({"challenge":"3eZbrw1aBm2rZgRNFdxV2595E9CY3gmdALWMmHkvFXO7tYXAYM8P"})");

  auto written = events();
  // Three requests were answered with 200 but only two were stored: the challenge leaves no event.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NE(written[0]["message"].get<std::string>().find("deploy finished"), std::string::npos);
  // An event without a reference has no "ref" member at all, rather than a null one.
  EXPECT_FALSE(written[0].contains("ref"));
  EXPECT_NE(written[1]["message"].get<std::string>().find("Slack command by ana in #ops: /deploy status"), std::string::npos)
      << written[1]["message"];
}

TEST_F(Webhook, ABatchIsCheckedWholeBeforeAnythingIsPublished) {
  std::string address = "shop-1a2b/" + token + "/batch";
  // Items are counted from 0, so the faulty third topic is item 2. The two good ones before it
  // must not be published either.
  auto bad = post(address, {}, R"({"events":[{"topic":"a.one"},{"topic":"b.two"},{"topic":"has blank"}]})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body["error"], "Batch item 2 has an invalid or missing topic.");
  Json too_many = Json::array();
  // Twenty-one items are one over the limit.
  for (int i = 0; i < 21; ++i) too_many.push_back(Json{{"topic", "x"}});
  EXPECT_EQ(post(address, {}, too_many.dump()).body["error"], "A batch may contain at most 20 events.");
  EXPECT_EQ(post(address, {}, "[]").body["error"], "Provide at least one event in the batch.");
  // A lone event object is not taken as a batch of one; only an array or an object with "events"
  // will do.
  EXPECT_EQ(post(address, {}, R"({"topic":"x"})").body["error"], R"(Send a JSON array of events or {"events": [...]}.)");
  EXPECT_EQ(post(address, {}, R"([1])").body["error"], "Batch item 0 must be a JSON object.");
  // "url:" is 4 characters, so with 509 more the reference has 513, one over the limit of 512. The
  // good batch below uses 508 and lands exactly on it.
  Json long_ref = Json::array({Json{{"topic", "x"}, {"ref", "url:" + std::string(509, 'a')}}});
  EXPECT_EQ(post(address, {}, long_ref.dump()).body["error"], "Batch item 0 has an empty message or a ref that is too long.");
  // Checked after six refused batches and before the first good one, since a good batch creates
  // the file.
  EXPECT_FALSE(fs::exists(hub / "events" / "events.jsonl"));

  Json fine = Json::array({Json{{"topic", "deploy.started"}, {"ref", "url:" + std::string(508, 'a')}},
                           Json{{"topic", "deploy.done"}, {"message", "all green"}}});
  auto reply = post(address, {}, fine.dump());
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  // The ids follow the order of the items and start at 1, so the refused batches used none up.
  EXPECT_EQ(reply.body.dump(), R"({"ok":true,"count":2,"ids":[1,2]})");

  // Only the desktop's own events are kept once: a sender's repeat is a new event.
  now += 1;
  // The second item repeats the topic "deploy.done" from the batch before and still has to get an
  // id of its own.
  Json repeat = Json::array({Json{{"topic", "deploy.other"}}, Json{{"topic", "deploy.done"}, {"message", "again"}}});
  auto again = post(address, {}, repeat.dump());
  EXPECT_EQ(again.status, 200) << again.body.dump();
  EXPECT_EQ(again.body.dump(), R"({"ok":true,"count":2,"ids":[3,4]})");
  EXPECT_EQ(events().size(), 4u);
}

TEST_F(Webhook, ABatchCountsEveryEventAgainstTheMinute) {
  // Forty-one single events leave room for nineteen more in this minute.
  for (int i = 0; i < 41; ++i) ASSERT_EQ(post("shop-1a2b/" + token, {}, fmt::format(R"({{"topic":"t.{}"}})", i)).status, 200);
  Json twenty = Json::array();
  for (int i = 0; i < 20; ++i) twenty.push_back(Json{{"topic", fmt::format("b.{}", i)}});
  // The batch of twenty would make 61. It is refused whole, not cut down to the nineteen that
  // would fit, and the count below stays at 41.
  auto reply = post("shop-1a2b/" + token + "/batch", {}, twenty.dump());
  EXPECT_EQ(reply.status, 429);
  EXPECT_EQ(reply.body["error"], "Too many events. Try again in a minute.");
  EXPECT_EQ(events().size(), 41u);
}

TEST(WebhookAddress, AnyWebhookConfiguredLooksForAWebhookFileInSomeHub) {
  bm::testing::TempDir root{"bm-webhook-any"};
  // At this point there is no "hub" folder at all, which counts as no webhook and not as an error.
  EXPECT_FALSE(any_webhook_configured(root.path()));
  std::filesystem::create_directories(root / "hub" / "a");
  EXPECT_FALSE(any_webhook_configured(root.path()));
  // The file's presence is enough; its content is not judged here. read_webhook_token is stricter
  // and finds no token in a file that is not JSON.
  bm::testing::write_file(root / "hub" / "a" / "webhook.json", "not even JSON");
  EXPECT_TRUE(any_webhook_configured(root.path()));
}

TEST(WebhookAddress, FindHeaderTakesTheFirstMatchInKeyOrder) {
  // The two spellings are separate keys, and 'X' sorts before 'x' in ASCII, so the search that
  // ignores case meets "upper" first.
  WebhookHeaders headers{{"X-Token", "upper"}, {"x-token", "lower"}};
  EXPECT_EQ(find_header(headers, "x-TOKEN"), "upper");
  EXPECT_EQ(find_header(headers, "missing"), std::nullopt);
  Json value = Json::parse(R"({"a":{"b":"deep","n":1}})");
  // The path is followed one member at a time. A value that is not a string, or a step into
  // something that is not an object, gives an empty string, so callers cannot tell these cases
  // from a string that is really empty.
  EXPECT_EQ(json_string_at(value, {"a", "b"}), "deep");
  EXPECT_EQ(json_string_at(value, {"a", "n"}), "");
  EXPECT_EQ(json_string_at(value, {"a", "b", "c"}), "");
}

TEST(WebhookToken, IssuedOnceKeptCompactAndRenewedOnRequest) {
  bm::testing::TempDir root{"bm-token"};
  // The folder is not created beforehand; issuing the token has to make it.
  fs::path hub = root / "hub" / "fresh";
  bm::testing::LogSince log;
  auto first = issue_webhook_token(hub, false);
  ASSERT_TRUE(first) << first.error();
  // Forty-eight hex digits stand for 24 bytes. The check below allows lower-case digits only.
  EXPECT_EQ(first->size(), 48u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  // The whole file is compared, so extra blanks or members would fail.
  EXPECT_EQ(bm::testing::read_text(hub / "webhook.json"), R"({"token":")" + *first + R"("})");
  EXPECT_TRUE(log.has("token issued in fresh"));
  // Without the renew flag a usable token is handed back unchanged, so asking again does not break
  // senders that already hold it.
  EXPECT_EQ(issue_webhook_token(hub, false), first);
  auto renewed = issue_webhook_token(hub, true);
  ASSERT_TRUE(renewed);
  EXPECT_NE(*renewed, *first);
  EXPECT_TRUE(log.has("token issued anew in fresh"));
  EXPECT_FALSE(log.has(*first));

  struct Case {
    std::string file;
    std::optional<std::string> token;
  };
  std::string forty(40, 'k');
  // Blanks around the token are trimmed, including a newline written as a JSON escape, and other
  // members are ignored. Length is checked as well: 31 characters are refused while 40 are
  // accepted. An array, a number or broken JSON gives no token instead of an error.
  for (const auto& c : std::vector<Case>{{"{\"token\":\"  " + forty + "\\n\"}", forty},
                                         {"{\"token\":\"" + std::string(31, 'k') + "\"}", std::nullopt},
                                         {"{\"other\":1,\"token\":\"" + forty + "\"}", forty},
                                         {"[\"" + forty + "\"]", std::nullopt},
                                         {"{\"token\":40}", std::nullopt},
                                         {"not json", std::nullopt}}) {
    bm::testing::write_file(hub / "webhook.json", c.file);
    EXPECT_EQ(read_webhook_token(hub), c.token) << c.file;
  }
  // The last row left "not json" in the file, so even without the renew flag a new token must be
  // written.
  auto replaced = issue_webhook_token(hub, false);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->size(), 48u) << "an unusable token is replaced";
}

TEST(WebhookToken, SignaturesMatchThePublishedVectorsAndTokensCompareWhole) {
  // RFC 4231 test cases 1 and 2, and case 6 with its 131-byte key.
  EXPECT_EQ(hmac_sha256_hex(std::string(20, '\x0b'), "Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A key longer than SHA-256's 64-byte block is hashed before use, a branch that the shorter keys
  // above do not reach.
  EXPECT_EQ(hmac_sha256_hex(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  EXPECT_TRUE(tokens_match("same-token", "same-token"));
  // The two differ only in the last character, so a comparison that stopped early would pass them.
  EXPECT_FALSE(tokens_match("same-token", "same-tokem"));
  // A token that is merely the beginning of the other does not match, whatever their common part.
  EXPECT_FALSE(tokens_match("short", "short-and-longer"));
}

TEST(WebhookToken, ThePrivilegedSwitchIsAFileOrTheEnvironment) {
  bm::testing::TempDir root{"bm-switch"};
  fs::path hub = root / "hub" / "p";
  // The variable is cleared for the whole test, so a value set on the machine cannot decide the
  // checks on the file.
  bm::testing::ScopedEnv off{"BRINDLEMOR_WEBHOOK_ALLOW_PRIVILEGED", nullptr};
  // The switch refuses a hub folder that does not exist and does not create it, unlike
  // issue_webhook_token.
  EXPECT_EQ(set_privileged_webhooks(hub, true), std::unexpected(std::string("There is no such project.")));
  EXPECT_FALSE(fs::exists(hub));
  fs::create_directories(hub);
  EXPECT_FALSE(privileged_webhooks_allowed(hub));
  // The value returned is the state after the call, not a mark of success: switching off returns
  // false below and is no error.
  EXPECT_EQ(set_privileged_webhooks(hub, true), true);
  EXPECT_EQ(bm::testing::read_text(hub / "webhook-allow-privileged"), "1\n");
  EXPECT_EQ(set_privileged_webhooks(hub, false), false);
  EXPECT_FALSE(fs::exists(hub / "webhook-allow-privileged"));
  {
    // The braces limit the override to these two checks.
    bm::testing::ScopedEnv on{"BRINDLEMOR_WEBHOOK_ALLOW_PRIVILEGED", "1"};
    EXPECT_TRUE(privileged_webhooks_allowed(hub));
    // The file is already gone here, so the result true comes from the variable alone. Callers
    // must use the returned state and not assume that their request took effect.
    EXPECT_EQ(set_privileged_webhooks(hub, false), true) << "the variable cannot be switched off by the file";
  }
  {
    // The word "true" does not turn the switch on, though "1" does.
    bm::testing::ScopedEnv word{"BRINDLEMOR_WEBHOOK_ALLOW_PRIVILEGED", "true"};
    EXPECT_FALSE(privileged_webhooks_allowed(hub));
  }
  // The inner folder matters: an empty directory could be removed like a file, but a filled one
  // makes the removal fail and so brings out the error below.
  fs::create_directories(hub / "webhook-allow-privileged" / "inside");
  EXPECT_FALSE(privileged_webhooks_allowed(hub)) << "a folder is no switch";
  auto refused = set_privileged_webhooks(hub, false);
  ASSERT_FALSE(refused);
  // Only the beginning is compared, because the rest of the text may differ between systems.
  EXPECT_TRUE(refused.error().starts_with("Could not disable privileged webhooks: ")) << refused.error();
}

// The numbers after the key are the limit, the cost of this call and the time in seconds. The time
// is passed in, so the limiter can be tested without waiting.
TEST(RateLimiter, CountsTheLastSixtySecondsPerKey) {
  RateLimiter limiter;
  double t = 1000;
  // The stamps run from 1000 to 1000.59 and fill the limit of 60 exactly.
  for (int i = 0; i < 60; ++i) EXPECT_TRUE(rate_limit_allow(limiter, "Hub", 60, 1, t + i * 0.01));
  EXPECT_FALSE(rate_limit_allow(limiter, "hub", 60, 1, t + 1)) << "keys fold ASCII case";
  // At 1060 only the stamp from 1000 has aged out, which leaves 59 and room for one. It also shows
  // that the refused call at 1001 left no stamp, or there would be 60 again.
  EXPECT_TRUE(rate_limit_allow(limiter, "HUB", 60, 1, t + 60)) << "a stamp exactly 60 s old no longer counts";
  // The key has no history, so the refusal comes from the cost of 6 against a limit of 5.
  EXPECT_FALSE(rate_limit_allow(limiter, "new", 5, 6, t + 61)) << "a cost over the limit is always refused";
  EXPECT_TRUE(rate_limit_allow(limiter, "ÄX", 1, 1, t + 61));
  EXPECT_TRUE(rate_limit_allow(limiter, "äX", 1, 1, t + 61)) << "non-ASCII case is not folded";

  RateLimiter full;
  // The limiter holds at most 256 keys, and this loop fills it.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(rate_limit_allow(full, fmt::format("k{}", i), 10, 1, t));
  // A new key is refused while the table is full, although it has no calls behind it. A key
  // already held, such as "k3" below, goes on as usual.
  EXPECT_FALSE(rate_limit_allow(full, "one-more", 10, 1, t + 1));
  EXPECT_TRUE(rate_limit_allow(full, "k3", 10, 1, t + 1));
  // By now the stamps from 1000 are 60.5 seconds old and their keys can go. "k3" was used again at
  // 1001, so its stamp still counts.
  EXPECT_TRUE(rate_limit_allow(full, "one-more", 10, 1, t + 60.5)) << "idle keys are forgotten";
}

}  // namespace
