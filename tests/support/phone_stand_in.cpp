/*
 * Plays the phone against the desktop: it seals requests to the computer's public key, posts them
 * over loopback HTTP, opens the sealed answers, and reads push messages sealed with its
 * notification key. The constructor makes the phone's keys and starts a thread that publishes the
 * RSA public key as a JSON key set, against which tokens from mint_token() can be checked. call()
 * runs a whole exchange. seal() stores the answer key that open_answer() uses, so an answer can be
 * opened only after a request has been sealed.
 */
#include "support/phone_stand_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace bm::testing {

namespace {

const unsigned char* u(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  // Throws rather than hand back the zero-filled string as if it were random.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("no random bytes");
  return out;
}

std::string std_b64(std::string_view bytes) {
  // Base64 turns each 3 bytes, the last group rounded up, into 4 characters, and EVP_EncodeBlock
  // adds a NUL, hence the extra byte. For 32 bytes the buffer is 4 * 11 + 1 = 45, and the resize
  // leaves 44.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), u(bytes), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string std_unb64(std::string_view text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), u(text), static_cast<int>(text.size()));
  if (n < 0) throw std::runtime_error("bad base64");
  // EVP_DecodeBlock counts padding as decoded zero bytes, so those must come off: "TQ==" decodes
  // to 3 bytes, of which 2 are padding, leaving 1.
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// The phone's side of the key derivation (RFC 5869 HKDF-SHA256), written apart from
// the desktop's so a drift between the two shows.
std::string hkdf(std::string_view salt, std::string_view secret, std::string_view info) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can go at once.
  EVP_KDF_free(kdf);
  // The parameter takes a writable char pointer, hence an array and not a literal; the length 0
  // below tells OpenSSL to measure the string itself.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end()};
  // 32 bytes is the key length ChaCha20-Poly1305 needs in aead().
  std::string out(32, '\0');
  int ok = EVP_KDF_derive(context, reinterpret_cast<unsigned char*>(out.data()), out.size(), params);
  EVP_KDF_CTX_free(context);
  if (ok != 1) throw std::runtime_error("hkdf failed");
  return out;
}

// Seals or opens with ChaCha20-Poly1305, where the sealed form is the ciphertext followed by a
// 16-byte tag: 100 bytes seal to 116. The key must be 32 bytes and the nonce 12, and neither is
// checked here. The returned text may be used only when *ok_out is true, because a failed opening
// can leave unverified bytes in it. Sealed input shorter than a tag fails without being decrypted.
std::string aead(bool seal, std::string_view key, std::string_view nonce, std::string_view text, bool* ok_out) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  std::string out(text.size() + (seal ? 16 : 0), '\0');
  int len = 0, fin = 0;
  bool ok = false;
  if (seal) {
    ok = EVP_EncryptInit_ex(c, EVP_chacha20_poly1305(), nullptr, u(key), u(nonce)) == 1 &&
         EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &len, u(text), static_cast<int>(text.size())) == 1 &&
         EVP_EncryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1 &&
         EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + text.size()) == 1;
  } else if (text.size() >= 16) {
    std::string tag(text.substr(text.size() - 16));
    std::string_view body = text.substr(0, text.size() - 16);
    out.resize(body.size());
    // The expected tag has to be set before the final step, since that is where it is compared and
    // altered data is refused.
    ok = EVP_DecryptInit_ex(c, EVP_chacha20_poly1305(), nullptr, u(key), u(nonce)) == 1 &&
         EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) == 1 &&
         EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &len, u(body), static_cast<int>(body.size())) == 1 &&
         EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1;
  }
  EVP_CIPHER_CTX_free(c);
  *ok_out = ok;
  return out;
}

// Gives the number as big-endian bytes without leading zeros, the form a JSON key set wants: the
// exponent 65537 becomes the three bytes 01 00 01, "AQAB" in base64url.
std::string bn_bytes(const BIGNUM* n) {
  std::string out(static_cast<std::size_t>(BN_num_bytes(n)), '\0');
  BN_bn2bin(n, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

}  // namespace

// Swaps the two characters that are special in URLs and drops the padding: the bytes FB FF are
// "+/8=" in standard base64 and "-_8" here.
std::string b64url(std::string_view bytes) {
  std::string text = std_b64(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return text;
}

// The padding has to be put back because the decoder works on groups of four: "-_8" becomes "+/8="
// again. Text that is not base64 throws, as in std_unb64.
std::string unb64url(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (s.size() % 4) s += '=';
  return std_unb64(s);
}

Json PhoneAnswer::json() const {
  auto parsed = parse_json(body);
  // A body that is not JSON gives a null value instead of an exception.
  return parsed ? *parsed : Json();
}

// Owns the signing key. EVP_PKEY_free accepts null, so an Rsa that never got a key can be
// destroyed too.
struct PhoneStandIn::Rsa {
  EVP_PKEY* key = nullptr;
  ~Rsa() { EVP_PKEY_free(key); }
};

PhoneStandIn::PhoneStandIn(std::string computer_key) : m_computer_public(unb64url(computer_key)), m_rsa(new Rsa) {
  // The phone's own device key: an X25519 pair made once and used for its requests.
  EVP_PKEY* device = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  m_device_private.resize(32);
  m_device_public.resize(32);
  std::size_t len = 32;
  EVP_PKEY_get_raw_private_key(device, reinterpret_cast<unsigned char*>(m_device_private.data()), &len);
  // The length is both input and output: it states the buffer's size before the call and the bytes
  // written after it, so it is set again for the second key.
  len = 32;
  EVP_PKEY_get_raw_public_key(device, reinterpret_cast<unsigned char*>(m_device_public.data()), &len);
  EVP_PKEY_free(device);
  // The key size is read from a variable argument list as a size_t, so the cast is needed; a plain
  // int there would be undefined behaviour.
  m_rsa->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
  m_notification_key = random_bytes(32);

  m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left 0 for the system to choose, and getsockname reports the choice for
  // keys_url().
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_listen_fd, 16) != 0 ||
      ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("the key set server could not listen");
  m_port = ntohs(address.sin_port);
  // The thread starts last because it uses the RSA key and the listening socket at once.
  m_server = std::thread([this] { serve_keys(); });
}

PhoneStandIn::~PhoneStandIn() {
  // The server thread looks at the flag at least every 100 ms while idle. It is joined before the
  // socket is closed, so it never polls a descriptor number that may already belong to something
  // else.
  m_stop = true;
  if (m_server.joinable()) m_server.join();
  ::close(m_listen_fd);
}

// Returns the bytes sent to the desktop: the 32-byte device public key, a 12-byte nonce, then the
// ciphertext with its tag. An inner JSON text of 200 bytes gives 32 + 12 + 200 + 16 = 260. The
// public key goes in front unsealed because the receiver needs it to derive the same keys.
std::string PhoneStandIn::seal(const PhoneRequest& request) {
  EVP_PKEY* mine = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u(m_device_private), 32);
  EVP_PKEY* theirs = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u(m_computer_public), 32);
  EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new(mine, nullptr);
  std::string shared(32, '\0');
  std::size_t len = 32;
  EVP_PKEY_derive_init(derive);
  EVP_PKEY_derive_set_peer(derive, theirs);
  EVP_PKEY_derive(derive, reinterpret_cast<unsigned char*>(shared.data()), &len);
  EVP_PKEY_CTX_free(derive);
  EVP_PKEY_free(mine);
  EVP_PKEY_free(theirs);
  // Both sides must join the public keys in this order, device first, or their keys differ. The
  // two info strings draw separate keys for requests and answers from the one shared secret. The
  // same key pairs give the same two keys on each call, so the fresh random nonce below is what
  // keeps a key and nonce from being used together twice.
  std::string salt = m_device_public + m_computer_public;
  m_request_key = hkdf(salt, shared, "brindlemor mobile v2 request");
  m_answer_key = hkdf(salt, shared, "brindlemor mobile v2 reply");

  Json inner = Json::object();
  inner["method"] = request.method;
  inner["path"] = request.path;
  inner["headers"] = Json::object();
  for (const auto& [name, value] : request.headers) inner["headers"][name] = value;
  // A JSON string holds text, so a body of arbitrary bytes travels as base64.
  inner["body"] = std_b64(request.body);
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The time is in seconds since 1970 with a fraction. A caller that sets the time or the nonce
  // can send an outdated or a repeated request.
  inner["time"] = request.time.value_or(now);
  inner["nonce"] = request.nonce.empty() ? b64url(random_bytes(16)) : request.nonce;
  std::string nonce = random_bytes(12);
  bool ok = false;
  std::string sealed = aead(true, m_request_key, nonce, inner.dump(), &ok);
  if (!ok) throw std::runtime_error("seal failed");
  return m_device_public + nonce + sealed;
}

std::optional<PhoneAnswer> PhoneStandIn::open_answer(std::string_view sealed) const {
  // 28 is the 12-byte nonce plus the 16-byte tag, the size of a sealed empty text. The check also
  // keeps substr(12) within range. Unlike a request, an answer has no public key in front.
  if (sealed.size() < 28) return std::nullopt;
  bool ok = false;
  std::string plain = aead(false, m_answer_key, sealed.substr(0, 12), sealed.substr(12), &ok);
  if (!ok) return std::nullopt;
  auto inner = parse_json(plain);
  if (!inner || !inner->is_object()) return std::nullopt;
  PhoneAnswer answer;
  // Bytes that do not open give no answer, but an opened object with a missing field or one of the
  // wrong type throws here.
  answer.status = (*inner)["status"].get<int>();
  answer.type = (*inner)["type"].get<std::string>();
  answer.body = std_unb64((*inner)["body"].get<std::string>());
  answer.screens = (*inner)["screens"].get<std::string>();
  return answer;
}

Json PhoneStandIn::push_registration(std::string_view platform) const {
  Json body = Json::object();
  body["platform"] = platform;
  // The token only has the shape of a real one: 10 + 30 = 40 characters for "fcm", and 64
  // hexadecimal digits, as for 32 bytes, for any other platform.
  body["token"] = platform == "fcm" ? std::string("fcm-token:") + std::string(30, 'F') : std::string(64, 'a');
  if (platform == "apns") body["environment"] = "sandbox";
  body["key"] = std_b64(m_notification_key);
  return body;
}

std::optional<Json> PhoneStandIn::open_push(std::string_view sealed_base64) const {
  std::string sealed;
  try {
    // Malformed base64 is reported like a wrong key or altered bytes, as no payload, so the caller
    // has one failure to handle.
    sealed = std_unb64(sealed_base64);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  if (sealed.size() < 28) return std::nullopt;
  bool ok = false;
  std::string plain = aead(false, m_notification_key, std::string_view(sealed).substr(0, 12),
                           std::string_view(sealed).substr(12), &ok);
  if (!ok) return std::nullopt;
  auto payload = parse_json(plain);
  if (!payload) return std::nullopt;
  return *payload;
}

std::map<std::string, std::string> PhoneStandIn::auth_headers() const { return {{"authorization", "Bearer " + token}}; }

std::string PhoneStandIn::keys_url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/keys"; }

// Builds a JSON Web Token: header and claims in base64url joined by a dot, then the signature over
// exactly that text. The claims are signed as given, so expired or otherwise unacceptable ones can
// be minted. Another `kid` changes only the name in the header; the signing key stays the same, so
// the token then names a key the served set may not hold.
std::string PhoneStandIn::mint_token(const Json& claims, std::optional<std::string> kid) const {
  Json header = {{"alg", "RS256"}, {"kid", kid.value_or(key_id())}};
  std::string signed_text = b64url(header.dump()) + "." + b64url(claims.dump());
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::size_t size = 0;
  EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, m_rsa->key);
  // The first call, without a buffer, only asks for the largest signature size; the second signs
  // and sets the size really used.
  EVP_DigestSign(context, nullptr, &size, u(signed_text), signed_text.size());
  std::string signature(size, '\0');
  EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size, u(signed_text),
                 signed_text.size());
  EVP_MD_CTX_free(context);
  signature.resize(size);
  return signed_text + "." + b64url(signature);
}

namespace {

// The length of the whole reply once its head is in: the head, its blank line and the
// body its Content-Length names; nothing while the head is incomplete or has no length.
std::optional<std::size_t> reply_length(std::string_view reply) {
  std::size_t end = reply.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  // The head keeps the line end of its last header, so each header line is closed by one. In
  // "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello" the blank line is found at 34, and the
  // result is 34 + 4 + 5 = 43, the whole reply.
  std::string_view head = reply.substr(0, end + 2);
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos && at + 2 < head.size();) {
    std::size_t next = head.find("\r\n", at + 2);
    std::string_view line = head.substr(at + 2, next - at - 2);
    // Moves on before the checks below, so a line they skip cannot be looked at forever.
    at = next;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != "content-length") continue;
    std::string_view value = line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    std::size_t length = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    // A value without digits or too large for the type counts as no length, and http_from() then
    // reads until the close.
    if (ec != std::errc() || ptr == value.data()) return std::nullopt;
    return end + 4 + length;
  }
  return std::nullopt;
}

}  // namespace

std::string PhoneStandIn::http(int port, std::string_view method, std::string_view path, std::string_view body,
                               const std::map<std::string, std::string>& headers) {
  // An empty source leaves the choice of the sending address to the system.
  return http_from("", port, method, path, body, headers);
}

std::string PhoneStandIn::http_from(std::string_view source, int port, std::string_view method, std::string_view path,
                                    std::string_view body, const std::map<std::string, std::string>& headers) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!source.empty()) {
    sockaddr_in own{};
    own.sin_family = AF_INET;
    if (::inet_pton(AF_INET, std::string(source).c_str(), &own.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
      ::close(fd);
      return "";
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "";
  }
  std::string request = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                        std::to_string(port) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  // These are added after the fixed headers and do not replace them.
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  request += "\r\n";
  request.append(body);
  for (std::size_t sent = 0; sent < request.size();) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    // A failed send does not end the exchange: a server may refuse a request before taking all of
    // its body, and that reply is still read below.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // The reply ends where its Content-Length says, as a phone reads it, whether or not
  // the server closes the connection after it; without a length it ends at the close.
  std::string reply;
  std::optional<std::size_t> whole;
  char buffer[4096];
  while (!whole || reply.size() < *whole) {
    pollfd readable{fd, POLLIN, 0};
    // Waits up to 60 seconds for each piece, not for the whole reply; after that, what has arrived
    // is returned as it is.
    if (::poll(&readable, 1, 60000) <= 0) break;
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
    if (!whole) whole = reply_length(reply);
  }
  ::close(fd);
  return reply;
}

std::pair<int, std::string> PhoneStandIn::split_reply(std::string_view raw) {
  std::size_t end = raw.find("\r\n\r\n");
  // In "HTTP/1.1 200" the status is the three characters from index 9, so 12 is the least that
  // holds one. A reply without a complete head gives status 0 and no body.
  if (raw.size() < 12 || end == std::string_view::npos) return {0, ""};
  return {std::atoi(std::string(raw.substr(9, 3)).c_str()), std::string(raw.substr(end + 4))};
}

std::optional<PhoneAnswer> PhoneStandIn::call(int port, const PhoneRequest& request) {
  // seal() runs before open_answer() here, so the answer key is in place. This is the outer HTTP
  // status; the one the request itself earned is inside the sealed answer, in PhoneAnswer::status.
  auto [status, body] = split_reply(http(port, "POST", "/mobile/v2/sealed", seal(request)));
  if (status != 200) return std::nullopt;
  return open_answer(body);
}

void PhoneStandIn::serve_keys() {
  // Both must start as null: OpenSSL then allocates the numbers, and they are freed here once
  // their bytes are in the key set.
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  EVP_PKEY_get_bn_param(m_rsa->key, OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(m_rsa->key, OSSL_PKEY_PARAM_RSA_E, &e);
  // The first entry is another kind of key under another id, so a client has to choose by `kid`
  // and cannot just take the first. The set is built once, as the key stays the same while the
  // thread runs.
  Json set = {{"keys", Json::array({Json{{"kty", "EC"}, {"kid", "other"}},
                                    Json{{"kty", "RSA"}, {"kid", key_id()}, {"alg", "RS256"}, {"use", "sig"},
                                         {"n", b64url(bn_bytes(n))}, {"e", b64url(bn_bytes(e))}}})}};
  BN_free(n);
  BN_free(e);
  std::string body = set.dump();
  while (!m_stop) {
    pollfd wait{m_listen_fd, POLLIN, 0};
    if (::poll(&wait, 1, 100) <= 0) continue;
    int client = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string request;
    char buffer[4096];
    // Reads up to the blank line but never looks at the request, so any method and path get the
    // key set. A client silent for 10 seconds is answered as well, so it cannot block the thread.
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd readable{client, POLLIN, 0};
      if (::poll(&readable, 1, 10000) <= 0) break;
      ssize_t got = ::read(client, buffer, sizeof buffer);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    // Counted before the reply is sent, so a test whose fetch has returned already finds it in the
    // count.
    ++m_fetches;
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::size_t sent = 0;
    while (sent < reply.size()) {
      ssize_t n_sent = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n_sent <= 0) break;
      sent += static_cast<std::size_t>(n_sent);
    }
    ::close(client);
  }
}

}  // namespace bm::testing
