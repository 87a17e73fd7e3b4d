// Only this account reaches a session's terminal: the socket file is private from the
// moment it exists, and a client of another account is turned away at accept.
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "agent/host_socket.h"
#include "host_test_util.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

class UmaskFor {
 public:
  explicit UmaskFor(mode_t mask) : m_before(::umask(mask)) {}
  ~UmaskFor() { ::umask(m_before); }

 private:
  mode_t m_before;
};

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 07777;
  return info.st_mode & 07777;
}

// Opens the folder and the socket to everyone, as a careless desktop could, so that
// only the host's own check stands between another account and the terminal.
void open_to_everyone(const std::string& socket) {
  ::chmod(fs::path(socket).parent_path().c_str(), 0755);
  ::chmod(socket.c_str(), 0777);
}

// In a child running as nobody: connects, optionally sends bytes, and exits with 0
// when the host closed the connection without sending a byte (a reset, when it left
// bytes unread), 1 when it sent some, 2 when it could not connect, 3 when it could not
// drop to nobody, 4 when the host neither answered nor closed.
pid_t connect_as_nobody(const std::string& socket, std::string bytes) {
  pid_t child = ::fork();
  if (child != 0) return child;
  if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
  auto conn = connect_unix(socket);
  if (!conn) ::_exit(2);
  if (!bytes.empty()) (void)send_all(conn->get(), bytes);
  set_receive_timeout(conn->get(), 5s);
  char first;
  ssize_t got = ::recv(conn->get(), &first, 1, 0);
  if (got > 0) ::_exit(1);
  ::_exit(got == 0 || errno == ECONNRESET ? 0 : 4);
}

int exit_status(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(HostAccess, TheSocketIsBornPrivateWhateverTheUmask) {
  UmaskFor lax(022);
  bm::testing::TempDir dir("bm-host");
  fs::path folder = dir / "sessions" / "s-1";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);

  auto listener = listen_unix((folder / "plain").string());
  ASSERT_TRUE(listener.has_value()) << listener.error();
  EXPECT_EQ(mode_of(folder / "plain") & 077, 0) << std::oct << mode_of(folder / "plain");
  EXPECT_EQ(::umask(022), 022) << "the umask was left changed";

  HostSession host({fake_agent(), "wait"});
  ASSERT_EQ(host.start_status(), 0) << host.start_errors();
  EXPECT_EQ(mode_of(host.socket()) & 077, 0) << std::oct << mode_of(host.socket());
  EXPECT_EQ(mode_of(host.folder()) & 077, 0) << std::oct << mode_of(host.folder());
}

TEST(HostAccess, ThePeerCheckTellsThisAccountFromAnother) {
  bm::testing::TempDir dir("bm-host");
  std::string socket = (dir / "sock").string();
  auto listener = listen_unix(socket);
  ASSERT_TRUE(listener.has_value()) << listener.error();

  auto own = connect_unix(socket);
  ASSERT_TRUE(own.has_value());
  system::UniqueFd accepted(::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(peer_uid(accepted.get()), ::geteuid());
  EXPECT_TRUE(peer_is_own_account(accepted.get()));

  if (::geteuid() != 0) GTEST_SKIP() << "another account's client needs root to make";
  open_to_everyone(socket);
  pid_t child = connect_as_nobody(socket, "");
  pollfd ready{listener->get(), POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 5000), 1) << "the child never connected";
  system::UniqueFd foreign(::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(foreign);
  EXPECT_EQ(peer_uid(foreign.get()), kNobody);
  EXPECT_FALSE(peer_is_own_account(foreign.get()));
  foreign.reset();
  EXPECT_EQ(exit_status(child), 0);
}

TEST(HostAccess, AClientOfAnotherAccountCannotTypeIntoTheTerminal) {
  if (::geteuid() != 0) GTEST_SKIP() << "another account's client needs root to make";
  HostSession host({fake_agent(), "line ready", "echo"});
  ASSERT_EQ(host.start_status(), 0) << host.start_errors();
  ASSERT_TRUE(wait_peek(host.socket(), "ready").has_value());
  open_to_everyone(host.socket());

  pid_t viewer_child = connect_as_nobody(host.socket(), encode_frame(FrameKind::Input, "intruder\r"));
  EXPECT_EQ(exit_status(viewer_child), 0) << "the host served a client of another account";
  pid_t peek_child = connect_as_nobody(host.socket(), encode_peek(5, std::nullopt));
  EXPECT_EQ(exit_status(peek_child), 0) << "the host answered a peek of another account";
  EXPECT_TRUE(host.log_has("a client of another account (uid 65534) was refused"));

  Viewer mine(host.socket());
  ASSERT_TRUE(mine.wait_replay());
  mine.type("mine\r");
  ASSERT_TRUE(mine.wait_output("echo: mine"));
  EXPECT_EQ(mine.output.find("intruder"), std::string::npos) << mine.output;
}

}  // namespace
}  // namespace bm::agent
