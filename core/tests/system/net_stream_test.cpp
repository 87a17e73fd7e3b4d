// The shared connection's deadlines, against peers on 127.0.0.1 that take the
// connection and then say nothing: neither the handshake nor a read may outlast its
// deadline, and what ends them is told apart from a refusal.
#include "system/net_stream.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace bm::system {
namespace {

using namespace std::chrono_literals;

// Listens on 127.0.0.1; the kernel completes connections that nobody ever answers.
class SilentPeer {
 public:
  SilentPeer() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The zeroed address asks for port 0, so bind lets the kernel choose a free port and
    // getsockname has to read it back. The member initializers have already run, so a failed
    // socket call shows here as a negative descriptor.
    if (m_fd.get() < 0 || ::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_fd.get(), 4) != 0 || ::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("the peer could not listen");
    m_port = ntohs(address.sin_port);
  }
  std::uint16_t port() const { return m_port; }

 private:
  UniqueFd m_fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  std::uint16_t m_port = 0;
};

TEST(NetStream, AHandshakeOrAReadEndsAtItsDeadline) {
  SilentPeer peer;
  // Each pass opens a connection of its own, because the TLS attempt leaves bytes sent on the
  // first one.
  for (bool tls : {true, false}) {
    SCOPED_TRACE(tls ? "handshake" : "read");
    auto stream = NetStream::open("127.0.0.1", peer.port(), 5s, net_deadline(5s));
    ASSERT_TRUE(stream) << stream.error().text;
    auto started = NetClock::now();
    // Starts as a success. A read that returned without an error would leave it so, and the
    // assertion below would fail.
    std::expected<void, NetError> done;
    if (tls) {
      done = stream->start_tls("localhost", started + 300ms);
    } else {
      char byte;
      auto got = stream->read_some(&byte, 1, started + 300ms);
      if (!got) done = std::unexpected(got.error());
    }
    auto took = NetClock::now() - started;
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().fault, NetFault::timed_out) << done.error().text;
    EXPECT_GE(took, 300ms);
    // The upper bound equals the limits given to open, so a wait that used those instead of its
    // own 300 ms would fail here.
    EXPECT_LT(took, 5s);
  }
}

TEST(NetStream, RefusalsAndNamesThatDoNotResolveSayWhy) {
  std::uint16_t closed_port = 0;
  {
    // The inner scope closes the listener, which leaves a port number that was just valid and now
    // has nobody behind it.
    SilentPeer gone;
    closed_port = gone.port();
  }
  auto refused = NetStream::open("127.0.0.1", closed_port, 5s, net_deadline(5s));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().fault, NetFault::connect);
  EXPECT_EQ(refused.error().text, "Connection refused");
  auto unknown = resolve_host("", 80);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().fault, NetFault::resolve);
  // An attempt on this closed port would be refused, so the timeout text shows that the deadline
  // is checked before connecting.
  auto past = NetStream::open("127.0.0.1", closed_port, 5s, NetClock::now() - 1s);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().text, "Connection timed out") << "no attempt starts past the deadline";
  EXPECT_EQ(bare_host("[::1]"), "::1");
  EXPECT_TRUE(is_ip_literal("[::1]"));
  EXPECT_TRUE(is_ip_literal("127.0.0.1"));
  EXPECT_FALSE(is_ip_literal("127.1"));
  EXPECT_FALSE(is_ip_literal("localhost"));
}

}  // namespace
}  // namespace bm::system
