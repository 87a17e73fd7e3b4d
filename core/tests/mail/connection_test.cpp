/*
 * Drives the mail connection layer over live sockets: connecting, reading lines and exact byte
 * counts, writing, and moving to TLS. A RawServer runs a small script against the accepted socket
 * where the exact bytes matter, and a Dovecot server stands behind the tests that need real
 * certificates. Several scripts end in a blocking read, which holds the connection open until the
 * test writes its last line, so those closing writes are part of the test. Trust is steered
 * through SSL_CERT_FILE, which has to be in place before the connect or upgrade it is meant to
 * affect.
 */
#include "mail/connection.h"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "raw_server.h"
#include "support/dovecot_server.h"
#include "support/env.h"
#include "support/files.h"

namespace bm::mail {
namespace {

using testing::RawServer;

// Throws when the connect fails, so a test can hold a MailStream directly and a failure still
// reports its text.
MailStream connect_to(const RawServer& server) {
  auto stream = mail_connect("127.0.0.1", server.port(), MailTls::plain);
  if (!stream) throw std::runtime_error(stream.error());
  return std::move(*stream);
}

TEST(MailConnectionTest, LinesAreCutAtTheirEndingAndCheckedAgainstTheCap) {
  // The cap counts the line ending as well: "abcd\r\n" is 6 bytes and fails a cap of 5, although
  // the line itself has only 4. The accepted line comes back without its ending, however many
  // carriage returns stand before the newline, and an invalid byte such as 0xFF becomes the three
  // bytes of U+FFFD.
  struct Case {
    std::string sent;
    std::size_t cap;
    std::string expected;  // the line, or the error text
    bool ok;
  };
  std::vector<Case> cases = {
      {"abc\r\n", 5, "abc", true},  // exactly the cap with its ending
      {"abcd\r\n", 5, "Mail server response line exceeded 5 bytes.", false},
      {"\r\n", 5, "", true},
      {"x\r\r\n", 10, "x", true},
      {"a\xff" "b\n", 10, "a\xEF\xBF\xBD" "b", true},
      {"\xea\xb0\x80 ok\r\n", 10, "\xea\xb0\x80 ok", true},
  };
  // Lines longer than the read buffer.
  std::string long_line(9000, 'z');
  // 9000 characters and a newline make 9001 bytes, exactly the cap; one more z makes 9002 and must
  // fail.
  cases.push_back({long_line + "\n", 9001, long_line, true});
  cases.push_back({long_line + "z\n", 9001, "Mail server response line exceeded 9001 bytes.", false});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The read after the send keeps the peer from closing early, so the outcome comes from the
    // bytes and the cap and not from a closed connection. The "bye" line at the end of the loop
    // body releases it.
    RawServer server([&](int fd) { RawServer::send(fd, c.sent); RawServer::read_line(fd); });
    MailStream stream = connect_to(server);
    auto line = mail_read_line(stream, c.cap);
    ASSERT_EQ(line.has_value(), c.ok) << "case " << i;
    EXPECT_EQ(c.ok ? *line : line.error(), c.expected) << "case " << i;
    (void)mail_write_all(stream, "bye\n");
  }
}

TEST(MailConnectionTest, ALastLineWithoutEndingIsReturnedAndThenTheCloseIsReported) {
  // The script returns right after sending, so "two" is ended by the close and not by a newline.
  // The close is reported as an error only once nothing is left to hand out.
  RawServer server([](int fd) { RawServer::send(fd, "one\r\ntwo"); });
  MailStream stream = connect_to(server);
  EXPECT_EQ(mail_read_line(stream, 100).value(), "one");
  EXPECT_EQ(mail_read_line(stream, 100).value(), "two");
  auto closed = mail_read_line(stream, 100);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "Mail server closed the connection unexpectedly.");
}

TEST(MailConnectionTest, LiteralsAreReadExactlyFromTheBufferAndTheSocket) {
  std::string literal(20000, '\0');
  // Since 7 is odd, the pattern runs through all 256 byte values, NUL, CR and LF among them. A
  // reader that treated the literal as text or stopped at a newline would not give the same bytes
  // back.
  for (std::size_t i = 0; i < literal.size(); ++i) literal[i] = static_cast<char>(i * 7);
  RawServer server([&](int fd) {
    RawServer::send(fd, "* 1 FETCH {20000}\r\n" + literal + ")\r\nshort");
  });
  MailStream stream = connect_to(server);
  EXPECT_EQ(mail_read_line(stream, 100).value(), "* 1 FETCH {20000}");
  EXPECT_EQ(mail_read_exact(stream, literal.size()).value(), literal);
  EXPECT_EQ(mail_read_line(stream, 100).value(), ")");
  // Only the 5 bytes of "short" are left when 10 are asked for. A partial read is an error, not a
  // shorter result.
  auto cut = mail_read_exact(stream, 10);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "failed to fill whole buffer");
}

TEST(MailConnectionTest, ConnectFailuresNameTheHostAndPort) {
  // Takes the port of a server that is gone by the end of the block, so the next connect to it is
  // refused. The connect inside the block gives that server a client first.
  std::uint16_t port = 0;
  { RawServer server([](int) {}); port = server.port(); (void)mail_connect("127.0.0.1", port, MailTls::plain); }
  auto refused = mail_connect("127.0.0.1", port, MailTls::plain);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("Could not connect to 127.0.0.1:{}: Connection refused", port));
  // An empty host already fails at name resolution, so the text has nothing in front of ":143".
  auto unresolved = mail_connect("", 143, MailTls::plain);
  ASSERT_FALSE(unresolved);
  EXPECT_TRUE(unresolved.error().starts_with("Could not resolve :143: ")) << unresolved.error();
}

TEST(MailConnectionTest, ImplicitTlsVerifiesTheServerCertificate) {
  bm::testing::DovecotServer dovecot;
  {
    bm::testing::ScopedEnv trust("SSL_CERT_FILE", dovecot.ca_file().c_str());
    // Tried once by name and once by address: with the CA in place both handshakes have to
    // succeed.
    for (const char* host : {"localhost", "127.0.0.1"}) {
      auto stream = mail_connect(host, dovecot.imaps_port(), MailTls::implicit);
      ASSERT_TRUE(stream) << stream.error();
      EXPECT_TRUE(stream->is_tls());
      EXPECT_TRUE(mail_read_line(*stream, 65536).value().starts_with("* OK"));
      ASSERT_TRUE(mail_write_all(*stream, "a LOGOUT\r\n"));
      EXPECT_TRUE(mail_read_line(*stream, 65536).value().starts_with("* BYE"));
    }
  }
  // Without the test's CA the certificate is not trusted, and there is no way around that.
  bm::testing::TempDir empty;
  bm::testing::write_file(empty / "none.pem", "");
  // OpenSSL's default lookup consults a certificate file and a certificate directory, so both are
  // pointed at places without a CA. With only one of them redirected, the outcome could depend on
  // the machine's own store.
  bm::testing::ScopedEnv distrust("SSL_CERT_FILE", (empty / "none.pem").c_str());
  bm::testing::ScopedEnv no_dir("SSL_CERT_DIR", empty.path().c_str());
  auto refused = mail_connect("localhost", dovecot.imaps_port(), MailTls::implicit);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(fmt::format("TLS handshake with localhost:{} failed: ", dovecot.imaps_port())))
      << refused.error();
  EXPECT_NE(refused.error().find("certificate verify failed"), std::string::npos) << refused.error();
}

TEST(MailConnectionTest, StartTlsUpgradesAPlainConnectionAndDropsBufferedBytes) {
  bm::testing::DovecotServer dovecot;
  bm::testing::ScopedEnv trust("SSL_CERT_FILE", dovecot.ca_file().c_str());
  // In this mode the connect itself stays plain. The caller reads the greeting, sends STARTTLS and
  // reads the OK before handing the stream to start_tls, which takes it by move and returns the
  // encrypted one.
  auto stream = mail_connect("localhost", dovecot.imap_port(), MailTls::start_tls);
  ASSERT_TRUE(stream) << stream.error();
  EXPECT_FALSE(stream->is_tls());
  EXPECT_TRUE(mail_read_line(*stream, 65536).value().starts_with("* OK"));
  ASSERT_TRUE(mail_write_all(*stream, "a STARTTLS\r\n"));
  EXPECT_TRUE(mail_read_line(*stream, 65536).value().starts_with("a OK"));
  auto upgraded = start_tls(std::move(*stream), "localhost");
  ASSERT_TRUE(upgraded) << upgraded.error();
  EXPECT_TRUE(upgraded->is_tls());
  ASSERT_TRUE(mail_write_all(*upgraded, "b NOOP\r\n"));
  EXPECT_TRUE(mail_read_line(*upgraded, 65536).value().starts_with("b OK"));
  // A stream that is TLS already is not upgraded again; what it had buffered is dropped.
  ASSERT_TRUE(mail_write_all(*upgraded, "c NOOP\r\n"));
  // The cap of 1 makes this read fail, but the bytes it already fetched stay buffered, which the
  // check below relies on.
  auto line = mail_read_line(*upgraded, 1);  // takes the first bytes of the reply into the buffer
  ASSERT_FALSE(line);
  ASSERT_GT(upgraded->buffered(), 0u);
  auto again = start_tls(std::move(*upgraded), "localhost");
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->is_tls());
  EXPECT_EQ(again->buffered(), 0u);
}

// A TLS peer of our own: what a real server never does (pipelining after STARTTLS,
// going away in the middle of a write).
class TlsPeerTest : public ::testing::Test {
 protected:
  // Uses Dovecot's own certificate and key, so a client that trusts Dovecot's CA accepts this peer
  // too.
  void SetUp() override {
    m_ctx = SSL_CTX_new(TLS_server_method());
    ASSERT_EQ(SSL_CTX_use_certificate_chain_file(m_ctx, dovecot.cert_file().c_str()), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(m_ctx, dovecot.key_file().c_str(), SSL_FILETYPE_PEM), 1);
  }
  void TearDown() override { SSL_CTX_free(m_ctx); }
  // Accepts TLS on the socket, runs the script, shuts the session down.
  void serve_tls(int fd, const std::function<void(SSL*)>& script) {
    // The script runs only after a completed handshake. SSL_set_fd does not take ownership of the
    // socket, so SSL_free leaves closing it to the RawServer.
    SSL* ssl = SSL_new(m_ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) script(ssl);
    SSL_free(ssl);
  }

  // Must be declared before trust, whose initializer asks it for the CA path.
  bm::testing::DovecotServer dovecot;
  bm::testing::ScopedEnv trust{"SSL_CERT_FILE", dovecot.ca_file().c_str()};
  SSL_CTX* m_ctx = nullptr;
};

TEST_F(TlsPeerTest, BytesPipelinedAfterTheStartTlsReplyAreNeverRead) {
  RawServer server([&](int fd) {
    RawServer::read_line(fd);
    // Reply and extra line go out in one send so that the client's first read picks up both.
    RawServer::send(fd, "a OK begin TLS now\r\n* 1 EXISTS injected before the handshake\r\n");
    serve_tls(fd, [](SSL* ssl) {
      // The length 23 is the 21 visible characters plus CR and LF. The one-byte SSL_read
      // afterwards waits for the client's "x", so the peer stays until the line has been read.
      SSL_write(ssl, "* after the handshake\r\n", 23);
      char byte;
      SSL_read(ssl, &byte, 1);
    });
  });
  MailStream stream = connect_to(server);
  ASSERT_TRUE(mail_write_all(stream, "a STARTTLS\r\n"));
  EXPECT_EQ(mail_read_line(stream, 100).value(), "a OK begin TLS now");
  ASSERT_GT(stream.buffered(), 0u);  // the injected line came in the same read
  auto upgraded = start_tls(std::move(stream), "localhost");
  ASSERT_TRUE(upgraded) << upgraded.error();
  // If the upgrade kept the plain buffer, the injected line would come out here as though it had
  // arrived encrypted.
  EXPECT_EQ(mail_read_line(*upgraded, 100).value(), "* after the handshake");
  (void)mail_write_all(*upgraded, "x");
}

TEST_F(TlsPeerTest, WritingToAPeerThatWentIsAnErrorNotTheEndOfTheProcess) {
  // The empty script lets the handshake finish and then the peer goes away at once.
  RawServer server([&](int fd) { serve_tls(fd, [](SSL*) {}); });
  auto stream = mail_connect("localhost", server.port(), MailTls::implicit);
  ASSERT_TRUE(stream) << stream.error();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string block(65536, 'w');
  std::expected<void, std::string> wrote;
  // Early writes may still succeed, because the kernel accepts bytes before it learns that the
  // peer is gone. The loop therefore offers up to 50 blocks, 3276800 bytes, and stops at the first
  // error. An unhandled SIGPIPE here would end the whole test process.
  for (int i = 0; i < 50 && wrote; ++i) wrote = mail_write_all(*stream, block);
  ASSERT_FALSE(wrote);
  EXPECT_FALSE(wrote.error().empty());
}

TEST(MailConnectionTest, AStartTlsHandshakeWithAPlainPeerFails) {
  // The peer answers the handshake with ordinary text, so the failure comes from the bytes
  // themselves. Unlike the implicit TLS error, this one names the host without a port.
  RawServer server([](int fd) { RawServer::send(fd, "this is no TLS server\r\n"); RawServer::read_line(fd); });
  MailStream stream = connect_to(server);
  auto upgraded = start_tls(std::move(stream), "localhost");
  ASSERT_FALSE(upgraded);
  EXPECT_TRUE(upgraded.error().starts_with("STARTTLS handshake with localhost failed: ")) << upgraded.error();
}

TEST(MailConnectionTest, ASilentServerTimesTheReadOutAfterTwentySeconds) {
  RawServer server([](int fd) { RawServer::read_line(fd); });
  MailStream stream = connect_to(server);
  auto started = std::chrono::steady_clock::now();
  auto line = mail_read_line(stream, 100);
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(line);
  // This is the system's text for EAGAIN, which a blocking socket returns when its receive timeout
  // runs out. The bound of 19 seconds leaves a little slack below twenty, and the test really does
  // take that long.
  EXPECT_EQ(line.error(), "Resource temporarily unavailable");
  EXPECT_GE(waited, std::chrono::seconds(19));
  (void)mail_write_all(stream, "done\n");
}

TEST(MailConnectionTest, TlsTextsRoundTrip) {
  for (MailTls tls : {MailTls::implicit, MailTls::start_tls, MailTls::plain})
    EXPECT_EQ(mail_tls_from_text(mail_tls_text(tls)), tls);
  EXPECT_EQ(mail_tls_text(MailTls::start_tls), "startTls");
  // The lookup is case-sensitive: "startTls" is known, "starttls" gives no value.
  EXPECT_FALSE(mail_tls_from_text("starttls"));
}

}  // namespace
}  // namespace bm::mail
