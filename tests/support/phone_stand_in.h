// The one stand-in of the paired phone (and of the Apple and Google sign-in services it
// signs in with). It seals requests to the computer's key the way the phone does, with
// a device key of its own, opens the sealed answers, and mints identity tokens signed
// by an RSA key whose key set it serves on 127.0.0.1.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "system/json.h"

namespace bm::testing {

struct PhoneAnswer {
  int status = 0;
  std::string type;
  std::string body;
  std::string screens;
  Json json() const;
};

struct PhoneRequest {
  PhoneRequest(std::string method = "GET", std::string path = "", std::map<std::string, std::string> headers = {},
               std::string body = "", std::optional<double> time = std::nullopt,
               std::string nonce = "")
      : method(std::move(method)), path(std::move(path)), headers(std::move(headers)), body(std::move(body)),
        time(time), nonce(std::move(nonce)) {}
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;
  std::string body;
  std::optional<double> time;        // the phone's clock; now when unset
  std::string nonce;                 // fresh when empty
};

class PhoneStandIn {
 public:
  // computer_key: the computer's public key as URL-safe Base64 (the pairing link's k).
  explicit PhoneStandIn(std::string computer_key);
  ~PhoneStandIn();
  PhoneStandIn(const PhoneStandIn&) = delete;
  PhoneStandIn& operator=(const PhoneStandIn&) = delete;

  // The sealed body of POST /mobile/v2/sealed; the answer key of this exchange is kept
  // for open_answer.
  std::string seal(const PhoneRequest& request);
  // Opens the sealed answer of the last sealed request; nothing when it does not open.
  std::optional<PhoneAnswer> open_answer(std::string_view sealed) const;
  // The answer key of the last exchange (a test may check that the request key fails).
  const std::string& answer_key() const { return m_answer_key; }
  const std::string& request_key() const { return m_request_key; }

  // Over the local network, as the phone reaches the computer: one request per
  // connection to 127.0.0.1 (Host 127.0.0.1:port); the raw reply bytes.
  static std::string http(int port, std::string_view method, std::string_view path, std::string_view body,
                          const std::map<std::string, std::string>& headers = {});
  // The same from another loopback address (127.0.0.2, ...), as a second host would.
  static std::string http_from(std::string_view source, int port, std::string_view method, std::string_view path,
                               std::string_view body, const std::map<std::string, std::string>& headers = {});
  // The reply's status code and body.
  static std::pair<int, std::string> split_reply(std::string_view raw);
  // One sealed operation over the socket; nothing when the reply is not sealed.
  std::optional<PhoneAnswer> call(int port, const PhoneRequest& request);

  // Notifications: the phone's own 32-byte notification key (made once), the body of
  // its POST push for "apns" (sandbox, 64 hex digits) or "fcm", and the opening of a
  // push the computer sealed for it (nothing when it does not open with the key).
  const std::string& notification_key() const { return m_notification_key; }
  Json push_registration(std::string_view platform) const;
  std::optional<Json> open_push(std::string_view sealed_base64) const;

  // The device token the phone keeps after sign-in; sent as "Bearer <token>".
  std::string token;
  std::map<std::string, std::string> auth_headers() const;

  // The provider's side: a key set on 127.0.0.1 and identity tokens signed with its key.
  std::string keys_url() const;
  std::string key_id() const { return "stand-in-key-1"; }
  // header {"alg":"RS256","kid":kid} (kid defaults to key_id()), the claims as given.
  std::string mint_token(const Json& claims, std::optional<std::string> kid = std::nullopt) const;
  // How many times the key set was fetched.
  int key_fetches() const { return m_fetches.load(); }

 private:
  void serve_keys();

  std::string m_computer_public;
  std::string m_device_private;
  std::string m_device_public;
  std::string m_request_key;
  std::string m_answer_key;
  std::string m_notification_key;
  struct Rsa;
  std::unique_ptr<Rsa> m_rsa;
  int m_listen_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_fetches{0};
  std::thread m_server;
};

// URL-safe Base64 without padding, and its reverse.
std::string b64url(std::string_view bytes);
std::string unb64url(std::string_view text);

}  // namespace bm::testing
