// Sign-in of a phone with an Apple or Google identity token and a one-time challenge;
// an account not yet linked also needs the current connection code.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "phone/phone_host.h"
#include "phone/phone_reply.h"

namespace bm::phone {

// What this build accepts of one provider: its issuers, the phone app's audiences and
// the address of the provider's published signing keys.
struct IdentityProvider {
  std::vector<std::string> issuers;
  std::vector<std::string> audiences;
  std::string keys_url;
};
IdentityProvider identity_provider(std::string_view provider);
// Tests point a provider at keys of their own; the key cache is emptied too.
void set_identity_provider_for_testing(std::string_view provider, IdentityProvider settings);

struct RsaKey {
  std::string kid, n, e;
};
// The provider's key with that id, from a cache refreshed after 900 seconds.
[[nodiscard]] std::expected<RsaKey, std::string> provider_signing_key(std::string_view provider, std::string_view kid);

struct VerifiedIdentity {
  std::string subject;
  std::optional<std::string> email;
  std::optional<std::string> name;
};
// The checks of an identity token, in order; the error is the reason shown to the phone.
[[nodiscard]] std::expected<VerifiedIdentity, std::string> verify_identity_token(std::string_view provider,
                                                                                 std::string_view token,
                                                                                 std::string_view bound_nonce,
                                                                                 double now);

// hex SHA-256 of "bm-oauth-nonce-v1:" + computer public key + ":" + challenge.
std::string bound_nonce(const PhoneHost& host, std::string_view challenge);

PhoneReply phone_sign_in(PhoneHost& host, std::string_view body);

}  // namespace bm::phone
