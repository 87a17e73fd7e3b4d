/*
 * Runs a real Dovecot on loopback ports with its configuration, users, mail and log in one
 * temporary folder. The constructor writes the certificate, the user file and the configuration,
 * starts the server and returns once both ports answer. Afterwards tests add users, look into a
 * user's mail folder, wait for log lines or cut the running IMAP sessions. The members m_pid,
 * m_uid and m_gid tie these together: the first marks the server's own children, the others go
 * into each user's line.
 */
#include "support/dovecot_server.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "reliability/process.h"
#include "support/files.h"
#include "support/test_ca.h"
#include "support/forked.h"

namespace bm::testing {
namespace {

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  // The port stays 0, so the kernel picks a free one, and getsockname reads it back. The socket is
  // closed again so that Dovecot can bind the number.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("no free port");
  ::close(fd);
  return ntohs(address.sin_port);
}

// Whether the listener accepts, and with greeting, answers with an untagged line.
bool answers(std::uint16_t port, bool greeting) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    if (!greeting) {
      ::close(fd);
      return true;
    }
    // A listener that accepts but stays silent would otherwise block the test; after 2 s it counts
    // as not answering.
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char byte = 0;
    // An IMAP server speaks first, with a line such as "* OK", so one byte is enough.
    ok = ::recv(fd, &byte, 1, 0) == 1 && byte == '*';
  }
  ::close(fd);
  return ok;
}

std::string name_of_uid(uid_t uid) {
  passwd* entry = ::getpwuid(uid);
  // A uid without an entry, as in some containers, is given as its number: 1234 becomes "1234".
  return entry ? entry->pw_name : std::to_string(uid);
}

std::string name_of_gid(gid_t gid) {
  group* entry = ::getgrgid(gid);
  return entry ? entry->gr_name : std::to_string(gid);
}

}  // namespace

DovecotServer::DovecotServer() {
  namespace fs = std::filesystem;
  const fs::path& root = m_dir.path();
  // Dovecot's processes run as other users: they must reach the folder.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // These must exist before the chown below and before the configuration that names them is used.
  for (const char* sub : {"run", "state", "mail", "home"}) fs::create_directories(root / sub);

  m_ca = root / "ca.pem";
  make_test_certificate(root);

  // Run as root, Dovecot wants its own service users and a mail user that is not root;
  // run as anyone else, everything runs as that user.
  bool as_root = ::geteuid() == 0;
  std::string internal_user = as_root ? "dovecot" : name_of_uid(::geteuid());
  std::string internal_group = as_root ? "dovecot" : name_of_gid(::getegid());
  std::string login_user = as_root ? "dovenull" : internal_user;
  // 65534 owns the mail and home folders when the test runs as root; otherwise they stay with the
  // user who made them.
  m_uid = as_root ? 65534 : ::geteuid();
  m_gid = as_root ? 65534 : ::getegid();
  for (const char* sub : {"mail", "home"})
    if (as_root && ::chown((root / sub).c_str(), m_uid, m_gid) != 0) throw std::runtime_error("chown failed");

  m_imap_port = free_port();
  // The first port's socket is already closed, so this call may return the same number; the loop
  // below then asks again.
  m_imaps_port = free_port();
  while (m_imaps_port == m_imap_port) m_imaps_port = free_port();
  // Needs m_uid and m_gid, which go into the line, and has to come before the start so that the
  // server finds its user file.
  add_user(user, password);

  std::string r = root.string();
  // fmt turns the doubled braces into single ones and fills the numbered places: {0} is the
  // folder, {1} the test's pid, which keeps instance names of parallel test processes apart, {2}
  // to {4} the users and group, {5} and {6} the ports. The log_path here is the file that
  // log_text() and wait_for_log() read.
  std::string config = fmt::format(R"(protocols = imap
listen = 127.0.0.1
base_dir = {0}/run
state_dir = {0}/state
instance_name = bm-test-{1}
log_path = {0}/dovecot.log
default_internal_user = {2}
default_internal_group = {3}
default_login_user = {4}
auth_failure_delay = 0
first_valid_uid = 1
first_valid_gid = 1
ssl = yes
ssl_cert = <{0}/cert.pem
ssl_key = <{0}/key.pem
disable_plaintext_auth = no
auth_mechanisms = plain login
# Mail programs sign in with the whole address, as providers expect; the domain is dropped.
auth_username_format = %n
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {0}/passwd
}}
userdb {{
  driver = passwd-file
  args = username_format=%u {0}/passwd
}}
mail_location = maildir:{0}/mail/%u
namespace inbox {{
  inbox = yes
  separator = /
  mailbox Sent {{
    special_use = \Sent
    auto = subscribe
  }}
  mailbox Drafts {{
    special_use = \Drafts
    auto = subscribe
  }}
  mailbox Trash {{
    special_use = \Trash
    auto = subscribe
  }}
  mailbox Junk {{
    special_use = \Junk
    auto = subscribe
  }}
  mailbox Archive {{
    special_use = \Archive
    auto = subscribe
  }}
}}
service imap-login {{
  chroot =
  inet_listener imap {{
    address = 127.0.0.1
    port = {5}
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {6}
    ssl = yes
  }}
}}
service anvil {{
  chroot =
}}
service auth {{
  unix_listener smtp-auth {{
    mode = 0666
  }}
}}
)",
                                   r, ::getpid(), internal_user, internal_group, login_user, m_imap_port, m_imaps_port);
  write_file(root / "dovecot.conf", config);

  reliability::ChildCommand command;
  command.program = "/usr/sbin/dovecot";
  // With -F the server stays in the foreground, so the pid of the started child is that of the
  // master process. The early-exit check, the destructor and drop_imap_sessions() depend on this.
  command.args = {"-F", "-c", (root / "dovecot.conf").string()};
  command.stdout_mode = reliability::ChildCommand::Output::null;
  command.stderr_mode = reliability::ChildCommand::Output::null;
  auto child = reliability::start_child(command);
  if (!child) throw std::runtime_error("dovecot did not start: " + child.error());
  // Read before the child object is moved from.
  m_pid = child->pid;
  m_child = std::move(*child);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // The plain port must send its greeting. On the TLS port the server waits for the client's
  // handshake and sends nothing first, so there a connection is enough.
  while (!answers(m_imap_port, true) || !answers(m_imaps_port, false)) {
    int status = 0;
    // Notices a server that ended early, for example over a bad configuration, without waiting out
    // the 15 s. The log text goes into the exception because the server's own output is discarded.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      throw std::runtime_error("dovecot exited: " + log_text());
    }
    if (std::chrono::steady_clock::now() > until) throw std::runtime_error("dovecot did not listen: " + log_text());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The server is ended in the body, before the members, m_dir among them, are destroyed.
DovecotServer::~DovecotServer() { end_child_group(m_pid, std::chrono::seconds(5)); }

void DovecotServer::add_user(std::string_view name, std::string_view secret) {
  // For ann with the password pw and uid and gid 1000 the line is ann:{PLAIN}pw:1000:1000::
  // followed by her home folder. Colons separate the fields, so neither name nor password may hold
  // one. Lines are collected in m_passwd_lines, as the file is written anew each time.
  m_passwd_lines += fmt::format("{}:{{PLAIN}}{}:{}:{}::{}\n", name, secret, m_uid, m_gid,
                                (m_dir.path() / "home" / name).string());
  write_passwd();
}

void DovecotServer::write_passwd() {
  write_file(m_dir.path() / "passwd", m_passwd_lines);
  // Others may read the file because Dovecot's processes can run as a different user than the
  // test.
  std::filesystem::permissions(m_dir.path() / "passwd", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write |
                                                            std::filesystem::perms::group_read |
                                                            std::filesystem::perms::others_read);
}

// Matches mail_location in the configuration, where the domain has been dropped: pass "ann", not
// the whole address.
std::filesystem::path DovecotServer::maildir(std::string_view name) const { return m_dir.path() / "mail" / name; }

std::string DovecotServer::log_text() const {
  std::ifstream in(m_dir.path() / "dovecot.log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool DovecotServer::wait_for_log(std::size_t from, std::string_view text, std::chrono::milliseconds within) const {
  const auto until = std::chrono::steady_clock::now() + within;
  // The watch is set before the log is first read. A line written between the reading and the poll
  // then leaves an event that wakes the poll, so it is not missed. The log file must already
  // exist, or the answer is false at once.
  int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0) return false;
  bool watched = ::inotify_add_watch(watch, (m_dir.path() / "dovecot.log").c_str(), IN_MODIFY) >= 0;
  bool found = false;
  while (watched) {
    std::string log = log_text();
    // `from` is a log size taken earlier: with 100, a log of 140 bytes is searched from byte 100
    // on, so older matches do not count.
    if (log.size() > from && log.find(text, from) != std::string::npos) {
      found = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd changed{watch, POLLIN, 0};
    // After a timeout the loop reads the log once more before the check of the time left ends it.
    if (::poll(&changed, 1, static_cast<int>(left.count())) <= 0) continue;
    // Takes the waiting events out, or the next poll would return at once for a change already
    // seen.
    char events[4096];
    (void)::read(watch, events, sizeof events);
  }
  ::close(watch);
  return found;
}

// Kills the IMAP session processes that are direct children of the server and waits for their end,
// while the server itself keeps running. Returns how many it killed, 0 when no session is open.
std::size_t DovecotServer::drop_imap_sessions() {
  std::vector<int> ended;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only folders named by digits alone are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid ...": the name may hold blanks, so it ends at the last ")".
    auto open = stat.find('(');
    auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    // From "812 (imap) S 790 ..." this leaves " S 790 ...", so the state is S and the parent 790.
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = -1;
    rest >> state >> parent;
    // The exact name leaves out the imap-login processes, and the parent check leaves out sessions
    // of other Dovecot servers on the machine.
    if (stat.substr(open + 1, close - open - 1) != "imap" || parent != m_pid) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    // Opened before the kill, since the handle goes on meaning this process even after the server
    // has reaped it and the pid is free again.
    int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0) continue;
    if (::kill(pid, SIGKILL) == 0)
      ended.push_back(handle);
    else
      ::close(handle);
  }
  // Signals are sent to all of them first, then each end is awaited: a pidfd becomes readable when
  // its process has ended. Each wait lasts at most 10 s.
  for (int handle : ended) {
    pollfd gone{handle, POLLIN, 0};
    (void)::poll(&gone, 1, 10'000);
    ::close(handle);
  }
  return ended.size();
}

}  // namespace bm::testing
