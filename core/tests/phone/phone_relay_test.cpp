#include <fmt/format.h>
#include <openssl/evp.h>
#include <optional>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "phone/phone_gate.h"
#include "phone/phone_hooks.h"
#include "phone/phone_push.h"
#include "phone/phone_relay.h"
#include "phone/phone_start.h"
#include "phone/phone_threads.h"
#include "phone_fixture.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/local_http_server.h"
#include "support/relay_stand_in.h"
#include "system/base64.h"
#include "system/hash.h"
#include "system/text.h"

namespace bm::phone::testing {
namespace {

using namespace std::chrono_literals;
using bm::testing::LogSince;
using bm::testing::RelayStandIn;
using bm::testing::ScopedEnv;

// Asks every 20 ms until the condition holds or the limit passes, then once more, so a change
// during the last sleep still counts. The condition may run many times and should not change what
// it checks.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit = 8s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// Opens a push the way the phone does: nonce, ciphertext and tag under its own key.
std::optional<Json> open_push(const std::string& sealed_text, const std::string& key) {
  auto sealed = system::base64_decode(sealed_text);
  // 28 is the 12-byte nonce plus the 16-byte tag, the least a sealed push can hold. For 47 bytes
  // the nonce is 0 to 11, the ciphertext 12 to 30 and the tag 31 to 46.
  if (!sealed || sealed->size() < 28) return std::nullopt;
  std::string nonce = sealed->substr(0, 12);
  std::string tag = sealed->substr(sealed->size() - 16);
  std::string cipher = sealed->substr(12, sealed->size() - 28);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string plain(cipher.size(), '\0');
  int out = 0;
  // The order matters to OpenSSL: the cipher is chosen first, then the nonce length, then key and
  // nonce. The tag must be set before the final call, which compares it and fails if key, nonce or
  // ciphertext do not match.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &out,
                              reinterpret_cast<const unsigned char*>(cipher.data()),
                              static_cast<int>(cipher.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + out, &out) == 1;
  // The chain above stops at its first failure, so the context is freed here for both outcomes
  // before any return.
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  auto parsed = parse_json(plain);
  return parsed ? std::optional<Json>(*parsed) : std::nullopt;
}

TEST(RelayPoll, ReadsRequestsAndDropsTheMalformed) {
  LogSince log;
  // One byte over the body limit of 196608, which is 192 * 1024. The entry using big.substr(1)
  // lands exactly on the limit and is kept.
  std::string big(196609, 'x');
  Json answer = {{"requests",
                  Json::array({
                      {{"id", "a/b"}, {"path", "/mobile/v2/hello"}},
                      {{"id", "ok-1_A"}},
                      {{"id", "r2"},
                       {"method", "post"},
                       {"path", "/mobile/v2/sealed?debug=1"},
                       {"headers", {{"X-Phone", "one"}, {"Count", 5}}},
                       {"body", system::base64_encode("sealed bytes")}},
                      {{"id", 7}},
                      "not an object",
                      {{"id", std::string(129, 'a')}},
                      {{"id", ""}},
                      {{"id", "bad-body"}, {"body", "%%%"}},
                      {{"id", "too-big"}, {"body", system::base64_encode(big)}},
                      {{"id", "just-right"}, {"body", system::base64_encode(big.substr(1))}},
                  })}};
  auto requests = read_relay_poll(answer.dump());
  // Ten entries go in and four come out, in their old order: ok-1_A, r2, bad-body and just-right.
  // One bad entry does not cost the others their place.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].id, "ok-1_A");
  // A request that names no method or path is read as GET of the root.
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/");
  EXPECT_EQ(requests[1].method, "POST");
  // The query is cut from the path, the method is put in upper case and header names in lower
  // case. The Count header is gone because its value is a number, not a string.
  EXPECT_EQ(requests[1].path, "/mobile/v2/sealed");
  EXPECT_EQ(requests[1].headers, (PhoneHeaders{{"x-phone", "one"}}));
  EXPECT_EQ(requests[1].body, "sealed bytes");
  EXPECT_EQ(requests[2].id, "bad-body");
  // A body that is not base64 leaves the request in place with an empty body, whereas a body over
  // the limit drops the whole request.
  EXPECT_EQ(requests[2].body, "");
  EXPECT_EQ(requests[3].body.size(), 196608u);
  // The logged id loses characters outside the allowed set, so "a/b" shows as "ab", and is cut to
  // 40 characters. What a relay sends therefore cannot shape or flood the log line.
  EXPECT_TRUE(log.has("refused a relay request with an unsafe id (ab…)"));
  EXPECT_TRUE(log.has(fmt::format("refused a relay request with an unsafe id ({}…)", std::string(40, 'a'))));

  for (const char* nothing : {"", "[]", R"({"requests": {}})", R"({"requests": []})", "not json"})
    EXPECT_TRUE(read_relay_poll(nothing).empty()) << nothing;
}

TEST(RelayPoll, AddressesAndBackoff) {
  // Trailing slashes of the base are dropped before the path is joined, so "relay//" and "/v1"
  // meet in a single slash.
  EXPECT_EQ(relay_endpoint("https://relay.test/relay//", "/v1/host/next"), "https://relay.test/relay/v1/host/next");
  EXPECT_EQ(relay_endpoint("https://relay.test", "/v1/host/push"), "https://relay.test/v1/host/push");
  std::vector<unsigned> waits;
  for (unsigned failures = 1; failures <= 8; ++failures) waits.push_back(relay_backoff_seconds(failures));
  // The wait doubles from 2 seconds; the sixth would be 64 and is held at 60. The huge count below
  // shows that the doubling does not overflow on the way to that cap.
  EXPECT_EQ(waits, (std::vector<unsigned>{2, 4, 8, 16, 32, 60, 60, 60}));
  EXPECT_EQ(relay_backoff_seconds(UINT32_MAX), 60u);
}

TEST_F(PhoneHostTest, RelayFailuresAreLoggedOncePerRun) {
  host->stop = true;  // the waits return at once
  {
    // The guard ends with this block, so the lock is free again before relay_failure_wait changes
    // the same online state.
    auto guard = lock_phone_state(*host);
    host->relay_online = true;
  }
  // No failures and connected, the state of a link that has just worked. The first failure from
  // here is logged and the following ones are merely counted.
  RelayLinkState state{0, true};
  LogSince log;
  relay_failure_wait(*host, state, "status 502");
  relay_failure_wait(*host, state, "status 503");
  relay_failure_wait(*host, state, "status 504");
  EXPECT_EQ(state.failures, 3u);
  EXPECT_FALSE(state.connected);
  EXPECT_FALSE(phone_link_status(*host).relayOnline);
  EXPECT_TRUE(log.has("the relay is out of reach (status 502); trying again in 2s"));
  EXPECT_FALSE(log.has("status 503"));
  EXPECT_FALSE(log.has("status 504"));
  // A success in between (the loop resets the count and marks the link up) logs the next failure again.
  state = {0, true};
  relay_failure_wait(*host, state, "no http response");
  EXPECT_TRUE(log.has("the relay is out of reach (no http response); trying again in 2s"));
}

// A phone host whose relay is the stand-in, trusted through the stand-in's own CA.
class RelayLinkTest : public PhoneHostTest {
 protected:
  // The base fixture must run first, since open_with_relay begins by stopping the link of the host
  // it made. Hooks are cleared so that a handler or summary from an earlier test does not answer
  // in this one.
  void SetUp() override {
    PhoneHostTest::SetUp();
    reset_phone_hooks_for_testing();
    open_with_relay(relay.base());
  }
  void TearDown() override {
    stop_relay_link(*host);
    reset_phone_hooks_for_testing();
  }

  // Opens the same phone folder again with the given relay base and puts the new state in place of
  // the old. The old link is stopped first, since it would hold the relay lock that the new one
  // needs.
  void open_with_relay(const std::string& base) {
    stop_relay_link(*host);
    auto opened = open_phone_host_state(dir.path() / "mobile", "Test Mac", base, 7386);
    ASSERT_TRUE(opened) << opened.error();
    host = *opened;
    // The new state needs the fixture's clock again, because the phone stamps its sealed requests
    // with that clock. The phone is then pointed at the public key of the state just opened.
    host->clock = [this] { return clock.load(); };
    use_phone(computer_public_key_text(*host));
  }

  // Reads the secret under the phone lock, as the link's thread may be running. Without a relay
  // the result is an empty string.
  std::string secret() {
    auto guard = lock_phone_state(*host);
    return host->relay_secret.value_or("");
  }

  // Gives the first device a push registration with a fresh key; the key's bytes.
  std::string register_device(std::size_t index, const std::string& platform) {
    std::string key(32, '\0');
    // The index shifts the bytes, so devices get different keys: device 0 starts 0, 7, 14 and
    // device 1 starts 1, 8, 15. A push sealed with the wrong device's key would therefore not
    // open.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(i * 7 + index);
    Json registration = {{"platform", platform}, {"token", platform == "fcm" ? std::string(40, 'f') : std::string(64, 'a')}};
    if (platform == "apns") registration["environment"] = "sandbox";
    registration["key"] = system::base64_encode(key);
    auto guard = lock_phone_state(*host);
    // The registration goes straight into the account and onto disk, past the /push route, so it
    // does not wake the push sender. The device must already exist, or at() throws.
    host->account.devices.at(index).push = registration;
    write_phone_account(host->phone_folder, host->account);
    return key;
  }

  // Adds an unpaired device in memory alone; it reaches the disk with the next write of the
  // account, such as the one in register_device.
  void add_device(const std::string& id) {
    auto guard = lock_phone_state(*host);
    Device device;
    device.id = id;
    device.name = id;
    device.identity = "apple:user-1";
    device.tokenHash = std::string(64, '0');
    host->account.devices.push_back(device);
  }

  RelayStandIn relay;
  ScopedEnv trust{"SSL_CERT_FILE", relay.ca_file().c_str()};
};

TEST_F(RelayLinkTest, APhoneRequestLeftAtTheRelayIsAnsweredThroughTheGate) {
  pair();
  LogSince log;
  ASSERT_TRUE(start_relay_link(host));
  ASSERT_TRUE(eventually([&] { return log.has("phones can reach this computer through the relay"); }));
  EXPECT_TRUE(log.has("reaching phones through the relay " + relay.base()));
  EXPECT_TRUE(phone_link_status(*host).relayOnline);

  // The request the phone means, GET /me, is sealed whole, together with its headers and time. The
  // relay sees just a POST to the sealed route with opaque bytes.
  std::string sealed = phone->seal({"GET", "/me", phone->auth_headers(), "", static_cast<double>(clock.load())});
  relay.leave({{"id", "a/b"}, {"path", "/mobile/v2/hello"}});
  relay.leave({{"id", "req-1"},
               {"method", "post"},
               {"path", "/mobile/v2/sealed"},
               {"headers", {{"Content-Type", "application/octet-stream"}}},
               {"body", system::base64_encode(sealed)}});
  relay.leave({{"id", "hello-2"}, {"path", "/mobile/v2/hello"}});
  // Three requests were left but two replies are awaited: the one with the slash in its id is
  // dropped and gets no reply.
  ASSERT_TRUE(relay.wait_for("/relay/v1/host/reply/", 2, 8s));

  auto replies = relay.calls_to("/relay/v1/host/reply/");
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].path, "/relay/v1/host/reply/req-1");
  EXPECT_EQ(replies[0].method, "POST");
  EXPECT_EQ(replies[0].headers["authorization"], "Bearer " + secret());
  // The relay needs the outer status in a header, since the reply is itself a POST with its own
  // status. The inner status lies in the sealed body and is checked separately below.
  EXPECT_EQ(replies[0].headers["x-relay-status"], "200");
  EXPECT_EQ(replies[0].headers["content-type"], "application/octet-stream");
  auto opened = phone->open_answer(replies[0].body);
  ASSERT_TRUE(opened) << replies[0].body;
  EXPECT_EQ(opened->status, 200);
  EXPECT_EQ(opened->json()["account"]["email"], "user@example.test");

  // Hello through the relay needs no local Host header; it names the relay address.
  EXPECT_EQ(replies[1].path, "/relay/v1/host/reply/hello-2");
  auto hello = parse_json(replies[1].body);
  ASSERT_TRUE(hello);
  // The expected address is built from the secret's hash, so the relay id in hello must match the
  // id a phone can be routed by.
  EXPECT_EQ((*hello)["relay"], relay_endpoint(relay.base(), "/v1/to/") + system::sha256_hex(secret()).substr(0, 32));
  EXPECT_TRUE(log.has("refused a relay request with an unsafe id (ab…)"));

  // Only polls before the first success carry x-relay-start.
  auto polls = relay.calls_to("/relay/v1/host/next");
  // Two polls are the least that can show the change: the first carries the start mark and the
  // last must not.
  ASSERT_GE(polls.size(), 2u);
  EXPECT_EQ(polls[0].method, "GET");
  EXPECT_EQ(polls[0].headers["x-relay-start"], "1");
  EXPECT_EQ(polls[0].headers["authorization"], "Bearer " + secret());
  EXPECT_EQ(polls.back().headers.count("x-relay-start"), 0u);
}

// Size of the calling thread's stack, or 0 if the attributes cannot be read. pthread_getattr_np
// fills an attributes object that has to be destroyed again.
std::size_t own_stack_size() {
  pthread_attr_t attributes;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
  }
  return size;
}

// The relay runs the same handlers as a direct request (sending mail among them), so
// its thread must have the stack a direct request's thread has.
TEST_F(RelayLinkTest, RelayRequestsRunOnAStackLikeADirectRequest) {
  pair();
  // Atomic because the handler writes it on the thread that serves the relay while the test's
  // thread reads it.
  std::atomic<std::size_t> seen{0};
  ASSERT_TRUE(set_phone_tool_handler([&](const PhoneDataRequest& request) -> std::optional<PhoneReply> {
    // The phone asks for /probe and the handler sees the target without its slash. Returning
    // nothing for other targets leaves them unclaimed.
    if (request.target != "probe") return std::nullopt;
    seen = own_stack_size();
    return json_reply(200, Json{{"ok", true}});
  }));
  std::size_t direct = 0;
  // A plain std::thread gets the default stack size, which stands here for the thread of a direct
  // request.
  std::thread([&] { direct = own_stack_size(); }).join();
  ASSERT_TRUE(start_relay_link(host));
  std::string sealed = phone->seal({"GET", "/probe", phone->auth_headers(), "", static_cast<double>(clock.load())});
  relay.leave({{"id", "probe"}, {"method", "POST"}, {"path", "/mobile/v2/sealed"}, {"body", system::base64_encode(sealed)}});
  ASSERT_TRUE(relay.wait_for("/relay/v1/host/reply/probe", 1, 8s));
  EXPECT_EQ(phone->open_answer(relay.calls_to("/relay/v1/host/reply/probe")[0].body)->status, 200);
  // The lower bound keeps the comparison below from passing on two zeros, which is what a failed
  // reading would give.
  EXPECT_GT(direct, 96u * 1024);
  EXPECT_EQ(seen.load(), direct);
}

TEST_F(RelayLinkTest, TheLinkComesBackAfterTheRelayRestarts) {
  LogSince log;
  ASSERT_TRUE(start_relay_link(host));
  ASSERT_TRUE(eventually([&] { return log.has("phones can reach this computer through the relay"); }));

  relay.stop();
  ASSERT_TRUE(eventually([&] { return log.has("the relay is out of reach ("); }));
  EXPECT_FALSE(phone_link_status(*host).relayOnline);
  EXPECT_TRUE(log.has("trying again in 2s"));
  std::size_t polls_before = relay.calls_to("/relay/v1/host/next").size();

  relay.start();
  // The failed tries are followed by waits of 2, 4 and 8 seconds, so a retry comes at about 2, 6
  // and 14 seconds. The longer limit leaves room for the third of them.
  ASSERT_TRUE(eventually([&] { return log.count("phones can reach this computer through the relay") == 2; }, 15s));
  EXPECT_TRUE(phone_link_status(*host).relayOnline);
  auto polls = relay.calls_to("/relay/v1/host/next");
  ASSERT_GT(polls.size(), polls_before);
  // The failure cleared the connected mark, so the link introduces itself to the relay again as it
  // did at its first start.
  EXPECT_EQ(polls[polls_before].headers["x-relay-start"], "1");

  relay.leave({{"id", "after-restart"}, {"path", "/mobile/v2/hello"}});
  ASSERT_TRUE(relay.wait_for("/relay/v1/host/reply/after-restart", 1, 8s));
  EXPECT_EQ(relay.calls_to("/relay/v1/host/reply/after-restart")[0].headers["x-relay-status"], "200");
}

TEST_F(RelayLinkTest, OneCopyHoldsTheRelayLock) {
  ASSERT_TRUE(start_relay_link(host));
  EXPECT_FALSE(start_relay_link(host));  // already held here: no second link
  // A second state over the same folder plays the part of another running copy: the lock belongs
  // to the folder, not to the host object.
  auto other = open_phone_host_state(dir.path() / "mobile", "Test Mac", relay.base(), 7386);
  ASSERT_TRUE(other);
  LogSince log;
  EXPECT_FALSE(start_relay_link(*other));
  EXPECT_TRUE(log.has("another copy is already reaching phones through the relay; this one leaves it that copy"));
  EXPECT_FALSE((*other)->relay_running);
  // Stopping the link gives the lock back, and the copy that was refused can then take over
  // without being opened again.
  stop_relay_link(*host);
  EXPECT_TRUE(start_relay_link(*other));
  stop_relay_link(**other);
}

TEST_F(RelayLinkTest, TheListenerStartsTheRelayWhenPhonesAreAskedFor) {
  // Port 0 lets the system choose a free one, so the port to call is the one start_phone_host
  // returns.
  ScopedEnv listen("BRINDLEMOR_PHONE_LISTEN", "127.0.0.1:0");
  auto port = start_phone_host(host, false);
  ASSERT_TRUE(port) << port.error();
  EXPECT_FALSE(host->relay_running);
  LogSince log;
  // A second start on the same host is accepted and adds the relay link that the first one left
  // out.
  ASSERT_TRUE(start_phone_host(host, true));
  EXPECT_TRUE(host->relay_running);
  ASSERT_TRUE(eventually([&] { return log.has("phones can reach this computer through the relay"); }));

  // A phone registers later: a sealed POST over the network wakes the push sender, a GET does not.
  pair();
  register_device(0, "fcm");
  EXPECT_FALSE(host->push_running);
  auto [hello, _] = bm::testing::PhoneStandIn::split_reply(bm::testing::PhoneStandIn::http(*port, "GET", "/mobile/v2/hello", ""));
  EXPECT_EQ(hello, 200);
  EXPECT_FALSE(host->push_running);
  // The sealed request is itself a GET, so what wakes the sender is the outer POST to the sealed
  // route and not the inner method.
  std::string sealed = phone->seal({"GET", "/me", phone->auth_headers(), "", static_cast<double>(clock.load())});
  auto [status, body] = bm::testing::PhoneStandIn::split_reply(
      bm::testing::PhoneStandIn::http(*port, "POST", "/mobile/v2/sealed", sealed));
  EXPECT_EQ(status, 200) << body;
  EXPECT_TRUE(host->push_running);
  EXPECT_TRUE(eventually([&] { return log.has("push watcher started"); }));
}

TEST(RelayAddress, NothingButHttpsIsEverCalled) {
  // A working plain server shows that the refusal comes before any connection: had a call gone
  // out, it would have been answered and recorded.
  bm::testing::LocalHttpServer plain([](const bm::testing::HttpSeen&) { return bm::testing::http_answer(200, "{}"); });
  std::string base = plain.base_url() + "/relay";
  auto answer = relay_request(base + "/v1/host/next", "GET", {}, std::nullopt, 2);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "insecure relay url is not allowed");

  bm::testing::TempDir dir{"bm-relay-plain"};
  auto opened = open_phone_host_state(dir.path() / "mobile", "Test Mac", std::nullopt, 7386);
  ASSERT_TRUE(opened);
  auto host = *opened;
  // With stop set, the wait after a failed turn returns at once instead of lasting 2 seconds.
  host->stop = true;
  {
    auto guard = lock_phone_state(*host);
    host->relay_base = base;  // as if a plain address had got in
    host->relay_secret = std::string(64, 'a');
    Device device;
    device.id = "dev-1";
    device.push = Json{{"platform", "fcm"}, {"token", std::string(40, 'f')}, {"key", system::base64_encode(std::string(32, 'k'))}};
    host->account.devices.push_back(device);
  }
  LogSince log;
  RelayLinkState state;
  // The address is checked again at the moment of the call, so a plain base already in the state
  // fails like a relay out of reach, for polls and for pushes.
  EXPECT_FALSE(relay_turn(*host, state));
  EXPECT_TRUE(log.has("the relay is out of reach (insecure relay url is not allowed)"));
  send_phone_push(*host, base, Json{{"kind", "calendar"}});
  EXPECT_TRUE(log.has("device dev-1: the relay is out of reach for a push (insecure relay url is not allowed)"));
  EXPECT_TRUE(plain.requests().empty());

  // The setting itself never lets a plain address in.
  ScopedEnv relay("BRINDLEMOR_RELAY", base.c_str());
  EXPECT_EQ(relay_base_address(), std::nullopt);
  EXPECT_TRUE(log.has("ignored disallowed BRINDLEMOR_RELAY URL: " + base));
}

TEST(RelayAddress, TheSettingPicksTheRelay) {
  struct Case {
    const char* value;
    std::optional<std::string> base;
  };
  for (const Case& c : {Case{"OFF", std::nullopt}, Case{"no", std::nullopt}, Case{"0", std::nullopt},
                        Case{" https://relay.test/relay/ ", "https://relay.test/relay/"},
                        Case{"HTTPS://relay.test", std::nullopt}, Case{"ftp://relay.test", std::nullopt}}) {
    ScopedEnv relay("BRINDLEMOR_RELAY", c.value);
    EXPECT_EQ(relay_base_address(), c.base) << c.value;
  }
  // A blank value is not an off switch: it counts as unset and gives the built-in https address.
  for (const char* unset : {"   ", ""}) {
    ScopedEnv relay("BRINDLEMOR_RELAY", unset);
    auto base = relay_base_address();
    ASSERT_TRUE(base);
    EXPECT_TRUE(base->starts_with("https://") && base->ends_with("/relay")) << *base;
  }
}

TEST_F(RelayLinkTest, ACalendarReminderReachesEveryRegisteredPhoneSealed) {
  pair();
  add_device("dev-apns");
  add_device("dev-bad-key");
  add_device("dev-none");
  std::string fcm_key = register_device(0, "fcm");
  std::string apns_key = register_device(1, "apns");
  {
    auto guard = lock_phone_state(*host);
    // The key decodes to 16 bytes instead of 32, so this device is skipped with a log line while
    // the others still get their push.
    host->account.devices[2].push = Json{{"platform", "fcm"}, {"token", "t"},
                                         {"key", system::base64_encode(std::string(16, 'x'))}};
  }
  ASSERT_TRUE(set_attention_summary([](const std::filesystem::path&) { return Json{{"count", 3}, {"items", 9}}; }));
  LogSince log;
  std::string long_title(300, 'T');
  push_calendar_reminder(*host, long_title, "Today 10:00", "Dentist");

  auto pushes = relay.calls_to("/relay/v1/host/push");
  // Four devices, two pushes: the third has an unusable key and the fourth has no registration.
  ASSERT_EQ(pushes.size(), 2u) << log.text();
  std::string device_id = host->account.devices[0].id;
  EXPECT_TRUE(log.has(fmt::format("device {}: push sent over fcm, ", device_id)));
  EXPECT_TRUE(log.has("device dev-bad-key: its notification key is unusable; nothing sent"));
  // The title is cut from 300 to 200 characters before the ellipsis is added. The badge takes the
  // summary's count, and its other members are left out.
  Json expected = {{"kind", "calendar"},
                   {"title", std::string(200, 'T') + "…"},
                   {"subtitle", "Today 10:00"},
                   {"body", "Dentist"},
                   {"badge", 3}};
  // Pushes arrive in the order of the devices, so the first opens with the fcm key and the second
  // with the apns key.
  for (std::size_t i = 0; i < pushes.size(); ++i) {
    const auto& push = pushes[i];
    EXPECT_EQ(push.method, "POST");
    EXPECT_EQ(push.headers.at("authorization"), "Bearer " + secret());
    EXPECT_EQ(push.headers.at("content-type"), "application/json");
    auto body = parse_json(push.body);
    ASSERT_TRUE(body) << push.body;
    std::vector<std::string> keys;
    // The outer members are what the relay can read: where to deliver, plus the sealed bytes. The
    // title and text must not appear among them.
    for (auto it = body->begin(); it != body->end(); ++it) keys.push_back(it.key());
    auto opened = open_push((*body)["sealed"], i == 0 ? fcm_key : apns_key);
    ASSERT_TRUE(opened) << "the push did not open with the phone's key";
    EXPECT_EQ(opened->dump(), expected.dump());
    if (i == 0) {
      EXPECT_EQ(keys, (std::vector<std::string>{"platform", "token", "sealed"}));
      EXPECT_EQ((*body)["platform"], "fcm");
    } else {
      EXPECT_EQ(keys, (std::vector<std::string>{"platform", "token", "sealed", "environment"}));
      EXPECT_EQ((*body)["environment"], "sandbox");
      EXPECT_EQ((*body)["token"], std::string(64, 'a'));
    }
  }
}

TEST_F(RelayLinkTest, APhoneRegistersOverTheNetworkAndItsReminderOpensWithItsOwnKey) {
  ScopedEnv listen("BRINDLEMOR_PHONE_LISTEN", "127.0.0.1:0");
  auto port = start_phone_host(host, true);
  ASSERT_TRUE(port) << port.error();
  // The link holds the relay lock that the push sender depends on, so it has to run before the
  // registration can start the sender.
  ASSERT_TRUE(eventually([&] { return host->relay_running.load(); }));
  pair();
  const std::string device = host->account.devices.at(0).id;
  LogSince log;
  Json registration = phone->push_registration("apns");
  auto answer = phone->call(*port, {"POST", "/push", phone->auth_headers(), registration.dump(),
                                    static_cast<double>(clock.load())});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200) << answer->body;
  EXPECT_EQ(answer->body, R"({"ok":true})");
  EXPECT_TRUE(log.has(fmt::format("device {} takes push notifications over apns", device))) << log.text();
  // Read back from disk and not from the host's memory, so this shows that the registration would
  // outlast a restart.
  auto saved = read_phone_account(host->phone_folder);
  ASSERT_TRUE(saved.devices.at(0).push);
  EXPECT_EQ(saved.devices[0].push->dump(), registration.dump()) << "platform, token, environment and key, in order";
  EXPECT_TRUE(eventually([&] { return log.has("push watcher started"); })) << "the registration wakes the sender";

  push_calendar_reminder(*host, "Standup", "Today 10:00", "Room 4");
  auto pushes = relay.calls_to("/relay/v1/host/push");
  ASSERT_EQ(pushes.size(), 1u) << log.text();
  auto body = parse_json(pushes[0].body);
  ASSERT_TRUE(body);
  auto opened = phone->open_push((*body)["sealed"].get<std::string>());
  ASSERT_TRUE(opened) << "the push did not open with the phone's own key";
  // The badge is null because SetUp cleared the hooks and this test sets no attention summary.
  EXPECT_EQ(opened->dump(), R"({"kind":"calendar","title":"Standup","subtitle":"Today 10:00","body":"Room 4","badge":null})");
}

TEST_F(RelayLinkTest, ARegistrationIsCheckedWholeBeforeItReplacesTheOldOne) {
  pair();
  const std::string device = host->account.devices.at(0).id;
  const std::string key = phone->push_registration("apns")["key"];
  // Both the body and the template it starts from are copies, so dropping or changing a member in
  // one case does not leak into the next.
  auto with = [&](Json body, const char* drop = nullptr) {
    if (drop) body.erase(drop);
    return body.dump();
  };
  Json apns = {{"platform", "apns"}, {"token", std::string(64, 'a')}, {"environment", "sandbox"}, {"key", key}};
  Json fcm = {{"platform", "fcm"}, {"token", "Ab-9:_" + std::string(26, 'z')}, {"key", key}};
  auto apns_with = [&](const char* member, Json value) {
    Json body = apns;
    body[member] = std::move(value);
    return body.dump();
  };
  auto fcm_with = [&](const char* member, Json value) {
    Json body = fcm;
    body[member] = std::move(value);
    return body.dump();
  };
  // 32 bytes encode to 44 characters with one "=" at the end; cutting it leaves 43, which the
  // route refuses.
  std::string unpadded = key.substr(0, key.find('='));
  // Bytes of 0xfb encode to "+/v7" over and over, so this key is sure to contain both characters
  // that the URL-safe alphabet replaces.
  std::string url_safe = system::base64_encode(std::string(32, '\xfb'));
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  // Some rows break two rules and so fix the order of the checks: the body with token "x" and
  // environment 5 is refused for its environment, not its token. A missing platform counts as
  // apns. The token lengths just outside the limits are 63 and 201 for Apple, 31 and 4097 for FCM.
  const std::pair<std::string, std::string> refused[] = {
      {"not json", "The registration could not be read."},
      {"[1]", "The registration names no token."},
      {with(apns, "token"), "The registration names no token."},
      {apns_with("token", 7), "The registration names no token."},
      {with(apns, "key"), "The notification key is not 32 bytes."},
      {apns_with("key", unpadded), "The notification key is not 32 bytes."},
      {apns_with("key", url_safe), "The notification key is not 32 bytes."},
      {apns_with("key", system::base64_encode(std::string(31, 'k'))), "The notification key is not 32 bytes."},
      {apns_with("key", system::base64_encode(std::string(33, 'k'))), "The notification key is not 32 bytes."},
      {Json({{"token", std::string(64, 'a')}, {"key", key}}).dump(), "The environment is not sandbox or production."},
      {apns_with("environment", "Sandbox"), "The environment is not sandbox or production."},
      {apns_with("token", std::string(63, 'a')), "An Apple device token is lower-case hex."},
      {apns_with("token", std::string(201, 'a')), "An Apple device token is lower-case hex."},
      {apns_with("token", std::string(63, 'a') + "A"), "An Apple device token is lower-case hex."},
      {Json({{"token", "x"}, {"environment", 5}, {"key", key}}).dump(), "The environment is not sandbox or production."},
      {fcm_with("token", std::string(31, 'f')), "The FCM token is not one."},
      {fcm_with("token", std::string(4097, 'f')), "The FCM token is not one."},
      {fcm_with("token", std::string(31, 'f') + "."), "The FCM token is not one."},
      {apns_with("platform", "APNS"), "The platform is not apns or fcm."},
      {fcm_with("platform", "webpush"), "The platform is not apns or fcm."},
  };
  LogSince log;
  for (const auto& [body, error] : refused) {
    auto answer = exchange({"POST", "/push", phone->auth_headers(), body});
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_EQ(answer.json().value("error", ""), error) << body;
    EXPECT_TRUE(log.has(fmt::format("device {} push registration refused: {}", device, error))) << body;
  }
  EXPECT_FALSE(read_phone_account(host->phone_folder).devices.at(0).push) << "no refusal stores anything";

  // Pairs of what is sent and what is stored. A missing platform is filled in as apns, unknown
  // members are dropped, and so is an environment sent with fcm.
  const std::pair<std::string, std::string> accepted[] = {
      {apns.dump(), apns.dump()},
      {apns_with("token", std::string(200, '0')), Json::parse(apns_with("token", std::string(200, '0'))).dump()},
      {fcm_with("environment", "production"), fcm.dump()},
      {Json({{"token", std::string(64, 'b')}, {"environment", "production"}, {"key", key}, {"extra", 1}}).dump(),
       Json({{"platform", "apns"}, {"token", std::string(64, 'b')}, {"environment", "production"}, {"key", key}}).dump()},
  };
  for (const auto& [body, stored] : accepted) {
    auto answer = exchange({"POST", "/push", phone->auth_headers(), body});
    EXPECT_EQ(answer.status, 200) << body << ": " << answer.body;
    auto saved = read_phone_account(host->phone_folder);
    ASSERT_TRUE(saved.devices.at(0).push) << body;
    EXPECT_EQ(saved.devices[0].push->dump(), stored) << "the last registration replaces the one before";
  }
  // The account still holds one registration after four accepted ones, since each overwrote the
  // last.
  auto list = push_registrations(host->account.devices);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].first, device);
}

TEST_F(RelayLinkTest, AGoneAppLosesItsRegistrationAndRefusalsChangeNothing) {
  pair();
  add_device("dev-2");
  register_device(0, "fcm");
  register_device(1, "apns");
  std::string first = host->account.devices[0].id;
  // The statuses are used up in order: 410 answers the first device's push and 500 the second's.
  relay.answer_pushes_with({410, 500});
  LogSince log;
  push_calendar_reminder(*host, "Standup", "", "");
  EXPECT_TRUE(log.has(fmt::format("device {}: fcm says the app is gone; no more pushes to it", first)));
  EXPECT_TRUE(log.has("device dev-2: the relay refused a apns push: 500 {\"error\":\"the push service refused it\"}"));
  auto saved = read_phone_account(host->phone_folder);
  ASSERT_EQ(saved.devices.size(), 2u);
  // 410 means the app is gone and removes the registration from disk as well. A 500 may pass, so
  // that device stays registered.
  EXPECT_FALSE(saved.devices[0].push);
  EXPECT_TRUE(saved.devices[1].push);

  push_calendar_reminder(*host, "Standup", "", "");
  auto pushes = relay.calls_to("/relay/v1/host/push");
  // Two pushes from the first reminder and one from the second, so index 2 is the push to the
  // device that kept its registration.
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_EQ((*parse_json(pushes[2].body))["platform"], "apns");
}

TEST_F(RelayLinkTest, NoRelayMeansNoPushes) {
  open_with_relay("");
  // An empty base never gets past the host's own https check.
  EXPECT_FALSE(host->relay_base);
  pair();
  register_device(0, "fcm");
  push_calendar_reminder(*host, "Standup", "", "");
  start_push_sender(*host);
  EXPECT_FALSE(host->push_running);
  EXPECT_TRUE(relay.calls_to("/relay/v1/host/push").empty());
}

TEST_F(RelayLinkTest, ThePushThreadRunsWhileAPhoneTakesPushes) {
  pair();
  // Without relay.lock this copy sends no pushes.
  register_device(0, "fcm");
  start_push_sender(*host);
  EXPECT_FALSE(host->push_running);

  std::atomic<int> collectors{0};
  // The hook makes a collector when the sender starts, and the sender then asks that collector for
  // items turn by turn. The count of makers called shows how many senders were started.
  ASSERT_TRUE(set_push_collector([&](const std::filesystem::path& data, const std::optional<std::string>& base) {
    ++collectors;
    EXPECT_EQ(data, dir.path());
    EXPECT_EQ(base, relay.base());
    // The turn counter is shared, so copies of the returned collector go on counting together and
    // the items are handed out once.
    auto turns = std::make_shared<int>(0);
    return PushCollector([turns] {
      std::vector<Json> items;
      if ((*turns)++ == 0)
        for (int i = 1; i <= 7; ++i) items.push_back(Json{{"kind", "message"}, {"title", fmt::format("item {}", i)}});
      return items;
    });
  }));
  ASSERT_TRUE(set_attention_summary([](const std::filesystem::path&) { return Json{{"count", 5}}; }));
  LogSince log;
  ASSERT_TRUE(start_relay_link(host));  // takes the lock and starts the sender
  EXPECT_TRUE(host->push_running);
  // Starting a sender that already runs changes nothing, which the single start line and the
  // single collector below confirm.
  start_push_sender(*host);
  ASSERT_TRUE(relay.wait_for("/relay/v1/host/push", 5, 8s));
  // Seven items were handed over but a turn sends five at most. The pause gives a sixth push time
  // to show up if the cap did not hold.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(log.count("push watcher started"), 1u);
  EXPECT_EQ(collectors, 1);
  auto pushes = relay.calls_to("/relay/v1/host/push");
  ASSERT_EQ(pushes.size(), 5u);
  // The key is copied out under the lock and decoded once, so the lock is not held while the
  // pushes are opened.
  std::string key = [&] {
    auto guard = lock_phone_state(*host);
    return *system::base64_decode(host->account.devices[0].push->at("key").get<std::string>());
  }();
  for (std::size_t i = 0; i < pushes.size(); ++i) {
    auto opened = open_push((*parse_json(pushes[i].body))["sealed"], key);
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)["title"], fmt::format("item {}", i + 1));
    EXPECT_EQ((*opened)["badge"], 5);
  }

  // The last phone stops taking pushes: the thread ends within its 3-second turn.
  {
    auto guard = lock_phone_state(*host);
    host->account.devices[0].push.reset();
  }
  ASSERT_TRUE(eventually([&] { return !host->push_running; }, 5s));
  EXPECT_TRUE(log.has("push watcher stopping: no device takes push notifications"));

  // A new registration through the sealed route starts it again.
  register_device(0, "fcm");
  // The body is empty and cannot be opened, yet it wakes the sender: what counts is a POST to the
  // sealed route and a registered device. The trailing slash does not change the route.
  relay.leave({{"id", "reg"}, {"method", "POST"}, {"path", "/mobile/v2/sealed/"}, {"body", ""}});
  ASSERT_TRUE(eventually([&] { return log.count("push watcher started") == 2; }));
}

TEST(PhoneSideThreads, ComputerNameAndStartWaker) {
  {
    // A set variable is taken as it stands, even if it is blank. The host name below is used when
    // the variable is unset, and that one is trimmed.
    ScopedEnv named("COMPUTERNAME", "  ");
    EXPECT_EQ(computer_name(), "  ");
  }
  {
    ScopedEnv unset("COMPUTERNAME", nullptr);
    // One byte more than gethostname is told about, and zeroed, so the name ends in a null byte
    // even if it fills the rest.
    char own[257] = {};
    ASSERT_EQ(::gethostname(own, 256), 0);
    EXPECT_EQ(computer_name(), std::string(system::trim(own)));
  }
  reset_phone_hooks_for_testing();
  LogSince log;
  wake_mission_start();
  EXPECT_TRUE(log.has("no start waker: the queued mission starts at the next tick"));
  std::atomic<bool> woke{false};
  std::string thread_name;
  ASSERT_TRUE(set_start_waker([&] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    // The name is stored before the atomic flag, and the test reads it after seeing the flag set,
    // so the two threads do not touch the string at the same time.
    thread_name = name;
    woke = true;
  }));
  wake_mission_start();
  ASSERT_TRUE(eventually([&] { return woke.load(); }));
  EXPECT_EQ(thread_name, "phone-start");
  // The waker refers to this test's local variables, so it must be gone before they are.
  reset_phone_hooks_for_testing();
}

TEST(PushText, ClipsAtCharactersAndBytes) {
  // Two limits apply, 240 characters and the given number of bytes. Here the characters run out
  // first, as 240 bytes are well below 900.
  EXPECT_EQ(push_text(std::string(300, 'a'), 900), std::string(240, 'a') + "…");
  EXPECT_EQ(push_text(std::string(100, 'a'), 200), std::string(100, 'a'));
  std::string wide;
  for (int i = 0; i < 70; ++i) wide += "가";
  std::string kept;
  // The character takes 3 bytes in UTF-8: 66 of them make 198 bytes and a 67th would make 201,
  // over the 200 allowed. The cut falls between characters, and the ellipsis comes on top of the
  // limit.
  for (int i = 0; i < 66; ++i) kept += "가";
  EXPECT_EQ(push_text(wide, 200), kept + "…");

  std::string key(32, 'k');
  auto once = seal_push_payload(Json{{"kind", "calendar"}}, key);
  auto twice = seal_push_payload(Json{{"kind", "calendar"}}, key);
  ASSERT_TRUE(once && twice);
  // The same payload and key seal to different text because the nonce is new for each push.
  EXPECT_NE(*once, *twice);
  std::size_t json_size = std::string(R"({"kind":"calendar"})").size();
  // Nonce, 19 bytes of JSON and tag make 12 + 19 + 16 = 47 bytes; the ciphertext is as long as the
  // plain text.
  EXPECT_EQ(system::base64_decode(*once)->size(), 12 + json_size + 16);
  EXPECT_EQ(open_push(*once, key)->dump(), R"({"kind":"calendar"})");
  EXPECT_FALSE(seal_push_payload(Json::object(), std::string(16, 'k')));
}

}  // namespace
}  // namespace bm::phone::testing
