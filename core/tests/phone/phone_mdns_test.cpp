// The phone's multicast DNS answers, byte by byte, and the responder the phone host starts
// on the loopback, asked over the real multicast group.
#include "phone/phone_mdns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "phone/phone_start.h"
#include "phone_fixture.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/forked.h"

namespace bm::phone {
namespace {

namespace fs = std::filesystem;

// A question datagram: the ID, then each question's name, type and class.
std::string query(std::uint16_t id, std::vector<std::tuple<std::string, std::uint16_t, std::uint16_t>> questions,
                  std::optional<std::uint16_t> claimed = std::nullopt) {
  std::string out;
  auto put16 = [&](std::uint16_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xFF);
  };
  put16(id);
  put16(0);
  put16(claimed.value_or(static_cast<std::uint16_t>(questions.size())));
  put16(0);
  put16(0);
  put16(0);
  for (const auto& [name, type, klass] : questions) {
    write_dns_name(out, std::nullopt, name);
    put16(type);
    put16(klass);
  }
  return out;
}

constexpr std::array<std::uint8_t, 4> kAddress{192, 168, 1, 20};

// The SRV record's port of an answer for an instance of the given name.
std::uint16_t answered_port(const std::string& answer, std::string_view instance) {
  std::string srv_name;
  write_dns_name(srv_name, instance, kServiceName);
  std::size_t at = answer.find(srv_name + std::string("\0\x21", 2));
  if (at == std::string::npos) return 0;
  std::size_t port_at = at + srv_name.size() + 2 + 2 + 4 + 2 + 4;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(answer[port_at]) * 256 +
                                    static_cast<unsigned char>(answer[port_at + 1]));
}

TEST(PhoneMdns, OnlyQuestionsForTheServiceAreAnswered) {
  const std::pair<std::string, bool> cases[] = {
      {query(7, {{"_brindlemor._tcp.local", 12, 1}}), true},
      {query(7, {{"_BRINDLEMOR._TCP.LOCAL", 12, 1}}), true},
      {query(7, {{"_brindlemor._tcp.local", 12, 0x8001}}), true},
      {query(7, {{"_other._tcp.local", 12, 1}, {"_brindlemor._tcp.local", 12, 1}}), true},
      {query(7, {{"_brindlemor._udp.local", 12, 1}}), false},
      {query(7, {{"_brindlemor._tcp.local", 255, 1}}), false},
      {query(7, {{"_brindlemor._tcp.local", 12, 3}}), false},
      {query(7, {{"_brindlemor._tcp.local", 12, 1}}, 2), false},
      {query(7, {}), false},
      {std::string("\0\7\0\0\0\1", 6), false},
      // A name that points at itself.
      {std::string("\0\7\0\0\0\1\0\0\0\0\0\0\xC0\x0C\0\x0C\0\x01", 18), false},
      // A pointer past the end.
      {std::string("\0\7\0\0\0\1\0\0\0\0\0\0\xC0\x7F\0\x0C\0\x01", 18), false},
      // A label longer than what is left.
      {std::string("\0\7\0\0\0\1\0\0\0\0\0\0\x30zz", 15), false},
  };
  for (const auto& [datagram, answered] : cases)
    EXPECT_EQ(answer_mdns_query(datagram, "Desk", 7386, kAddress).has_value(), answered)
        << ::testing::PrintToString(datagram);

  // A question that reaches the service name through a pointer to the first one.
  std::string two = query(9, {{"_brindlemor._tcp.local", 1, 1}}, 2) + std::string("\xC0\x0C\0\x0C\0\x01", 6);
  EXPECT_TRUE(answer_mdns_query(two, "Desk", 7386, kAddress));
}

TEST(PhoneMdns, TheAnswerCarriesTheFourRecords) {
  auto answer = answer_mdns_query(query(0xBEEF, {{"_brindlemor._tcp.local", 12, 1}}), "Desk", 7386, kAddress);
  ASSERT_TRUE(answer);
  std::string expected("\xBE\xEF\x84\0\0\0\0\x04\0\0\0\0", 12);
  std::string service;
  write_dns_name(service, std::nullopt, kServiceName);
  std::string instance;
  write_dns_name(instance, "Desk", kServiceName);
  std::string target;
  write_dns_name(target, std::nullopt, "brindlemor.local");
  auto head = [](std::uint16_t type, std::size_t length) {
    return std::string{'\0', static_cast<char>(type), '\0', '\x01', '\0', '\0', '\0', '\x78', '\0',
                       static_cast<char>(length)};
  };
  EXPECT_EQ(instance.size(), 29u) << "1 + 4 + 1 + 11 + 1 + 4 + 1 + 5 + 1";
  expected += service + head(12, instance.size()) + instance;
  expected += instance + head(33, 6 + target.size()) + std::string("\0\0\0\0\x1c\xda", 6) + target;
  expected += instance + head(16, 1) + std::string(1, '\0');
  expected += target + head(1, 4) + "\xC0\xA8\x01\x14";
  EXPECT_EQ(*answer, expected);

  std::string dotted;
  write_dns_name(dotted, "my.desk", "a..b.");
  EXPECT_EQ(dotted, std::string("\x07my.desk\x01" "a\x01" "b\0", 13)) << "the first label is whole";
}

TEST(PhoneMdns, TheInstanceNameIsOneLabelOfAtMost63Bytes) {
  EXPECT_EQ(mdns_instance_name(std::string(70, 'a')), std::string(63, 'a'));
  std::string korean(61, 'a');
  korean.append("가");  // the character would end at byte 64
  EXPECT_EQ(mdns_instance_name(korean), std::string(61, 'a'));
  EXPECT_EQ(mdns_instance_name(std::string("De\0sk", 5)), "Desk");
  auto refused = start_announcer(std::string(3, '\0'), 7386, "127.0.0.1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the name is empty");
}

class PhoneAnnouncer : public testing::PhoneHostTest {};

// The test's thread moves into a network namespace that has only the loopback (where this
// machine allows one), so the announcement and the answers stay on this machine; the host's
// sockets and threads are made from this thread, so they live there too. The thread goes back
// to its namespace at the end. No fork: a child of this threaded process may inherit held locks.
class OwnNetwork {
 public:
  OwnNetwork() {
    if (::geteuid() != 0) return;
    m_old = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_old < 0 || ::unshare(CLONE_NEWNET) != 0) return;
    m_moved = true;
    m_up = std::system("ip link set lo up multicast on") == 0;
  }
  ~OwnNetwork() {
    if (m_moved) (void)!::setns(m_old, CLONE_NEWNET);
    if (m_old >= 0) ::close(m_old);
  }
  bool moved() const { return m_moved; }
  bool up() const { return m_up; }

 private:
  int m_old = -1;
  bool m_moved = false;
  bool m_up = false;
};

TEST_F(PhoneAnnouncer, APhoneOnTheLoopbackFindsTheListenersPort) {
  OwnNetwork network;
  if (::geteuid() == 0) {
    ASSERT_TRUE(network.moved()) << "root could not make a network namespace";
  }
  if (network.moved()) {
    ASSERT_TRUE(network.up()) << "ip link set lo up failed";
  }
  bm::testing::LogSince log;
  auto port = start_phone_host(host, true);
  ASSERT_TRUE(port) << port.error();
  EXPECT_TRUE(log.has("phone: mdns socket bound to 0.0.0.0:5353 with SO_REUSEADDR")) << log.text();

  // The phone asks the group over the loopback and takes the answer sent back to it.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  in_addr loopback{};
  ::inet_pton(AF_INET, "127.0.0.1", &loopback);
  ASSERT_EQ(::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback), 0);
  timeval wait{0, 200000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(5353);
  ::inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
  std::string asked = query(0x4242, {{"_brindlemor._tcp.local", 12, 0x8001}});
  std::string instance = mdns_instance_name(host->computer_name);
  bool found = false;
  std::string heard;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!found && std::chrono::steady_clock::now() < deadline) {
    if (::sendto(fd, asked.data(), asked.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group) < 0)
      heard = fmt::format("sendto: {}\n", std::strerror(errno));
    char buffer[1500];
    // Other responders on this machine may answer too; ours names this listener's port.
    for (int i = 0; i < 10 && !found; ++i) {
      ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      std::string answer(buffer, static_cast<std::size_t>(got));
      found = answer.substr(0, 2) == "\x42\x42" && answered_port(answer, instance) == *port;
      if (!found && heard.size() < 2000) heard += ::testing::PrintToString(answer.substr(0, 64)) + "\n";
    }
  }
  ::close(fd);
  EXPECT_TRUE(found) << "no answer named port " << *port << "\nheard:\n" << heard << "log:\n" << log.text();
}

}  // namespace
}  // namespace bm::phone

namespace bm::phone {
namespace {

namespace fs = std::filesystem;

// What a command prints on its standard output.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

// The real Avahi daemon, as the phone's own resolver is, finds the host's service. It runs
// in a network namespace of its own that has only the loopback, so no datagram leaves
// this machine, and with its own bus and run folder, so it meets no other daemon.
TEST_F(PhoneAnnouncer, AvahiResolvesTheServiceToTheListenersPort) {
  if (output_of("for c in avahi-daemon avahi-browse dbus-daemon ip; do command -v $c; done | wc -l") != "4\n")
    GTEST_SKIP() << "avahi-daemon, avahi-browse, dbus-daemon or ip is not installed (scripts/setup installs them)";
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root here";
  fs::path work = dir.path() / "avahi";
  fs::create_directories(work);
  bm::testing::write_file(work / "bus.conf", fmt::format(R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path={}/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/>
<allow receive_sender="*"/></policy></busconfig>
)",
                                                         work.string()));
  bm::testing::write_file(work / "avahi.conf",
                          "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
                          "[publish]\ndisable-publishing=yes\n");

  auto outcome = bm::testing::race_children(1, [&]() -> std::string {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return fmt::format("unshare: {}", std::strerror(errno));
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    std::error_code ec;
    fs::create_directories("/run/avahi-daemon", ec);
    if (::mount("tmpfs", "/run/avahi-daemon", "tmpfs", 0, "mode=0755") != 0)
      return fmt::format("mount: {}", std::strerror(errno));
    if (std::system("ip link set lo up multicast on") != 0) return "ip link failed";
    std::string bus_pid =
        output_of(fmt::format("dbus-daemon --config-file='{}/bus.conf' --fork --print-pid", work.string()));
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", fmt::format("unix:path={}/bus", work.string()).c_str(), 1);
    std::string result;
    if (std::system(fmt::format("avahi-daemon -D -f '{}/avahi.conf' --no-chroot --no-drop-root --no-rlimits "
                                ">'{}/daemon.log' 2>&1",
                                work.string(), work.string())
                        .c_str()) != 0) {
      result = "avahi-daemon did not start";
    } else {
      auto port = start_phone_host(host, true);
      if (!port) {
        result = "host: " + port.error();
      } else {
        result = fmt::format("port {}\n", *port);
        // Avahi asks the group and resolves what answers; a first browse can end before it hears us.
        for (int i = 0; i < 5 && result.find("\n=;") == std::string::npos; ++i)
          result += output_of("timeout 10 avahi-browse --resolve --terminate --parsable _brindlemor._tcp 2>&1");
      }
      (void)std::system("avahi-daemon -k >/dev/null 2>&1");
    }
    if (int pid = std::atoi(bus_pid.c_str()); pid > 0) ::kill(pid, SIGTERM);
    return result.substr(0, 3000);
  });
  ASSERT_TRUE(outcome.all_exited) << outcome.bytes;
  const std::string& seen = outcome.bytes;
  ASSERT_TRUE(seen.starts_with("port ")) << seen;
  std::string port = seen.substr(5, seen.find('\n') - 5);
  // "=" lines are resolved services: interface, protocol, name, type, domain, host, address, port, text.
  bool found = false;
  std::size_t start = 0;
  while (!found && start < seen.size()) {
    std::size_t end = seen.find('\n', start);
    std::string line = seen.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? seen.size() : end + 1;
    std::vector<std::string> fields;
    for (std::size_t at = 0; at <= line.size();) {
      std::size_t semi = line.find(';', at);
      fields.push_back(line.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
      if (semi == std::string::npos) break;
      at = semi + 1;
    }
    found = fields.size() >= 9 && fields[0] == "=" && fields[1] == "lo" && fields[2] == "IPv4" &&
            fields[3] == "Test\\032Mac" && fields[4] == "_brindlemor._tcp" && fields[5] == "local" &&
            fields[6] == "brindlemor.local" && fields[8] == port &&
            // The namespace has no address but the loopback's, and that one is never announced.
            fields[7] == "0.0.0.0";
  }
  EXPECT_TRUE(found) << seen;
}

}  // namespace
}  // namespace bm::phone
