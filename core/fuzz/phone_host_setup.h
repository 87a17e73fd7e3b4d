// The phone host of a fuzzing run, in its private data folder: a paired phone whose
// bearer token is kPairedToken, a fixed clock, sign-in services that cannot be reached
// (nothing leaves the machine), and the webhook receiver at /hook/v1/ as the desktop
// program installs it, with one hub that holds a token.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bot/webhook.h"
#include "bot/webhook_token.h"
#include "phone/phone_account.h"
#include "phone/phone_hooks.h"
#include "phone/phone_host.h"
#include "phone/phone_sign_in.h"
#include "private_home.h"
#include "system/hash.h"

namespace bm::fuzz {

inline constexpr std::string_view kPairedToken = "fuzz-paired-phone-token";
inline constexpr std::int64_t kPhoneClock = 1'800'000'000;

// The account as paired, which an input's sign-out or push registration would change.
inline phone::AccountFile& paired_account() {
  static phone::AccountFile account;
  return account;
}

inline std::shared_ptr<phone::PhoneHost> open_fuzz_phone_host() {
  std::filesystem::path data = private_home();
  if (!bot::issue_webhook_token(data / "hub" / "fuzz-1a2b", false)) std::abort();
  std::filesystem::path folder = data / "mobile";
  phone::AccountFile account;
  account.identities.push_back({"apple", "fuzz-user", "fuzz@example.test", std::nullopt, "2027-01-15T00:00:00Z"});
  phone::Device device;
  device.id = "fuzz-device";
  device.name = "Fuzz phone";
  device.identity = phone::identity_key(account.identities[0]);
  device.tokenHash = system::sha256_hex(kPairedToken);
  device.added = device.seen = "2027-01-15T00:00:00Z";
  account.devices.push_back(device);
  phone::write_phone_account(folder, account);
  auto opened = phone::open_phone_host_state(folder, "Fuzz Computer", std::nullopt, 7386);
  if (!opened) std::abort();
  auto host = *opened;
  if (host->account.devices.size() != 1) std::abort();
  paired_account() = host->account;
  host->clock = [] { return kPhoneClock; };
  for (const char* provider : {"apple", "google"})
    phone::set_identity_provider_for_testing(
        provider, {{std::string("https://") + provider + ".test"}, {"app.test"}, "http://127.0.0.1:1/keys"});
  phone::set_webhook_receiver([](const std::filesystem::path& at, const std::string& method,
                                 const std::string& address, const std::map<std::string, std::string>& headers,
                                 const std::string& body) {
    auto reply = bot::handle_webhook_request(bot::WebhookRequest{at.string(), method, address, headers, body});
    return phone::HookAnswer{reply.status, std::move(reply.body)};
  });
  return host;
}

// Every guard and limit back to empty and the phone paired again, so each input meets
// the same host.
inline void forget_phone_requests(phone::PhoneHost& host) {
  phone::reset_sign_in_attempts_for_testing();
  auto guard = phone::lock_phone_state(host);
  host.authenticated_guard = {};
  host.unauthenticated_guards.clear();
  host.challenges.clear();
  host.account = paired_account();
}

}  // namespace bm::fuzz
