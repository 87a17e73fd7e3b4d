/*
 * Signs a phone in with an Apple or Google identity token and gives it a device token for this
 * computer. phone_sign_in uses up a challenge under the state lock, lets the lock go while
 * verify_identity_token checks the token, then takes it again to find or link the account and
 * store the device. The signing keys come over HTTP through provider_signing_key, which caches
 * them per provider behind a separate lock. An account that is not linked yet also needs the
 * current pairing code, and repeated wrong codes lock that path for a growing time.
 */
#include "phone/phone_sign_in.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "phone/phone_account.h"
#include "phone/phone_link.h"
#include "phone/phone_text.h"
#include "system/base64.h"
#include "system/hash.h"
#include "system/log.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::phone {

namespace {

// One provider's keys and when they were read. The time is from the steady clock, so setting the
// computer's clock does not change their age.
struct KeySet {
  std::chrono::steady_clock::time_point fetched;
  std::vector<RsaKey> keys;
};

// Guards both maps below. The mutex is not recursive, so code that holds it must not call
// identity_provider, which locks it too; provider_signing_key therefore reads the settings first.
std::mutex g_providers_lock;
std::map<std::string, IdentityProvider, std::less<>> g_provider_overrides;
std::map<std::string, KeySet, std::less<>> g_key_cache;

// libcurl may hand over the body in several pieces, so they are appended. Returning a number other
// than size * count would make it abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Keys read in the clear could be swapped on the way and let a forged token in: plain
// HTTP is taken only from this machine's own loopback (a local key server).
bool plain_http_allowed(const std::string& url) {
  // libcurl's own parser picks out the host, so the check judges the same host the transfer will
  // use; a loopback name placed before an "@" is user info and does not pass.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return false;
  std::string name = host;
  curl_free(host);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

std::expected<std::string, std::string> fetch_keys(const std::string& url) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected("the HTTP client could not start");
  std::string scheme = url.substr(0, std::min(url.find(':'), url.size()));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool plain = scheme == "http" && plain_http_allowed(url);
  if (scheme != "https" && !plain) return std::unexpected("the key set address must use https");
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "Brindlemor");
  // provider_signing_key calls this with its lock held, so these limits also bound how long one
  // fetch can keep other sign-ins waiting: 20 seconds.
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  // The transfer is held to the scheme checked above. Redirects are not followed, as libcurl
  // leaves that off by default, so a 302 ends as an error at the status check.
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  CURLcode result = curl_easy_perform(curl.get());
  if (result != CURLE_OK) return std::unexpected(curl_easy_strerror(result));
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return std::unexpected(fmt::format("keys answered {}", status));
  return body;
}

std::string display_word(std::string_view provider) { return provider == "apple" ? "Apple" : "Google"; }

// Makes the provider name sent by the phone fit for the log: ASCII letters and digits only, at
// most 20, so a line break in it cannot start a false log line.
std::string cleaned_provider(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (out.size() >= 20) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

using PublicKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Builds an OpenSSL public key from the base64url modulus and exponent of a key set entry. Each
// failure gives the same message, and the caller owns the key returned.
std::expected<PublicKey, std::string> rsa_public_key_of(const RsaKey& key) {
  const char* unusable = "key is not a usable RSA key";
  auto n = system::base64url_decode(key.n, system::Base64urlRead::lenient);
  auto e = system::base64url_decode(key.e, system::Base64urlRead::lenient);
  if (!n || !e || n->empty() || e->empty()) return std::unexpected(unusable);
  using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
  Bn modulus(BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()), static_cast<int>(n->size()), nullptr),
             &BN_free);
  Bn exponent(BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()), static_cast<int>(e->size()), nullptr),
              &BN_free);
  if (!modulus || !exponent) return std::unexpected(unusable);
  int bits = BN_num_bits(modulus.get());
  // Limits the size to 1024 to 8192 bits. An exponent of 1 would make the signature equal to the
  // padded hash, which anybody could write; an even one cannot be an RSA exponent, and zero counts
  // as even.
  if (bits < 1024 || bits > 8192 || !BN_is_odd(exponent.get()) || BN_is_one(exponent.get()))
    return std::unexpected(unusable);
  // The builder refers to the two numbers until OSSL_PARAM_BLD_to_param copies them, so modulus
  // and exponent must outlive that call.
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), &OSSL_PARAM_BLD_free);
  if (!build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1)
    return std::unexpected(unusable);
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()),
                                                                 &OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                      &EVP_PKEY_CTX_free);
  EVP_PKEY* made = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) != 1 || made == nullptr)
    return std::unexpected(unusable);
  return PublicKey(made, &EVP_PKEY_free);
}

// Checks RS256: with no padding set, OpenSSL uses PKCS #1 v1.5 for an RSA key. The results are
// compared with 1 because an error can be negative, which would count as true.
bool signature_matches(EVP_PKEY* key, std::string_view signed_text, std::string_view signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size()) == 1;
}

struct SignIn {
  std::string provider, token, nonce, device;
  std::optional<std::string> code, model;
  std::optional<bool> simulator;
};

// Reads the sign-in body or returns nothing. A repeated key refuses the whole body, since it would
// leave open which value counts.
std::optional<SignIn> read_sign_in(std::string_view body) {
  std::vector<JsonDuplicateKey> duplicates;
  auto value = parse_json(body, &duplicates);
  if (!value || !duplicates.empty() || !value->is_object()) return std::nullopt;
  SignIn in;
  for (auto [key, into] : {std::pair{"provider", &in.provider}, std::pair{"token", &in.token},
                           std::pair{"nonce", &in.nonce}}) {
    auto it = value->find(key);
    if (it == value->end() || !it->is_string()) return std::nullopt;
    *into = it->get<std::string>();
  }
  if (auto it = value->find("device"); it != value->end()) {
    if (!it->is_string()) return std::nullopt;
    in.device = it->get<std::string>();
  }
  for (auto [key, into] : {std::pair{"code", &in.code}, std::pair{"model", &in.model}}) {
    auto it = value->find(key);
    if (it == value->end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *into = it->get<std::string>();
  }
  if (auto it = value->find("simulator"); it != value->end() && !it->is_null()) {
    if (!it->is_boolean()) return std::nullopt;
    in.simulator = it->get<bool>();
  }
  return in;
}

// Cuts UTF-8 text after count characters without splitting one, reading each length from the lead
// byte: three characters of "Zoës" take 1 + 1 + 2 = 4 bytes. The final min covers text that ends
// inside a character.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t i = 0, chars = 0;
  while (i < text.size() && chars < count) {
    auto lead = static_cast<unsigned char>(text[i]);
    i += lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    ++chars;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

double wall_now_fractional() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since).count();
}

}  // namespace

// Returns a copy of the settings, an override first. Any name other than "apple" gets the Google
// settings, so the name must be checked beforehand, as phone_sign_in does.
IdentityProvider identity_provider(std::string_view provider) {
  {
    std::lock_guard guard(g_providers_lock);
    if (auto it = g_provider_overrides.find(provider); it != g_provider_overrides.end()) return it->second;
  }
  IdentityProvider settings =
      provider == "apple"
          ? IdentityProvider{{"https://appleid.apple.com"}, {"com.brindlemor.phone"}, "https://appleid.apple.com/auth/keys"}
          : IdentityProvider{{"https://accounts.google.com", "accounts.google.com"},
                             {"brindlemor-phone-ios.apps.googleusercontent.com",
                              "brindlemor-phone-android.apps.googleusercontent.com"},
                             "https://www.googleapis.com/oauth2/v3/certs"};
  // The key-set address is a setting: a copy can be pointed at another key server.
  const char* named = std::getenv(provider == "apple" ? "BRINDLEMOR_APPLE_KEYS_URL" : "BRINDLEMOR_GOOGLE_KEYS_URL");
  if (named != nullptr && !system::trim(named).empty()) settings.keys_url = std::string(system::trim(named));
  return settings;
}

void set_identity_provider_for_testing(std::string_view provider, IdentityProvider settings) {
  std::lock_guard guard(g_providers_lock);
  g_provider_overrides[std::string(provider)] = std::move(settings);
  // Cached keys may come from the address just replaced, so they are dropped; otherwise they could
  // serve for up to 900 seconds more.
  g_key_cache.clear();
}

std::expected<RsaKey, std::string> provider_signing_key(std::string_view provider, std::string_view kid) {
  IdentityProvider settings = identity_provider(provider);
  std::lock_guard guard(g_providers_lock);
  auto now = std::chrono::steady_clock::now();
  auto cached = g_key_cache.find(provider);
  // A set read at second 0 serves up to second 899 and is read again from 900 on. The lock stays
  // held during the fetch, so sign-ins arriving meanwhile wait and, if it succeeds, find the new
  // set.
  if (cached == g_key_cache.end() || now - cached->second.fetched >= std::chrono::seconds(900)) {
    auto body = fetch_keys(settings.keys_url);
    if (!body) return std::unexpected(fmt::format("the provider's keys could not be read: {}", body.error()));
    auto value = parse_json(*body);
    if (!value || !value->is_object() || !value->contains("keys") || !(*value)["keys"].is_array())
      return std::unexpected("the provider's keys could not be read: the key set is not readable");
    KeySet set{now, {}};
    for (const Json& entry : (*value)["keys"]) {
      if (!entry.is_object()) continue;
      auto text = [&](const char* key) -> const Json* {
        auto it = entry.find(key);
        return it != entry.end() && it->is_string() ? &*it : nullptr;
      };
      const Json* kty = text("kty");
      if (kty == nullptr || *kty != "RSA" || !text("kid") || !text("n") || !text("e")) continue;
      set.keys.push_back({*text("kid"), *text("n"), *text("e")});
    }
    system::log_line("mobile", fmt::format("read {} {} sign-in key(s)", set.keys.size(), provider));
    cached = g_key_cache.insert_or_assign(std::string(provider), std::move(set)).first;
  }
  // A kid that is not in the set fails without a new fetch, so tokens naming invented keys cause
  // no further requests while the cached set is fresh.
  for (const RsaKey& key : cached->second.keys)
    if (key.kid == kid) return key;
  return std::unexpected(fmt::format("the token is signed with an unknown key {}", kid));
}

// Checks a token in order: shape, signature, then claims, which count for nothing until the
// signature holds. bound is the value from bound_nonce, and now is in Unix seconds. phone_sign_in
// puts the error text in both the log and the reply to the phone.
std::expected<VerifiedIdentity, std::string> verify_identity_token(std::string_view provider, std::string_view token,
                                                                   std::string_view bound, double now) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t dot = token.find('.', start);
    parts.push_back(token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return std::unexpected(fmt::format("the token is malformed: {} parts", parts.size()));
  auto header = decode_json_part(parts[0]);
  if (!header) return std::unexpected("the token is malformed: unreadable header");
  // The algorithm is fixed here rather than chosen by the token, so a header naming "none" or a
  // shared-key algorithm is refused.
  if (!header->is_object() || !header->contains("alg") || (*header)["alg"] != "RS256")
    return std::unexpected("the token is malformed: alg");
  if (!header->contains("kid") || !(*header)["kid"].is_string()) return std::unexpected("the token is malformed: no kid");
  auto claims = decode_json_part(parts[1]);
  if (!claims || !claims->is_object()) return std::unexpected("the token is malformed: unreadable claims");
  auto signature = system::base64url_decode(parts[2], system::Base64urlRead::lenient);
  if (!signature) return std::unexpected("the token is malformed: unreadable signature");
  auto key = provider_signing_key(provider, (*header)["kid"].get<std::string>());
  if (!key) return std::unexpected(key.error());
  auto public_key = rsa_public_key_of(*key);
  if (!public_key) return std::unexpected(public_key.error());
  // The signature covers the encoded header, the dot and the encoded claims as sent: parts of 40
  // and 200 characters give the first 241.
  std::string_view signed_text = token.substr(0, parts[0].size() + 1 + parts[1].size());
  if (!signature_matches(public_key->get(), signed_text, *signature))
    return std::unexpected("the token's signature does not match");

  IdentityProvider settings = identity_provider(provider);
  auto text_claim = [&](const char* name) {
    auto it = claims->find(name);
    return it != claims->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string issuer = text_claim("iss");
  if (std::find(settings.issuers.begin(), settings.issuers.end(), issuer) == settings.issuers.end())
    return std::unexpected(fmt::format("the token was issued by {}", issuer));
  auto accepted = [&](const std::string& audience) {
    return std::find(settings.audiences.begin(), settings.audiences.end(), audience) != settings.audiences.end();
  };
  std::string audience;
  bool audience_ok = false;
  if (auto it = claims->find("aud"); it != claims->end()) {
    if (it->is_string()) {
      audience = it->get<std::string>();
      audience_ok = accepted(audience);
    } else if (it->is_array()) {
      for (const Json& element : *it)
        if (element.is_string() && accepted(element.get<std::string>())) {
          audience = element.get<std::string>();
          audience_ok = true;
          break;
        }
    }
  }
  if (!audience_ok) return std::unexpected(fmt::format("the token is for {}, not this app", audience));
  auto exp = claim_number(claims->contains("exp") ? &(*claims)["exp"] : nullptr);
  if (!exp) return std::unexpected("the token is malformed: no exp");
  // Two minutes of clock difference are allowed: with exp 1000 the token is taken while now is
  // below 1120. The negated form would also refuse NaN.
  if (!(now < *exp + 120.0)) return std::unexpected("the token has expired");
  if (auto iat = claim_number(claims->contains("iat") ? &(*claims)["iat"] : nullptr); iat && *iat > now + 120.0)
    return std::unexpected("the token is not valid yet");
  std::string nonce = text_claim("nonce");
  // The token may carry the bound value itself or its SHA-256 in hexadecimal. A missing nonce
  // reads as empty text and matches neither.
  if (!same_secret(nonce, bound) && !same_secret(nonce, system::sha256_hex(bound)))
    return std::unexpected("the token does not carry the one-time value this computer gave");
  VerifiedIdentity identity;
  identity.subject = text_claim("sub");
  // The subject becomes part of the identity's key, so an empty one would make different people
  // share one account entry.
  if (identity.subject.empty()) return std::unexpected("the token is malformed: no sub");
  if (auto it = claims->find("email"); it != claims->end() && it->is_string()) identity.email = it->get<std::string>();
  if (auto it = claims->find("name"); it != claims->end() && it->is_string()) identity.name = it->get<std::string>();
  return identity;
}

// Mixes this computer's public key into the challenge, so a token made for another computer's
// sign-in does not match here. The phone must hash exactly the same text, prefix included.
std::string bound_nonce(const PhoneHost& host, std::string_view challenge) {
  return system::sha256_hex(fmt::format("bm-oauth-nonce-v1:{}:{}", computer_public_key_text(host), challenge));
}

PhoneReply phone_sign_in(PhoneHost& host, std::string_view body) {
  auto in = read_sign_in(body);
  if (!in) return json_error_reply(400, "The sign-in could not be read.");
  if (in->provider != "apple" && in->provider != "google") {
    system::log_line("mobile", fmt::format("sign-in refused: unknown provider '{}'", cleaned_provider(in->provider)));
    return json_error_reply(400, "Sign in with Apple or Google.");
  }
  {
    auto guard = lock_phone_state(host);
    std::int64_t now = host.now();
    // A challenge issued at 1000 is good through 1599. A clock that has gone back since then gives
    // an age of 0 instead of a negative one.
    bool accepted = false;
    for (auto it = host.challenges.begin(); it != host.challenges.end(); ++it) {
      if (!same_secret(it->value, in->nonce)) continue;
      // A challenge is used up by the first sign-in that names it, whatever follows.
      accepted = now <= 0 || (now > it->issued ? now - it->issued : 0) < 600;
      host.challenges.erase(it);
      break;
    }
    if (!accepted) {
      system::log_line("mobile", fmt::format("sign-in refused: the one-time value is unknown, used or old ({}, {})",
                                             in->provider, in->device));
      return json_error_reply(401, "The sign-in is out of date. Try again.");
    }
  }
  std::string bound = bound_nonce(host, in->nonce);
  double now_fractional = host.clock ? static_cast<double>(host.now()) : wall_now_fractional();
  // The token check runs without the state lock, since it may wait on the network. The account is
  // therefore searched only after the lock is taken again.
  auto verified = verify_identity_token(in->provider, in->token, bound, now_fractional);
  if (!verified) {
    system::log_line("mobile", fmt::format("sign-in refused: {} ({}, {})", verified.error(), in->provider, in->device));
    return json_error_reply(401,
                            fmt::format("The {} sign-in could not be checked: {}", display_word(in->provider),
                                        verified.error()));
  }

  auto guard = lock_phone_state(host);
  std::string key = in->provider + ":" + verified->subject;
  Identity* known = nullptr;
  for (Identity& identity : host.account.identities)
    if (identity_key(identity) == key) known = &identity;
  std::int64_t now = host.now();
  if (known != nullptr) {
    if (verified->email) known->email = verified->email;
    if (verified->name) known->name = verified->name;
  } else {
    std::string code(system::trim(in->code.value_or("")));
    const char* not_linked = "This account is not linked to this computer. Open Connect Phone and scan its QR code to link it.";
    // The lock counts only for tries that carry a code; accounts already linked take the branch
    // above and can still sign in.
    if (!code.empty() && now < host.locked_until) {
      std::int64_t left = host.locked_until - now;
      system::log_line("mobile", fmt::format("sign-in refused: pairing code tries are locked for {}s more", left));
      return json_error_reply(429, fmt::format("Too many wrong codes. Try again in {} seconds.", left));
    }
    // A pairing code made at 1000 works through 1599. valid must be tested before host.code is
    // read below, as there may be no code.
    bool valid = host.code && host.code->made && (now > *host.code->made ? now - *host.code->made : 0) < 600;
    if (code.empty()) {
      system::log_line("mobile", "sign-in refused: the account is not linked and the code is wrong or missing");
      return json_error_reply(403, not_linked);
    }
    if (valid && same_secret(code, host.code->code)) {
      host.account.identities.push_back({in->provider, verified->subject, verified->email, verified->name,
                                         system::rfc3339_utc(now)});
      host.account.enabled = true;
      host.lockouts = 0;
      host.locked_until = 0;
      new_connection_code(host, "the code was used");
      system::log_line("mobile", fmt::format("linked {} account to this computer", in->provider));
    } else {
      host.wrong_codes += 1;
      if (host.wrong_codes > 4) {
        std::uint32_t before = host.lockouts;
        if (host.lockouts < UINT32_MAX) host.lockouts += 1;
        // The fifth wrong code starts the lock. It lasts 60 seconds the first time and doubles
        // with each further one: 120, 240 and so on to 1920, then 3840 is cut to 3600. Capping the
        // shift at 10 keeps it in range however many locks there were.
        std::int64_t seconds = std::min<std::int64_t>(60LL << std::min<std::uint32_t>(before, 10), 3600);
        host.locked_until = now + seconds;
        std::uint32_t count = host.wrong_codes;
        new_connection_code(host, fmt::format("{} wrong tries", count));
        system::log_line("mobile", fmt::format("pairing code tries locked for {}s after {} wrong codes", seconds, count));
      }
      system::log_line("mobile", "sign-in refused: the account is not linked and the code is wrong or missing");
      return json_error_reply(403, not_linked);
    }
  }

  // The phone gets the token itself, while the account keeps just its SHA-256, which admit_request
  // compares with the hash of the token in later requests.
  std::string token = random_token(32);
  Device device;
  device.id = random_token(6);
  std::string name(system::trim(in->device));
  device.name = name.empty() ? "Phone" : first_characters(name, 60);
  device.identity = key;
  device.tokenHash = system::sha256_hex(token);
  device.added = system::rfc3339_utc(host.now());
  device.seen = system::rfc3339_utc(host.now());
  device.model = clean_device_model(in->model);
  device.simulator = in->simulator;
  // Each sign-in adds a device, even for an account that already has others. The account is
  // written before the answer is built, still under the lock.
  host.account.devices.push_back(device);
  write_phone_account(host.phone_folder, host.account);
  system::log_line("mobile", fmt::format("device {} signed in ({})", device.id, host.account.devices.size()));
  Json account = Json::object();
  account["provider"] = in->provider;
  // Searched again because known stays null for an account linked just now. A missing email or
  // name is sent as null rather than left out.
  for (const Identity& identity : host.account.identities)
    if (identity_key(identity) == key) {
      account["email"] = identity.email ? Json(*identity.email) : Json(nullptr);
      account["name"] = identity.name ? Json(*identity.name) : Json(nullptr);
    }
  Json answer = Json::object();
  answer["token"] = token;
  answer["device"] = device.id;
  answer["account"] = account;
  return json_reply(200, answer);
}

}  // namespace bm::phone
