// A phone host in a fresh folder, with a clock the test moves, and the stand-in phone
// paired to its key.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <string>

#include "phone/phone_host.h"
#include "phone/phone_link.h"
#include "phone/phone_sealed.h"
#include "phone/phone_sign_in.h"
#include "support/phone_stand_in.h"
#include "support/temp_dir.h"

namespace bm::phone::testing {

class PhoneHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_sign_in_attempts_for_testing();
    auto opened = open_phone_host_state(dir.path() / "mobile", "Test Mac", std::nullopt, 7386);
    ASSERT_TRUE(opened) << opened.error();
    host = *opened;
    clock = static_cast<std::int64_t>(unix_now());
    host->clock = [this] { return clock.load(); };
    use_phone(computer_public_key_text(*host));
  }

  // A phone that trusts this computer key, whose sign-in services the host asks.
  void use_phone(const std::string& computer_key) {
    phone = std::make_unique<bm::testing::PhoneStandIn>(computer_key);
    for (const char* provider : {"apple", "google"})
      set_identity_provider_for_testing(
          provider, {{std::string("https://") + provider + ".test"}, {"app.test", "other.app.test"}, phone->keys_url()});
  }

  // Unsigned requests kept against replay, over every sender. The caller holds the state lock.
  std::size_t unauthenticated_kept() const {
    std::size_t total = 0;
    for (const auto& [source, guard] : host->unauthenticated_guards) total += guard.order.size();
    return total;
  }

  static double unix_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }

  // One sealed exchange through the desktop's dispatch, as the route gate makes it.
  PhoneReply send(bm::testing::PhoneRequest request, bool via_relay = false) {
    if (!request.time) request.time = static_cast<double>(clock.load());
    return phone_dispatch(*host, phone->seal(request), via_relay);
  }
  // The same, opened as the phone opens it; fails the test when it is not sealed.
  bm::testing::PhoneAnswer exchange(bm::testing::PhoneRequest request, bool via_relay = false) {
    PhoneReply reply = send(std::move(request), via_relay);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.content_type, "application/octet-stream");
    auto answer = phone->open_answer(reply.body);
    EXPECT_TRUE(answer) << "the answer did not open with the answer key";
    return answer.value_or(bm::testing::PhoneAnswer{});
  }

  Json claims(const std::string& nonce_claim, const std::string& subject = "user-1") {
    return Json{{"iss", "https://apple.test"}, {"aud", "app.test"}, {"sub", subject},
                {"exp", clock.load() + 600},    {"iat", clock.load()}, {"nonce", nonce_claim},
                {"email", "user@example.test"}};
  }

  // challenge, then sign-in with a token bound to it; the answer of sign-in.
  bm::testing::PhoneAnswer sign_in(const std::string& code, const std::string& subject = "user-1",
                                   const std::string& device = "Test phone") {
    auto challenge = exchange({"POST", "/challenge"});
    std::string value = challenge.json()["nonce"];
    std::string token = phone->mint_token(claims(bound_nonce(*host, value), subject));
    Json body = {{"provider", "apple"}, {"token", token}, {"nonce", value}, {"device", device}};
    if (!code.empty()) body["code"] = code;
    return exchange({"POST", "/sign-in", {}, body.dump()});
  }

  // Links the stand-in: the code comes from the status, as the screen shows it.
  void pair() {
    std::string code = phone_link_status(*host).code;
    auto answer = sign_in(code);
    ASSERT_EQ(answer.status, 200) << answer.body;
    phone->token = answer.json()["token"];
  }

  bm::testing::TempDir dir{"bm-phone"};
  std::shared_ptr<PhoneHost> host;
  std::atomic<std::int64_t> clock{0};
  std::unique_ptr<bm::testing::PhoneStandIn> phone;
};

}  // namespace bm::phone::testing
