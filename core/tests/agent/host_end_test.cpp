// Asking a host to end: a real host, a socket nobody serves, and stand-in hosts that
// ignore the ask or drop the connection.
#include "agent/host_end.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "agent/host_socket.h"
#include "agent_test_support.h"
#include "host_test_util.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(AskHostEnd, ARealHostEndsAtOnce) {
  testing::LogWatch log;
  testing::HostSession host({testing::fake_agent(), "line ready", "wait"});
  ASSERT_TRUE(testing::wait_peek(host.socket(), "ready").has_value());
  auto went = ask_host_end(host.socket(), 8s);
  ASSERT_TRUE(went.has_value()) << went.error();
  EXPECT_TRUE(*went);
  EXPECT_TRUE(host.wait_gone());
  EXPECT_EQ(log.count("terminal: " + host.id() + ": end asked"), 1u);
}

TEST(AskHostEnd, NobodyListening) {
  testing::LogWatch log;
  bm::testing::TempDir dir("bm-end");
  std::string socket = (dir / "sock").string();
  {
    // The inner scope closes the listener but leaves its socket file behind, so the ask meets a
    // path that exists with nobody accepting on it.
    auto listener = listen_unix(socket);
    ASSERT_TRUE(listener.has_value());
  }
  ASSERT_TRUE(fs::exists(socket));
  auto went = ask_host_end(socket, 1s);
  ASSERT_FALSE(went.has_value());
  EXPECT_EQ(went.error(), "This session has no running terminal now.");
  EXPECT_FALSE(log.has("end asked"));
}

// Accepts one viewer; then reads until it goes, or closes it once the ask has come.
class StandInHost {
 public:
  // The socket is listening before the thread starts, so a client can connect as soon as the
  // constructor returns, even if accept has not run yet.
  StandInHost(const std::string& socket, bool drop) : m_listener(*listen_unix(socket)) {
    m_thread = std::thread([this, drop] {
      system::UniqueFd viewer(::accept(m_listener.get(), nullptr, nullptr));
      char frame[5];
      if (drop) {
        ::recv(viewer.get(), frame, sizeof frame, MSG_WAITALL);
        return;
      }
      // Bytes are discarded unanswered until recv gives 0 or an error, so this side never hangs up
      // first.
      while (::recv(viewer.get(), frame, 1, 0) > 0) {
      }
    });
  }
  // The thread uses m_listener through this, so it must finish before the members are destroyed.
  // The join blocks until a client has connected and the thread's reading is over.
  ~StandInHost() { m_thread.join(); }

 private:
  system::UniqueFd m_listener;
  std::thread m_thread;
};

TEST(AskHostEnd, AHostThatIgnoresTheAsk) {
  bm::testing::TempDir dir("bm-end");
  std::string socket = (dir / "sock").string();
  StandInHost host(socket, false);
  auto went = ask_host_end(socket, 300ms);
  ASSERT_TRUE(went.has_value()) << went.error();
  EXPECT_FALSE(*went) << "neither the end nor the socket's removal came";
}

TEST(AskHostEnd, ALostConnectionCountsAsTheEnd) {
  bm::testing::TempDir dir("bm-end");
  std::string socket = (dir / "sock").string();
  StandInHost host(socket, true);
  auto went = ask_host_end(socket, 300ms);
  ASSERT_TRUE(went.has_value()) << went.error();
  EXPECT_TRUE(*went);
  // The socket file is still there, so the true result came from the closed connection and not
  // from the file's removal.
  EXPECT_TRUE(fs::exists(socket));
}

}  // namespace
}  // namespace bm::agent
