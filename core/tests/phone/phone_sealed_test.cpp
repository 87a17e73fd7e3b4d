#include "phone_fixture.h"

#include <fmt/format.h>

#include "phone/phone_crypto.h"
#include "system/hkdf.h"
#include "phone/phone_text.h"
#include "support/app_log.h"
#include "support/files.h"
#include "system/posix.h"

namespace bm::phone::testing {
namespace {

using bm::testing::PhoneRequest;

// Everything a refused request must leave as it was.
struct Snapshot {
  std::size_t authenticated, unauthenticated, challenges;
  std::string account_file;
  bool operator==(const Snapshot&) const = default;
};

class PhoneSealedTest : public PhoneHostTest {
 protected:
  Snapshot snapshot() {
    auto guard = lock_phone_state(*host);
    auto file = system::posix::read_file(host->phone_folder / "account.json");
    return {host->authenticated_guard.order.size(), unauthenticated_kept(), host->challenges.size(),
            file ? *file : std::string()};
  }
  void expect_refused(const PhoneReply& reply, int status, const std::string& text) {
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.content_type, "application/json; charset=utf-8");
    EXPECT_EQ(reply.body, json_error_reply(0, text).body);
  }
};

TEST_F(PhoneSealedTest, ChallengeRoundTripIsSealedBothWays) {
  PhoneReply reply = send({"POST", "/challenge"});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "application/octet-stream");
  // The answer opens with the answer key only, never with the request key.
  EXPECT_FALSE(chacha_open(phone->request_key(), std::string_view(reply.body).substr(0, 12),
                           std::string_view(reply.body).substr(12)));
  auto answer = phone->open_answer(reply.body);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->type, "application/json; charset=utf-8");
  Json body = answer->json();
  EXPECT_EQ(body["nonce"].get<std::string>().size(), 32u);
  EXPECT_FALSE(body.contains("relay"));
  EXPECT_EQ(body.size(), 1u);
  // The same answer sealed twice differs: a fresh nonce each time.
  auto again = phone->seal({"POST", "challenge", {}, "", static_cast<double>(clock.load())});
  PhoneReply first = phone_dispatch(*host, again, false);
  EXPECT_NE(first.body.substr(0, 12), reply.body.substr(0, 12));
}

TEST_F(PhoneSealedTest, EveryFlippedByteIsRefusedUnopened) {
  std::string body = phone->seal({"POST", "/challenge", {}, "", static_cast<double>(clock.load()), "flip"});
  Snapshot before = snapshot();
  // Phone key, nonce, ciphertext and tag: each region's first and last byte.
  for (std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{43}, std::size_t{44},
                         body.size() - 17, body.size() - 16, body.size() - 1}) {
    std::string flipped = body;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
    bm::testing::LogSince log;
    expect_refused(phone_dispatch(*host, flipped, false), 400, "The request could not be opened.");
    EXPECT_TRUE(log.has(fmt::format("refused a sealed request ({} bytes): unreadable", body.size()))) << at;
  }
  expect_refused(phone_dispatch(*host, body.substr(0, 59), false), 400, "The request could not be opened.");
  EXPECT_EQ(snapshot(), before);
  // The untouched body still opens: the refusals recorded no nonce.
  EXPECT_EQ(phone_dispatch(*host, body, false).status, 200);
}

TEST_F(PhoneSealedTest, InnerRequestsThatAreNotRequests) {
  // A 60-byte body with a valid tag opens to nothing, which is not JSON.
  std::string phone_public = *x25519_public_key(std::string(32, '\x09'));
  std::string shared = *x25519_shared_secret(host->computer_key, phone_public);
  std::string computer_public = *x25519_public_key(host->computer_key);
  std::string prk = system::hkdf_extract(phone_public + computer_public, shared);
  std::string key = *system::hkdf_expand(prk, "brindlemor mobile v2 request", 32);
  std::string nonce(12, '\x01');
  auto seal = [&](std::string_view plain) { return phone_public + nonce + *chacha_seal(key, nonce, plain); };
  EXPECT_EQ(seal("").size(), 60u);
  EXPECT_FALSE(open_sealed_request(*host, seal("")));
  EXPECT_FALSE(open_sealed_request(*host, seal(R"({"method":"GET","body":"QQ"})")));
  auto padded = open_sealed_request(*host, seal(R"({"method":"GET","body":"QQ=="})"));
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->request.body, "A");
  auto array = open_sealed_request(*host, seal(R"([1,2])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->request.method, "");
  EXPECT_EQ(array->request.nonce, "");
  auto headers = open_sealed_request(
      *host, seal(R"({"path":"//me?x=1","headers":{"Authorization":"first","authorization":"later","X-N":5}})"));
  ASSERT_TRUE(headers);
  EXPECT_EQ(headers->request.operation, "me");
  EXPECT_EQ(headers->request.path, "//me?x=1");
  EXPECT_EQ(headers->request.headers, (PhoneHeaders{{"authorization", "later"}}));
}

TEST_F(PhoneSealedTest, ReplayAndClockWindow) {
  pair();
  auto me = [&](std::string nonce, double time) {
    return send({"GET", "/me", phone->auth_headers(), "", time, std::move(nonce)});
  };
  double now = static_cast<double>(clock.load());
  EXPECT_EQ(me("n-1", now).status, 200);
  clock += 200;
  Snapshot before = snapshot();
  expect_refused(me("n-1", now + 200), 409, "The request was already received.");
  // Outside the window either way, by 121 seconds.
  expect_refused(me("n-2", now + 200 + 121), 400,
                 "The request is too old; check the clocks of the phone and the computer.");
  expect_refused(me("n-3", now + 200 - 121), 400,
                 "The request is too old; check the clocks of the phone and the computer.");
  expect_refused(me(std::string(65, 'x'), now + 200), 409, "The request was already received.");
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(me(std::string(64, 'x'), now + 200 + 120).status, 200);
  clock += 50;  // 250 seconds after the first: it is forgotten
  EXPECT_EQ(me("n-1", now + 250).status, 200);
}

TEST_F(PhoneSealedTest, UnlinkedAndRevokedDevicesAreRefusedSealed) {
  pair();
  std::string token = phone->token;
  auto me = [&] { return exchange({"GET", "/me", phone->auth_headers()}); };
  auto ok = me();
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.json()["mac"], "Test Mac");
  EXPECT_EQ(ok.json()["account"]["email"], "user@example.test");

  // Never linked: a token no device holds.
  phone->token = token.substr(0, 42) + (token.back() == 'A' ? "B" : "A");
  Snapshot before = snapshot();
  bm::testing::LogSince log;
  auto stranger = me();
  EXPECT_EQ(stranger.status, 401);
  EXPECT_EQ(stranger.json()["error"], "Sign in again.");
  EXPECT_TRUE(log.has("refused a request: no valid device token"));
  // Only its nonce is kept, and against the unauthenticated class; the account is as it was.
  ++before.unauthenticated;
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(exchange({"POST", "/tutorials", phone->auth_headers(), R"({"dismissed":["intro"]})"}).status, 401);
  {
    auto guard = lock_phone_state(*host);
    EXPECT_TRUE(host->account.devices.at(0).tutorials.empty()) << "a stranger's request wrote to a device";
  }

  // Revoked from the screen: the device is gone; the account file says so and stays so.
  phone->token = token;
  std::string id = host->account.devices.at(0).id;
  disconnect_device(*host, id);
  std::string file = *system::posix::read_file(host->phone_folder / "account.json");
  auto revoked = me();
  EXPECT_EQ(revoked.status, 401);
  EXPECT_EQ(revoked.json()["error"], "Sign in again.");
  EXPECT_EQ(*system::posix::read_file(host->phone_folder / "account.json"), file);
  {
    auto guard = lock_phone_state(*host);
    EXPECT_EQ(host->account.devices.size(), 0u);
    // Its requests now count as unauthenticated.
    EXPECT_EQ(host->authenticated_guard.order.size(), 1u);
  }
}

TEST_F(PhoneSealedTest, DeviceOfAnUnlinkedAccountIsUnauthenticated) {
  pair();
  {
    auto guard = lock_phone_state(*host);
    host->account.identities.clear();  // the account went, its device record stayed
  }
  bm::testing::LogSince log;
  auto answer = exchange({"GET", "/me", phone->auth_headers()});
  EXPECT_EQ(answer.status, 401);
  EXPECT_FALSE(log.has("no valid device token"));
  auto guard = lock_phone_state(*host);
  EXPECT_EQ(host->authenticated_guard.order.size(), 0u);
}

TEST_F(PhoneSealedTest, SignInBurstIsRateLimited) {
  int allowed = 0, limited = 0;
  for (int i = 0; i < 40; ++i) {
    PhoneReply reply = send({"POST", "/sign-in", {}, "{}"});
    if (reply.status == 429) {
      ++limited;
      EXPECT_EQ(reply.body, json_error_reply(429, "Too many sign-in requests. Try again in a minute.").body);
    } else {
      ++allowed;
      EXPECT_EQ(phone->open_answer(reply.body)->json()["error"], "The sign-in could not be read.");
    }
  }
  EXPECT_EQ(allowed, 30);
  EXPECT_EQ(limited, 10);
  EXPECT_EQ(unauthenticated_kept(), 30u);
  // The other sign-in step keeps its own count, and device operations none at all.
  EXPECT_EQ(exchange({"POST", "/challenge"}).status, 200);
  EXPECT_EQ(exchange({"GET", "/me"}).status, 401);
}

TEST_F(PhoneSealedTest, FullReplayGuardRefusesOnlyItsOwnClassAndSender) {
  pair();
  const std::string flooder = "192.0.2.7";
  {
    auto guard = lock_phone_state(*host);
    ReplayGuard* flooded = unauthenticated_guard_of(*host, flooder, clock.load());
    ASSERT_NE(flooded, nullptr);
    for (int i = 0; flooded->order.size() < flooded->capacity; ++i)
      ASSERT_EQ(check_replay(*flooded, "filler-" + std::to_string(i), clock.load()), ReplayCheck::accepted);
    ASSERT_EQ(flooded->order.size(), 2000u);
  }
  bm::testing::LogSince log;
  bm::testing::PhoneRequest unsigned_me{"GET", "/me"};
  unsigned_me.time = static_cast<double>(clock.load());
  expect_refused(phone_dispatch(*host, phone->seal(unsigned_me), false, flooder), 429,
                 "Too many requests. Try again shortly.");
  EXPECT_TRUE(log.has("refused a sealed unauthenticated request: 2000 recent requests are already kept against replay"));
  // Another sender still pairs, and the paired phone is not slowed at all.
  EXPECT_EQ(phone->open_answer(phone_dispatch(*host, phone->seal(unsigned_me), false, "192.0.2.8").body)->status, 401);
  EXPECT_EQ(exchange({"POST", "/challenge"}).status, 200);
  EXPECT_EQ(exchange({"GET", "/me", phone->auth_headers()}).status, 200);
}

TEST_F(PhoneSealedTest, OneSendersSignInFloodLeavesOthersFreeToPair) {
  bm::testing::PhoneRequest sign_in{"POST", "/sign-in", {}, "{}"};
  for (int i = 0; i < 31; ++i) {
    sign_in.time = static_cast<double>(clock.load());
    phone_dispatch(*host, phone->seal(sign_in), false, "192.0.2.7");
  }
  sign_in.time = static_cast<double>(clock.load());
  EXPECT_EQ(phone_dispatch(*host, phone->seal(sign_in), false, "192.0.2.7").status, 429);
  // The phone on another address, and the one through the relay, still sign in.
  pair();
  EXPECT_EQ(host->account.devices.size(), 1u);
  sign_in.time = static_cast<double>(clock.load());
  PhoneReply through_relay = phone_dispatch(*host, phone->seal(sign_in), true, "relay");
  EXPECT_EQ(through_relay.status, 200);
}

TEST_F(PhoneSealedTest, ASignedRequestIsRefusedOnceMoreAfterARestart) {
  pair();
  bm::testing::PhoneRequest me{"GET", "/me", phone->auth_headers(), "", static_cast<double>(clock.load()), "captured-1"};
  std::string captured = phone->seal(me);
  EXPECT_EQ(phone_dispatch(*host, captured, false).status, 200);
  struct stat kept{};
  ASSERT_EQ(::stat((host->phone_folder / "replay.json").c_str(), &kept), 0);
  EXPECT_EQ(kept.st_mode & 0777, 0600u);

  // The computer restarts within the window; the captured bytes are sent again.
  auto reopened = open_phone_host_state(host->phone_folder, "Test Mac", std::nullopt, 7386);
  ASSERT_TRUE(reopened) << reopened.error();
  host = *reopened;
  host->clock = [this] { return clock.load(); };
  clock += 30;
  expect_refused(phone_dispatch(*host, captured, false), 409, "The request was already received.");
  // A new request of the same phone goes through, and the window still ends.
  EXPECT_EQ(exchange({"GET", "/me", phone->auth_headers()}).status, 200);
  clock += 240;
  me.time = static_cast<double>(clock.load());
  EXPECT_EQ(phone_dispatch(*host, phone->seal(me), false).status, 200);

  // A spoilt file is no reason to stop: the clock check alone still holds.
  bm::testing::write_file(host->phone_folder / "replay.json", "{not json");
  EXPECT_TRUE(open_phone_host_state(host->phone_folder, "Test Mac", std::nullopt, 7386));
}

TEST_F(PhoneSealedTest, DispatchTable) {
  pair();
  auto headers = phone->auth_headers();
  // GET sign-in is not sign-in: it needs a device like any other name.
  EXPECT_EQ(exchange({"GET", "/sign-in"}).status, 401);
  EXPECT_EQ(exchange({"GET", "/sign-in", headers}).status, 404);
  EXPECT_EQ(exchange({"PUT", "/anything", headers}).status, 404);
  EXPECT_EQ(exchange({"GET", "/me?verbose=1", headers}).json()["device"]["name"], "Test phone");
  EXPECT_EQ(exchange({"POST", "/me", headers}).status, 404);
  EXPECT_EQ(exchange({"GET", "/me", {{"authorization", "bearer " + phone->token}}}).status, 401);
  EXPECT_EQ(exchange({"GET", "/me", {{"authorization", "Bearer"}}}).status, 401);
  EXPECT_EQ(exchange({"GET", "/me", {{"authorization", "Bearer   " + phone->token + "  "}}}).status, 200);
}

}  // namespace
}  // namespace bm::phone::testing
