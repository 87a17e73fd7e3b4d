// Every client of ours that speaks TLS, against one TLS server on 127.0.0.1 whose
// certificates come from a CA made in the test: each must take the right certificate
// and refuse a wrong name, an expired or self-signed certificate, a name where an IP
// address is asked, and a server that offers no more than TLS 1.1; none may offer less
// than TLS 1.2 or send an IP address as the server name. One table of clients by cases,
// so no client can drift from the others again.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "agent/address_check.h"
#include "agent/remote_endpoint.h"
#include "agent/usage_fetch.h"
#include "bot/web_fetch.h"
#include "mail/connection.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/http_request.h"
#include "system/url.h"
#include "template/template_service.h"

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// The caller owns the key, and the deleter travels with the pointer.
KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!key) throw std::runtime_error("no key");
  return key;
}

// The value is in OpenSSL's configuration syntax, such as "DNS:localhost". The context names both
// certificates because some extensions are worked out from them, and no configuration database is
// attached.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("bad extension " + value);
  // X509_add_ext stores a copy, at the end because of the -1, so the original is still ours to
  // free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by the issuer's key (itself when none), valid from
// `from_days` to `to_days` around now.
CertPtr make_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                  const std::string& alt_names, long from_days, long to_days, bool ca) {
  CertPtr cert(X509_new(), &X509_free);
  // Shared by all calls so that no two certificates from the test CA carry the same serial number;
  // the first one gets 2.
  static long serial = 1;
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial);
  // Days become seconds relative to now: -1 is 86,400 seconds ago, and a certificate from -10 to
  // -1 ran out yesterday.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), from_days * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), to_days * 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  // Without an issuer the certificate names itself. Its subject must already be filled in by then,
  // or the issuer name copied below would be empty.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  // The CA has no alternative names and skips this; the server certificates get the names or
  // addresses that clients compare with the host.
  if (!alt_names.empty()) add_extension(cert.get(), signer, NID_subject_alt_name, alt_names);
  // Signing comes last because the signature covers all the fields above, and a later change would
  // break it. Success gives the signature's size, so 0 is the failure.
  if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) == 0) throw std::runtime_error("no signature");
  return cert;
}

void write_pem(const std::filesystem::path& file, X509* cert) {
  // The file is closed when the function returns, which puts the PEM text on disk before a client
  // looks for it.
  std::unique_ptr<FILE, decltype(&fclose)> out(fopen(file.c_str(), "w"), &fclose);
  if (!out || PEM_write_X509(out.get(), cert) != 1) throw std::runtime_error("cannot write " + file.string());
}

// What the server shows in one case.
struct Served {
  // Both pointers are borrowed: the test owns the certificates and keys and keeps them until its
  // last case is done.
  X509* cert;
  EVP_PKEY* key;
  bool old_tls_only = false;  // at most TLS 1.1
};

// A TLS server on 127.0.0.1 that, after each handshake, answers an HTTP request with
// "ok" or, for a mail client, greets first. It remembers the handshakes it finished and
// the server names the clients sent.
class TlsServer {
 public:
  // Builds the whole server before its thread starts, so the thread finds the context, the
  // listener and the stop descriptor ready. Any step that throws does so on the test's own thread.
  TlsServer(const Served& served, bool greets_first) : m_greets_first(greets_first) {
    m_ctx = SSL_CTX_new(TLS_server_method());
    if (!m_ctx || SSL_CTX_use_certificate(m_ctx, served.cert) != 1 || SSL_CTX_use_PrivateKey(m_ctx, served.key) != 1)
      throw std::runtime_error("the server's certificate did not load");
    if (served.old_tls_only) {
      // What an outdated server offers; the library only agrees to it at security level 0.
      SSL_CTX_set_security_level(m_ctx, 0);
      SSL_CTX_set_cipher_list(m_ctx, "DEFAULT:@SECLEVEL=0");
      SSL_CTX_set_min_proto_version(m_ctx, TLS1_VERSION);
      SSL_CTX_set_max_proto_version(m_ctx, TLS1_1_VERSION);
    }
    // The callback runs as soon as the client's hello is in, before a version is agreed. A client
    // that is then turned away over TLS 1.1 has still been noted.
    SSL_CTX_set_client_hello_cb(m_ctx, &TlsServer::note_versions, this);
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one and getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 8) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("the server could not listen");
    m_port = ntohs(address.sin_port);
    // Gives the thread something to wake up for besides a new connection; the destructor writes to
    // it.
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    m_thread = std::thread([this] { serve(); });
  }
  ~TlsServer() {
    // An eventfd takes exactly 8 bytes, hence the 64-bit one.
    std::uint64_t one = 1;
    (void)::write(m_stop, &one, sizeof one);
    // The thread still uses the descriptors and the context, so they are released after the join.
    // A connection being answered is finished first, since the stop is looked at between
    // connections.
    m_thread.join();
    ::close(m_stop);
    ::close(m_listener);
    SSL_CTX_free(m_ctx);
  }
  int port() const { return m_port; }
  // The test reads this while the server thread may be writing, hence the lock here and in the
  // getters below.
  int handshakes() const {
    std::lock_guard lock(m_mutex);
    return m_handshakes;
  }
  std::vector<std::string> server_names() const {
    std::lock_guard lock(m_mutex);
    return m_names;
  }
  // The lowest TLS version any client offered (0x0303 is TLS 1.2), 0 before any hello.
  int lowest_offered() const {
    std::lock_guard lock(m_mutex);
    return m_lowest;
  }

 private:
  // A static function, as OpenSSL wants a plain pointer; the server comes back through arg. It
  // only watches: the result lets the handshake go on whatever was offered.
  static int note_versions(SSL* ssl, int*, void* arg) {
    auto* self = static_cast<TlsServer*>(arg);
    const unsigned char* list = nullptr;
    std::size_t size = 0;
    int lowest = 0;
    // A TLS 1.3 client writes TLS 1.2 in the old version field and puts its real list in this
    // extension, so the extension is asked first.
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_versions, &list, &size) == 1 && size >= 1) {
      // One length byte, then two bytes per version.
      for (std::size_t i = 1; i + 1 < size && i + 1 <= list[0]; i += 2) {
        // For the bytes 04 03 04 03 03 the length is 4 and the pairs at 1 and 3 give 0x0304 and
        // 0x0303, so the lowest is 0x0303. The loop stays within both the extension's size and the
        // list's own length.
        int version = list[i] << 8 | list[i + 1];
        // Keeps the 0x03xx values of SSL 3 and TLS and passes over reserved fillers such as
        // 0x0a0a, which some clients mix in.
        if ((version & 0xff00) == 0x0300 && (lowest == 0 || version < lowest)) lowest = version;
      }
    } else {
      lowest = SSL_client_hello_get0_legacy_version(ssl);
    }
    std::lock_guard lock(self->m_mutex);
    if (self->m_lowest == 0 || lowest < self->m_lowest) self->m_lowest = lowest;
    return SSL_CLIENT_HELLO_SUCCESS;
  }

  // Serves one connection at a time until the stop descriptor is written to.
  void serve() {
    for (;;) {
      pollfd waiting[2] = {{m_listener, POLLIN, 0}, {m_stop, POLLIN, 0}};
      // A poll that was interrupted is simply tried again.
      if (::poll(waiting, 2, -1) < 0) continue;
      // Looked at before the listener, so a stop wins over a connection that is waiting at the
      // same moment.
      if (waiting[1].revents) return;
      int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Limits each read and write to 20 seconds, so a silent client can't hold this thread, and
      // the join in the destructor with it, forever.
      timeval wait{20, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
      answer(fd);
      ::close(fd);
    }
  }
  void answer(int fd) {
    SSL* ssl = SSL_new(m_ctx);
    SSL_set_fd(ssl, fd);
    bool done = SSL_accept(ssl) == 1;
    {
      // Noted before the reply is sent: once a client has its answer, the test finds the handshake
      // and the name already there. The lock is let go before the reads and writes below, which
      // may block.
      std::lock_guard lock(m_mutex);
      if (done) ++m_handshakes;
      // A client that sent no server name gives null and is kept as "", the value the IP address
      // case expects. Refused handshakes add an entry too, so the list has one entry per
      // connection.
      const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
      m_names.push_back(name ? name : "");
    }
    if (done) {
      std::string_view reply;
      if (m_greets_first) {
        reply = "* OK ready\r\n";
      } else {
        std::string head;
        char buffer[4096];
        // A request may come in several pieces, so reading goes on until the blank line that ends
        // the headers. A closed or failed connection ends it early.
        while (head.find("\r\n\r\n") == std::string::npos) {
          int got = SSL_read(ssl, buffer, sizeof buffer);
          if (got <= 0) break;
          head.append(buffer, static_cast<std::size_t>(got));
        }
        reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      }
      SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
      // Tells the client that the data ends here on purpose, so that it need not take the closed
      // socket for a cut-off answer.
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  }

  bool m_greets_first;
  SSL_CTX* m_ctx = nullptr;
  int m_listener = -1;
  int m_stop = -1;
  int m_port = 0;
  // Guards the handshake count, the lowest version and the names; mutable so that the const
  // getters can lock it.
  mutable std::mutex m_mutex;
  int m_handshakes = 0;
  int m_lowest = 0;
  std::vector<std::string> m_names;
  std::thread m_thread;
};

// One client: reaches host:port over TLS and gives what it read, or its error text.
struct Client {
  // Also picks the expected error text at the end of the test: renaming "template service" would
  // send that client to the wrong check.
  const char* name;
  bool greets_first;  // the server speaks first (mail)
  std::function<std::expected<std::string, std::string>(const std::string& host, int port)> reach;
};

std::expected<std::string, std::string> by_http_request(const std::string& host, int port) {
  // The same 20 seconds as the server's own limits, so a stuck exchange ends on both sides.
  auto answer = bm::system::http_request("GET", fmt::format("https://{}:{}/", host, port), {}, std::nullopt,
                                         std::chrono::seconds(20));
  if (!answer) return std::unexpected(answer.error());
  return answer->body;
}

std::expected<std::string, std::string> by_web_fetch(const std::string& host, int port) {
  auto result = bm::bot::http_fetch(fmt::format("https://{}:{}/", host, port), std::nullopt, std::nullopt, "text/plain", {});
  if (auto* page = std::get_if<bm::bot::FetchPage>(&result)) return page->body;
  if (auto* failed = std::get_if<bm::bot::FetchFailed>(&result)) return std::unexpected(failed->message);
  // Any other kind of result becomes an error text, so the table sees it as a failed client and
  // not as an empty page.
  return std::unexpected(std::string("neither a page nor a failure"));
}

std::expected<std::string, std::string> by_template_service(const std::string& host, int port) {
  auto url = bm::system::parse_url(fmt::format("https://{}:{}/template/v1/items/x/download", host, port));
  if (!url) return std::unexpected(std::string("bad address"));
  auto answer = bm::templates::template_exchange(*url, "GET", std::nullopt, std::nullopt, 1024);
  if (!answer) return std::unexpected(answer.error());
  return answer->body;
}

std::expected<std::string, std::string> by_mail(const std::string& host, int port) {
  // With implicit TLS the handshake comes before any mail text, which fits a server that greets
  // once the handshake is done.
  auto stream = bm::mail::mail_connect(host, static_cast<std::uint16_t>(port), bm::mail::MailTls::implicit);
  if (!stream) return std::unexpected(stream.error());
  return bm::mail::mail_read_line(*stream, 1000);
}

std::expected<std::string, std::string> by_usage_reader(const std::string& host, int port) {
  return bm::agent::https_get(fmt::format("https://{}:{}/api/oauth/usage", host, port), {}, std::chrono::seconds(20));
}

std::expected<std::string, std::string> by_remote_endpoint(const std::string& host, int port) {
  auto url = bm::system::parse_url(fmt::format("https://{}:{}/mcp", host, port));
  auto loopback = bm::agent::ip_from_text("127.0.0.1");
  if (!url || !loopback) return std::unexpected(std::string("bad address"));
  // Made by hand: the endpoint check itself never lets loopback through.
  bm::agent::CheckedEndpoint endpoint{*url, {*loopback}, static_cast<std::uint16_t>(port)};
  auto answer = bm::agent::http_exchange(endpoint, "GET", {}, "", std::chrono::seconds(20));
  if (!answer) return std::unexpected(answer.error());
  return answer->body;
}

TEST(TlsClients, EveryClientVerifiesTheServerTheSameWay) {
  bm::testing::TempDir dir("bm-tls");
  KeyPtr ca_key = new_key();
  CertPtr ca = make_cert(ca_key.get(), "Brindlemor test CA", nullptr, nullptr, "", -1, 30, true);
  write_pem(dir / "ca.pem", ca.get());
  // Left empty on purpose: SSL_CERT_FILE replaces the default file alone, and the default
  // certificate folder would still be searched without this.
  std::filesystem::create_directories(dir / "no-roots");
  // Only the test CA is trusted: the system's roots play no part.
  bm::testing::ScopedEnv roots("SSL_CERT_FILE", (dir / "ca.pem").c_str());
  bm::testing::ScopedEnv no_dir("SSL_CERT_DIR", (dir / "no-roots").c_str());

  // All the server certificates share this key, so the cases differ in what the certificate says
  // and not in the key.
  KeyPtr key = new_key();
  auto signed_for = [&](const std::string& names, long from, long to) {
    return make_cert(key.get(), "test server", ca.get(), ca_key.get(), names, from, to, false);
  };
  CertPtr for_localhost = signed_for("DNS:localhost", -1, 30);
  CertPtr for_elsewhere = signed_for("DNS:elsewhere.test", -1, 30);
  // Right name and right CA, so the dates are the one thing to refuse.
  CertPtr expired = signed_for("DNS:localhost", -10, -1);
  // The name and dates are right, but no trusted certificate stands behind it.
  CertPtr self_signed = make_cert(key.get(), "localhost", nullptr, nullptr, "DNS:localhost", -1, 30, false);
  CertPtr for_ip = signed_for("IP:127.0.0.1", -1, 30);
  // An address written as a DNS name must not pass when the client asked for an IP address.
  CertPtr for_ip_as_name = signed_for("DNS:127.0.0.1", -1, 30);
  // Carries a matching name beside the wrong address; the name must not make up for it, as the
  // case connects to 127.0.0.1.
  CertPtr for_other_ip = signed_for("IP:127.0.0.2,DNS:localhost", -1, 30);

  struct Case {
    const char* name;
    Served served;
    std::string host;
    bool accepted;
    int verify;  // the certificate verdict the refusal names; X509_V_OK when it is not the certificate
    std::optional<std::string> server_name;  // the SNI the server must see on an accepted connection
  };
  const Case cases[] = {
      {"right name", {for_localhost.get(), key.get()}, "localhost", true, X509_V_OK, "localhost"},
      {"wrong name", {for_elsewhere.get(), key.get()}, "localhost", false, X509_V_ERR_HOSTNAME_MISMATCH, {}},
      {"expired", {expired.get(), key.get()}, "localhost", false, X509_V_ERR_CERT_HAS_EXPIRED, {}},
      {"self-signed", {self_signed.get(), key.get()}, "localhost", false, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, {}},
      {"right IP address", {for_ip.get(), key.get()}, "127.0.0.1", true, X509_V_OK, ""},
      {"IP address only as a name", {for_ip_as_name.get(), key.get()}, "127.0.0.1", false, X509_V_ERR_IP_ADDRESS_MISMATCH,
       {}},
      {"another IP address", {for_other_ip.get(), key.get()}, "127.0.0.1", false, X509_V_ERR_IP_ADDRESS_MISMATCH, {}},
      {"TLS 1.1 at most", {for_localhost.get(), key.get(), true}, "localhost", false, X509_V_OK, {}},
  };
  const Client clients[] = {
      {"http_request", false, by_http_request},
      {"web fetch", false, by_web_fetch},
      {"template service", false, by_template_service},
      {"mail", true, by_mail},
      {"usage reader", false, by_usage_reader},
      {"remote endpoint", false, by_remote_endpoint},
  };
  // Six clients by eight cases make 48 connections. Each one gets a server of its own, so the
  // handshake count, the names and the lowest version start from nothing.
  for (const Client& client : clients) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", client.name, c.name));
      TlsServer server(c.served, client.greets_first);
      auto got = client.reach(c.host, server.port());
      // Holds for refused cases as well, since the hello is noted before the outcome. Being equal
      // also means that each client still offers TLS 1.2 itself and not TLS 1.3 alone.
      EXPECT_EQ(server.lowest_offered(), TLS1_2_VERSION) << "no client offers less than TLS 1.2";
      if (c.accepted) {
        ASSERT_TRUE(got) << got.error();
        // The mail client gives the greeting without its line ending, the others the two-byte
        // body.
        EXPECT_EQ(*got, client.greets_first ? "* OK ready" : "ok");
        // One name means one connection: a client that quietly tried a second time would fail
        // here.
        ASSERT_EQ(server.server_names().size(), 1u);
        EXPECT_EQ(server.server_names()[0], *c.server_name) << "SNI carries a name and never an IP address";
        continue;
      }
      ASSERT_FALSE(got) << "accepted: " << *got;
      // The refusal has to come during the handshake, before any request could be sent.
      EXPECT_EQ(server.handshakes(), 0) << "the handshake must not finish: " << got.error();
      // The template client answers with its own sentence; the others name the verdict.
      if (std::string_view(client.name) == "template service") {
        EXPECT_EQ(got.error(), "TLS connection to template server failed.");
      } else if (c.verify != X509_V_OK) {
        // Looks for OpenSSL's own wording of the verdict inside the client's message, so being
        // refused for another reason does not pass.
        EXPECT_NE(got.error().find(X509_verify_cert_error_string(c.verify)), std::string::npos) << got.error();
      } else {
        // No certificate is at fault here, so the message has to speak of the protocol.
        EXPECT_NE(got.error().find("protocol"), std::string::npos) << got.error();
      }
    }
  }
}

}  // namespace
