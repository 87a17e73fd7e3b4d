/*
 * Sets up and runs a private Postfix for tests: it writes main.cf, the mailbox table and master.cf
 * into a temporary folder, starts the master and returns from the constructor once the three
 * listeners answer. Mailbox paths, the delivery uid and gid, the sign-in socket and the
 * certificate all come from the Dovecot server passed in, which therefore has to be set up first
 * and stay alive while Postfix is used. The log file does double duty, as text for tests and as
 * the sign that a start failed over a port and may be repeated. The destructor ends the wrapper
 * process and then the master itself.
 */
#include "support/postfix_server.h"

#include <arpa/inet.h>
#include <filesystem>
#include <fmt/format.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/forked.h"

namespace bm::testing {
namespace {

// Binds to port 0 so that the kernel picks a free port, reads the number back and closes the
// socket so that Postfix can bind it. The set holds ports already spoken for; a number that is in
// it is passed over and another is asked for.
std::uint16_t free_port(std::set<std::uint16_t>& taken) {
  for (;;) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no free port");
    ::close(fd);
    if (taken.insert(ntohs(address.sin_port)).second) return ntohs(address.sin_port);
  }
}

// Whether the port accepts a connection; with greeting, whether its first byte is '2'.
bool answers(std::uint16_t port, bool greeting) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // Without a greeting to check, the connection alone is enough.
    ok = !greeting;
    if (greeting) {
      // A listener that accepts but stays silent costs at most five seconds here and counts as not
      // answering.
      timeval timeout{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      char byte = 0;
      ok = ::recv(fd, &byte, 1, 0) == 1 && byte == '2';
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

// The configuration is written once, while ports and master.cf are made anew for each start
// attempt. Throws when a precondition fails, when Postfix exits for a reason other than a taken
// port, or when it does not listen within 60 seconds.
PostfixServer::PostfixServer(const DovecotServer& dovecot, const std::vector<std::string>& users) : m_dovecot(dovecot) {
  namespace fs = std::filesystem;
  if (::geteuid() != 0) throw std::runtime_error("Postfix needs root to start its master");
  passwd* owner = ::getpwnam("postfix");
  if (!owner) throw std::runtime_error("the postfix user is missing (install postfix)");
  const fs::path& root = m_dir.path();
  // Mode 755, because daemons running as the postfix user and the delivery agent running as the
  // mail user must be able to pass through this folder.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  for (const char* sub : {"conf", "queue", "data"}) fs::create_directories(root / sub);
  // The master keeps its lock and the TLS session cache in the data folder as "postfix".
  if (::chown((root / "data").c_str(), owner->pw_uid, owner->pw_gid) != 0) throw std::runtime_error("chown failed");

  // Seeded with Dovecot's ports and kept across attempts, so a retry never picks a number that an
  // earlier attempt used.
  std::set<std::uint16_t> taken{dovecot.imap_port(), dovecot.imaps_port()};
  add_mailbox(DovecotServer::user);
  for (const std::string& user : users) add_mailbox(user);
  // The table has to be complete by now: main.cf refers to it as a texthash file, which Postfix
  // reads into memory when a daemon opens it.
  write_file(root / "conf" / "mailboxes", m_mailboxes);

  // The maildirs belong to Dovecot's mail user; the delivery agent writes as it.
  struct stat mail_dir {};
  // The owner and group found here become the static uid and gid maps below. virtual_minimum_uid
  // is lowered to 1 so that a system account with a low uid is accepted.
  if (::stat(dovecot.maildir("").c_str(), &mail_dir) != 0) throw std::runtime_error("no Dovecot mail folder");

  std::string r = root.string();
  // {0} is the temporary root, {1} and {2} the mail owner's uid and gid, {3} Dovecot's sign-in
  // socket, {4} and {5} its certificate and key. Both transports are set to error, so mail for
  // another domain has no way out even if a restriction let it in.
  std::string main_cf = fmt::format(R"(compatibility_level = 3.6
queue_directory = {0}/queue
data_directory = {0}/data
myhostname = bm-test.localhost
mydomain = localhost
myorigin = localhost
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
maillog_file_prefixes = {0}
maillog_file = {0}/postfix.log
alias_maps =
alias_database =
smtputf8_enable = no
biff = no
virtual_mailbox_domains = localhost
virtual_mailbox_base = /
virtual_mailbox_maps = texthash:{0}/conf/mailboxes
virtual_uid_maps = static:{1}
virtual_gid_maps = static:{2}
virtual_minimum_uid = 1
default_transport = error:this test server delivers to localhost alone
relay_transport = error:this test server delivers to localhost alone
smtpd_relay_restrictions = permit_sasl_authenticated, reject_unauth_destination
smtpd_recipient_restrictions = reject_unauth_destination
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = {3}
smtpd_tls_security_level = may
smtpd_tls_cert_file = {4}
smtpd_tls_key_file = {5}
smtpd_tls_auth_only = no
smtpd_tls_loglevel = 1
)",
                                    r, mail_dir.st_uid, mail_dir.st_gid, dovecot.auth_socket().string(),
                                    dovecot.cert_file().string(), dovecot.key_file().string());
  write_file(root / "conf" / "main.cf", main_cf);

  // A free port can be taken by another test between choosing it and the master's bind:
  // such a start is tried again on fresh ports.
  for (int attempt = 1;; ++attempt) {
    m_smtp_port = free_port(taken);
    m_smtps_port = free_port(taken);
    m_login_port = free_port(taken);
    // The -o lines override main.cf for the listener above them. The postlog service must stay in
    // the list, since maillog_file is written through postlogd and the retry below depends on that
    // log.
    std::string master_cf = fmt::format(R"(127.0.0.1:{0} inet n - n - - smtpd
127.0.0.1:{1} inet n - n - - smtpd
  -o smtpd_tls_wrappermode=yes
  -o smtpd_tls_security_level=encrypt
127.0.0.1:{2} inet n - n - - smtpd
  -o smtpd_tls_security_level=none
  -o smtpd_sasl_mechanism_filter=login
pickup unix n - n 60 1 pickup
cleanup unix n - n - 0 cleanup
qmgr unix n - n 300 1 qmgr
tlsmgr unix - - n 1000? 1 tlsmgr
rewrite unix - - n - - trivial-rewrite
bounce unix - - n - 0 bounce
defer unix - - n - 0 bounce
trace unix - - n - 0 bounce
verify unix - - n - 1 verify
flush unix n - n 1000? 0 flush
proxymap unix - - n - - proxymap
smtp unix - - n - - smtp
relay unix - - n - - smtp
showq unix n - n - - showq
error unix - - n - - error
retry unix - - n - - error
discard unix - - n - - discard
local unix - n n - - local
virtual unix - n n - - virtual
lmtp unix - - n - - lmtp
anvil unix - - n - 1 anvil
scache unix - - n - 1 scache
postlog unix-dgram n - n - 1 postlogd
)",
                                        m_smtp_port, m_smtps_port, m_login_port);
    write_file(root / "conf" / "master.cf", master_cf);

    reliability::ChildCommand command;
    command.program = "/usr/sbin/postfix";
    // start-fg keeps the command in the foreground, so the child's exit can be noticed while
    // waiting for the listeners.
    command.args = {"-c", (root / "conf").string(), "start-fg"};
    command.stdout_mode = reliability::ChildCommand::Output::null;
    command.stderr_mode = reliability::ChildCommand::Output::null;
    auto child = reliability::start_child(command);
    if (!child) throw std::runtime_error("postfix did not start: " + child.error());
    m_pid = child->pid;
    m_child = std::move(*child);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The implicit TLS port is only tested for a connection: there the client has to speak first,
    // so no plain greeting would arrive.
    while (!answers(m_smtp_port, true) || !answers(m_login_port, true) || !answers(m_smtps_port, false)) {
      int status = 0;
      // With WNOHANG this returns the pid only once the child has exited. It is then reaped, and
      // -1 marks that there is no child left.
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        std::string log = log_text();
        // Leaves the wait loop for another attempt; a fourth failed start throws even when the
        // port was the cause.
        if (attempt < 4 && log.find("Address already in use") != std::string::npos) break;
        throw std::runtime_error("postfix exited: " + log);
      }
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("postfix did not listen: " + log_text());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Still positive when the listeners answered; -1 when the loop was left for a retry.
    if (m_pid > 0) return;
    std::error_code ignored;
    // The old log would still contain the address error and make a different failure in the next
    // attempt look like a taken port.
    fs::remove(root / "postfix.log", ignored);
  }
}

PostfixServer::~PostfixServer() {
  // The master leaves the wrapper's process group for a session of its own, so it is
  // ended by the pid it writes, and waited for before its folders go.
  pid_t master = 0;
  std::ifstream(m_dir.path() / "queue" / "pid" / "master.pid") >> master;
  end_child_group(m_pid, std::chrono::seconds(10));
  // The pid stays 0 when the file could not be read. It must not reach kill, where 0 means the
  // caller's own process group.
  if (master <= 0 || ::kill(master, SIGTERM) != 0) return;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Signal 0 delivers nothing and only tells whether the pid still exists. After ten seconds the
  // master is killed outright.
  while (::kill(master, 0) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(master, SIGKILL);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void PostfixServer::add_mailbox(std::string_view user) {
  // Relative to the base "/": the maildir's absolute path without its first slash, and a
  // closing slash that asks for maildir delivery.
  std::string path = m_dovecot.maildir(user).string();
  // With a maildir of /srv/mail/ann, the user ann gets the line "ann@localhost srv/mail/ann/".
  m_mailboxes += fmt::format("{}@{} {}/\n", user, domain, path.substr(1));
}

std::string PostfixServer::log_text() const {
  // A log that does not exist yet gives an empty string.
  std::ifstream in(m_dir.path() / "postfix.log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace bm::testing
