/*
 * Drives the phone server in two ways: by calling phone_server directly with hand-made headers,
 * and through real loopback sockets opened against listen_for_phones. The tests share the
 * fixture's host, phone and clock. A sealed exchange needs the computer's key first, then a
 * challenge, then a sign-in whose token goes into later headers. The load tests hold connections
 * or webhook calls open on purpose, wait on condition variables until the server is known to be
 * full, and then check who is still answered. Webhook receivers capture a test's locals by
 * reference, so the tests that set one also reset the hooks before they return.
 */
#include "phone_fixture.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "phone/phone_gate.h"
#include "phone/phone_hooks.h"
#include "phone/phone_listener.h"
#include "phone/phone_start.h"
#include "support/env.h"
#include "support/app_log.h"
#include "support/socket_send.h"
#include "system/posix.h"

namespace bm::phone::testing {
namespace {

using bm::testing::PhoneStandIn;

TEST(PhoneGate, LocalHostRule) {
  for (const char* ok : {"192.168.1.20:8080", "[fe80::1]:443", "mac.local", "Kims-Mac.LOCAL:7386", "localhost",
                         "127.0.0.1", "10.1.2.3", "172.31.0.1", "100.64.0.1", "169.254.9.9", "[::1]",
                         "[::ffff:192.168.0.1]", "a.b.localhost", " 10.0.0.1 "})
    EXPECT_TRUE(is_local_host(ok)) << ok;
  for (const char* bad : {"example.com", "8.8.8.8", "172.32.0.1", "192.168.1.20:65536", "192.168.1.20:-1",
                          "bad_name.local", ".local", "[2001:db8::1]", "[::ffff:8.8.8.8]", "", "a..local"})
    EXPECT_FALSE(is_local_host(bad)) << bad;
}

// Adds shortcuts for requests that skip both the socket and the sealing, so the gate's own answer
// can be read directly.
class PhoneServerTest : public PhoneHostTest {
 protected:
  // The body is empty, and `relay` tells phone_server whether the request came through the relay
  // or straight over the network.
  PhoneReply plain(std::string method, std::string path, PhoneHeaders headers, bool relay = false) {
    return phone_server(*host, method, path, headers, "", relay);
  }
  // The body must be JSON, because the parse result is dereferenced unchecked. A reply without an
  // "error" field gives an empty string, so a success never matches an expected message.
  std::string error_of(const PhoneReply& reply) { return parse_json(reply.body)->value("error", ""); }
};

TEST_F(PhoneServerTest, GateRefusesBrowsersForeignHostsAndPlainRequests) {
  PhoneHeaders local = {{"host", "127.0.0.1:7386"}};
  bm::testing::LogSince log;
  // The origin ends in a control byte. The log check below asks for the text ahead of that byte,
  // so it holds however the byte itself is written.
  PhoneReply browser = plain("GET", "/mobile/v2/hello", {{"host", "127.0.0.1"}, {"origin", "http://evil.test\x01"}});
  EXPECT_EQ(browser.status, 403);
  EXPECT_EQ(error_of(browser), "Browsers cannot talk to this computer's phone connection.");
  EXPECT_TRUE(log.has("refused a browser request from origin http://evil.test\n") || log.has("origin http://evil.test"));
  // An origin made of spaces alone counts as no origin, so the request passes the browser rule.
  EXPECT_EQ(plain("GET", "/mobile/v2/hello", {{"host", "127.0.0.1"}, {"origin", "   "}}).status, 200);
  EXPECT_EQ(error_of(plain("GET", "/mobile/v2/hello", {})), "This computer answers only on its local address.");
  EXPECT_TRUE(log.has("refused a request without a Host header"));
  EXPECT_EQ(plain("GET", "/mobile/v2/hello", {{"host", "example.com"}}).status, 403);
  EXPECT_TRUE(log.has("refused a request for host example.com: not a local address"));
  // Through the relay neither rule applies.
  EXPECT_EQ(plain("GET", "/mobile/v2/hello", {{"origin", "x"}}, true).status, 200);

  // A path under the older version gets 426 whatever follows it, while the bare version 2 prefix
  // is simply not found.
  EXPECT_EQ(plain("GET", "/mobile/v1/anything", local).status, 426);
  EXPECT_EQ(error_of(plain("GET", "/mobile/v2", local)), "Not found.");
  // Three plain requests that must be refused alike: the sealed address with the wrong method,
  // hello with the wrong method, and an operation that has to travel sealed.
  for (auto [method, path] : {std::pair{"GET", "/mobile/v2/sealed"}, std::pair{"POST", "/mobile/v2/hello"},
                              std::pair{"GET", "/mobile/v2/me"}}) {
    PhoneReply reply = plain(method, path, local);
    EXPECT_EQ(reply.status, 403) << path;
    EXPECT_EQ(error_of(reply), "Requests to this computer are sealed. Update the Brindlemor app on this phone.");
  }
  // The whole object is compared, so an extra field fails the test. With no relay set up, hello
  // must leave the relay field out rather than send it empty.
  Json hello = *parse_json(plain("GET", "/mobile/v2/hello", local).body);
  EXPECT_EQ(hello, (Json{{"name", "Test Mac"}, {"version", 2}, {"linked", false}, {"key", computer_public_key_text(*host)}}));
}

TEST_F(PhoneServerTest, HelloNamesTheRelayWithoutDoubledSlashes) {
  auto relayed = open_phone_host_state(dir.path() / "relayed", "Mac", std::string("https://relay.test//"), 7386);
  ASSERT_TRUE(relayed);
  Json hello = *parse_json(answer_hello(**relayed).body);
  EXPECT_EQ(hello["relay"], "https://relay.test/v1/to/" + *(*relayed)->relay_id);
}

TEST_F(PhoneServerTest, APhonePairsAndWorksOverARealSocket) {
  // Port 0 lets the system choose a free port, so tests can't collide. The chosen port is
  // returned, written to the "port" file and reported in the link status, and all three must
  // agree.
  auto port = listen_for_phones(host, "127.0.0.1", 0);
  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(*system::posix::read_file(host->phone_folder / "port"), std::to_string(*port));
  EXPECT_EQ(phone_link_status(*host).port, *port);
  EXPECT_TRUE(phone_link_status(*host).listening);

  // The phone learns the key from hello (unsealed), then everything else is sealed.
  auto [status, body] = PhoneStandIn::split_reply(PhoneStandIn::http(*port, "get", "/mobile/v2/hello?x=1", ""));
  // The request above used a lower-case method and a query string, so a 200 shows that neither
  // stops it from reaching hello.
  ASSERT_EQ(status, 200) << body;
  use_phone(parse_json(body)->at("key").get<std::string>());
  std::string code = phone_link_status(*host).code;
  auto challenge = phone->call(*port, {"POST", "/challenge"});
  ASSERT_TRUE(challenge);
  std::string value = challenge->json()["nonce"];
  // The token carries the nonce in its bound form while the body carries the raw value. The server
  // needs both to tie this token to the challenge it gave out. The code is required because no
  // account is linked yet.
  Json sign_in = {{"provider", "apple"},
                  {"token", phone->mint_token(claims(bound_nonce(*host, value)))},
                  {"nonce", value},
                  {"device", "Socket phone"},
                  {"code", code}};
  auto signed_in = phone->call(*port, {"POST", "/sign-in", {}, sign_in.dump()});
  ASSERT_TRUE(signed_in);
  ASSERT_EQ(signed_in->status, 200) << signed_in->body;
  // The token has to be stored before auth_headers() is called, or /me would be asked without the
  // new sign-in.
  phone->token = signed_in->json()["token"];
  auto me = phone->call(*port, {"GET", "/me", phone->auth_headers()});
  ASSERT_TRUE(me);
  EXPECT_EQ(me->json()["device"]["name"], "Socket phone");

  // A flipped byte over the socket is refused unsealed.
  std::string sealed = phone->seal({"GET", "/me", phone->auth_headers(), "", static_cast<double>(clock.load())});
  // XOR with 1 changes a single bit and keeps the length, so what fails is the opening of the
  // message and not its framing. The refusal is compared as plain JSON, without open_answer.
  sealed[50] = static_cast<char>(sealed[50] ^ 1);
  auto flipped = PhoneStandIn::split_reply(PhoneStandIn::http(*port, "POST", "/mobile/v2/sealed", sealed));
  EXPECT_EQ(flipped.first, 400);
  EXPECT_EQ(flipped.second, R"({"error":"The request could not be opened."})");
}

TEST_F(PhoneServerTest, ReaderLimits) {
  auto port = listen_for_phones(host, "127.0.0.1", 0);
  ASSERT_TRUE(port);
  bm::testing::LogSince log;
  // 196609 is one more than 192 * 1024. No body is sent at all, so the 413 has to be decided from
  // the header alone.
  std::string raw = PhoneStandIn::http(*port, "POST", "/mobile/v2/sealed", "", {{"Content-Length", "196609"}});
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 413 Status\r\n")) << raw;
  EXPECT_NE(raw.find("Cache-Control: no-store\r\nConnection: close\r\n"), std::string::npos);
  for (const char* length : {"-1", "12a", "+"})
    EXPECT_EQ(PhoneStandIn::split_reply(PhoneStandIn::http(*port, "POST", "/x", "", {{"Content-Length", length}})).first,
              413);
  // A length that can't be read as a number is logged as the largest 64-bit unsigned value. It
  // therefore falls under the size rule and is refused, where reading it as zero would let it
  // through.
  EXPECT_TRUE(log.has("refused a request with a body of 18446744073709551615 bytes: too large"));
  // The space in "GET " joins the separator, so the request line has two spaces before the path.
  // The line is refused as it stands, not repaired.
  auto two_spaces = PhoneStandIn::split_reply(PhoneStandIn::http(*port, "GET ", "/mobile/v2/hello", ""));
  EXPECT_EQ(two_spaces.first, 400);
  EXPECT_EQ(two_spaces.second, R"({"error":"The request could not be read."})");
  EXPECT_TRUE(log.has("refused a request that is not HTTP: request line 'GET  /mobile/v2/hello HTTP/1.1'"));
}

// A connection to the listener from a loopback address of its own; -1 when it fails.
int connect_from(const char* source, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in own{};
  own.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &own.sin_addr);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The bind has to come before the connect, or the system would choose the source address itself.
  // If the bind fails, the connect is not tried, and both failures close the socket before
  // returning -1.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the listener sends until it closes (or a minute passes).
std::string read_all(int fd) {
  std::string reply;
  char buffer[4096];
  for (;;) {
    // The limit applies to each wait, so every piece that arrives starts a new 60 seconds.
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 60000) <= 0) break;
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero means the other side closed and a negative value means an error. Both end the loop, and
    // what arrived before is still returned.
    if (got <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  return reply;
}

TEST_F(PhoneServerTest, TheHeadLimitHoldsToTheByte) {
  auto port = listen_for_phones(host, "127.0.0.1", 0);
  ASSERT_TRUE(port);
  bm::testing::LogSince log;
  // A head of `size` bytes through its blank line, sent at once; `ended` false leaves the blank line out.
  auto head_of = [&](std::size_t size, bool ended) {
    std::string head = fmt::format("GET /mobile/v2/hello HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Pad: ", *port);
    std::string end = ended ? "\r\n\r\n" : "\r\n";
    // The padding fills whatever the fixed text and the ending leave over. With a five-digit port
    // the text before it is 61 bytes, so a finished head of 16384 gets 16384 - 61 - 4 = 16319
    // bytes of 'p'. The subtraction is unsigned, so `size` must not be smaller than the fixed
    // parts.
    head.append(size - head.size() - end.size(), 'p');
    return head + end;
  };
  // `size` counts the whole head including its blank line, and `status` is the answer expected for
  // it.
  struct Case {
    std::size_t size;
    bool ended;
    int status;
  };
  // 16384 is the last size accepted and 16385 the first refused. The 20000-byte head never ends,
  // so the limit must act without seeing a blank line, while 20479 shows that a finished head over
  // the limit is refused as well.
  for (Case c : {Case{16384, true, 200}, Case{16385, true, 400}, Case{16383, true, 200}, Case{20000, false, 400},
                 Case{20479, true, 400}}) {
    int fd = connect_from("127.0.0.1", *port);
    ASSERT_GE(fd, 0);
    std::string head = head_of(c.size, c.ended);
    ASSERT_EQ(head.size(), c.size);
    ASSERT_TRUE(bm::testing::send_all(fd, head));
    // Closing the sending side tells the listener that nothing more will come, while the reply can
    // still be read from the same socket.
    if (!c.ended) ::shutdown(fd, SHUT_WR);
    auto [status, body] = PhoneStandIn::split_reply(read_all(fd));
    ::close(fd);
    EXPECT_EQ(status, c.status) << c.size << " " << body;
  }
  EXPECT_TRUE(log.has("refused a request that is not HTTP: headers over 16384 bytes")) << log.text();
}

// A sender that never finishes its head: one byte per tick of its own timer, until the
// listener answers it (or the test ends).
class Dribbler {
 public:
  // The thread starts here and uses the counters, lock and flag by reference, so they must outlive
  // this object. `port` is copied because the parameter is gone once the constructor returns.
  Dribbler(int port, std::atomic<int>& turned_away, std::atomic<int>& timed_out, std::mutex& lock,
           std::condition_variable& changed, std::atomic<bool>& stop)
      : m_thread([&, port] {
          int fd = connect_from("127.0.0.1", port);
          if (fd < 0) return;
          std::string head = "GET /mobile/v2/hello HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
          std::size_t next = 0;
          std::string reply;
          while (!stop.load()) {
            pollfd readable{fd, POLLIN, 0};
            // This wait is both the timer and the check for an answer. At one byte per 50 ms the
            // 56 bytes of `head` take about 2.8 seconds, and after that the 's' bytes keep the
            // last header from ever ending.
            if (::poll(&readable, 1, 50) > 0) {
              reply = read_all(fd);
              break;
            }
            char byte = next < head.size() ? head[next++] : 's';
            // Without MSG_NOSIGNAL, sending on a closed connection would raise SIGPIPE and end the
            // whole test program. A failed send may still leave an answer waiting, so it is read
            // before leaving.
            if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) {
              reply = read_all(fd);
              break;
            }
          }
          ::close(fd);
          int status = PhoneStandIn::split_reply(reply).first;
          {
            // The counters are atomic, but they change under the lock for the sake of the waiting
            // test. Otherwise a change could fall between its check and its sleep, and the wake-up
            // would be lost.
            std::lock_guard hold(lock);
            if (status == 503) ++turned_away;
            if (status == 400) ++timed_out;
          }
          changed.notify_all();
        }) {}
  // Waits for the thread, which ends when the listener answers or `stop` is set.
  ~Dribbler() { m_thread.join(); }

 private:
  std::thread m_thread;
};

TEST_F(PhoneServerTest, SlowSendersDoNotKeepAPairedPhoneOut) {
  auto port = listen_for_phones(host, "127.0.0.1", 0);
  ASSERT_TRUE(port);
  pair();
  std::atomic<int> turned_away{0};
  std::atomic<int> timed_out{0};
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable changed;
  bm::testing::LogSince log;
  {
    // Declared in an inner block so that the senders are joined before the log is read and before
    // the counters and lock they refer to are destroyed.
    std::vector<std::unique_ptr<Dribbler>> slow;
    for (int i = 0; i < 64; ++i)
      slow.push_back(std::make_unique<Dribbler>(*port, turned_away, timed_out, lock, changed, stop));
    // One address holds at most 32 places; the rest of its connections are turned away at once.
    {
      std::unique_lock hold(lock);
      // 64 connections against 32 places leave 32 to turn away. Waiting for that number makes sure
      // the places are full before the phone tries.
      ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(30), [&] { return turned_away.load() >= 32; }));
    }
    // The phone, from an address of its own, is answered while 32 senders still dribble.
    std::string sealed = phone->seal({"GET", "/me", phone->auth_headers(), "", static_cast<double>(clock.load())});
    auto started = std::chrono::steady_clock::now();
    auto [status, body] =
        PhoneStandIn::split_reply(PhoneStandIn::http_from("127.0.0.2", *port, "POST", "/mobile/v2/sealed", sealed));
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(status, 200) << body;
    auto me = phone->open_answer(body);
    ASSERT_TRUE(me);
    EXPECT_EQ(me->json()["device"]["name"], "Test phone");
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_EQ(turned_away.load(), 32);
    // None of the held senders has timed out yet, so the phone was answered while they still had
    // their places and not because some had come free.
    EXPECT_EQ(timed_out.load(), 0);
    // The ones held are let go once their head is late, long before the whole request's 15 s.
    {
      std::unique_lock hold(lock);
      EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(12), [&] { return timed_out.load() == 32; }))
          << timed_out.load();
    }
    // Needed when the wait above fails: senders still waiting would otherwise go on until the
    // listener answers them, and the block's end would wait with them.
    stop = true;
  }
  EXPECT_TRUE(log.has("refused a request that is not HTTP: the request took too long"));
  // Their places are free again.
  EXPECT_EQ(PhoneStandIn::split_reply(PhoneStandIn::http(*port, "GET", "/mobile/v2/hello", "")).first, 200);
}

TEST_F(PhoneServerTest, AWholeRequestBeyondSixteenAnsweredAtOnceIsTurnedAway) {
  reset_phone_hooks_for_testing();
  auto port = listen_for_phones(host, "127.0.0.1", 0);
  ASSERT_TRUE(port);
  // Sixteen webhooks whose receiver holds on to them until the test lets go.
  std::mutex lock;
  std::condition_variable changed;
  // `inside` and `release` are plain variables, so each read and write of them happens under
  // `lock`.
  int inside = 0;
  bool release = false;
  ASSERT_TRUE(set_webhook_receiver([&](const std::filesystem::path&, const std::string&, const std::string&,
                                       const std::map<std::string, std::string>&, const std::string&) {
    std::unique_lock hold(lock);
    ++inside;
    changed.notify_all();
    // Waiting gives the lock up, which is what allows all sixteen calls to be inside the receiver
    // at the same time.
    changed.wait(hold, [&] { return release; });
    return HookAnswer{202, Json{{"ok", true}}};
  }));
  std::vector<std::thread> hooks;
  // Sized before any thread starts. Each thread writes its own element and the vector never grows,
  // so the results need no lock and are read after the joins.
  std::vector<int> statuses(16, 0);
  for (int i = 0; i < 16; ++i)
    hooks.emplace_back([&, i] {
      statuses[static_cast<std::size_t>(i)] =
          PhoneStandIn::split_reply(PhoneStandIn::http(*port, "POST", "/hook/v1/shop/tok", "{}")).first;
    });
  {
    std::unique_lock hold(lock);
    // The next request must not go out before all sixteen are inside, or it could still find a
    // free place and get a 200.
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(30), [&] { return inside == 16; }));
  }
  std::string raw = PhoneStandIn::http(*port, "GET", "/mobile/v2/hello", "");
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 503 Status\r\n")) << raw;
  EXPECT_EQ(PhoneStandIn::split_reply(raw).second, R"({"error":"Try again shortly."})");
  {
    std::lock_guard hold(lock);
    release = true;
  }
  changed.notify_all();
  for (auto& thread : hooks) thread.join();
  EXPECT_EQ(statuses, std::vector<int>(16, 202));
  EXPECT_EQ(PhoneStandIn::split_reply(PhoneStandIn::http(*port, "GET", "/mobile/v2/hello", "")).first, 200);
  reset_phone_hooks_for_testing();
}

TEST_F(PhoneServerTest, WithItsPortTakenTheHostListensOnAFreeOneOnce) {
  // Another program holds the port the host asks for.
  int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port is left 0 here as well, and getsockname below tells which one was given. The socket
  // stays open through the checks, so the port remains taken.
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  ASSERT_EQ(::getsockname(other, reinterpret_cast<sockaddr*>(&address), &size), 0);
  int taken = ntohs(address.sin_port);
  bm::testing::ScopedEnv place("BRINDLEMOR_PHONE_LISTEN", fmt::format("127.0.0.1:{}", taken).c_str());

  bm::testing::LogSince log;
  // With false the host listens for webhooks and defers the phone parts, as the log line below
  // says. The call further down passes true, as Connect Phone does.
  auto port = start_phone_host(host, false);
  ASSERT_TRUE(port) << port.error();
  EXPECT_NE(*port, taken);
  EXPECT_TRUE(log.has(fmt::format("could not listen on port {}: Address already in use; trying any free port", taken)))
      << log.text();
  EXPECT_TRUE(log.has(fmt::format("listening for webhooks on port {} (phone relay/push/bonjour deferred)", *port)));
  EXPECT_EQ(*system::posix::read_file(host->phone_folder / "port"), std::to_string(*port));
  // Connect Phone afterwards keeps the port and says nothing more about listening.
  bm::testing::LogSince later;
  // The environment still names the taken port, yet the second start returns the port already in
  // use by the host instead of trying again.
  EXPECT_EQ(start_phone_host(host, true), *port);
  EXPECT_FALSE(later.has("listening for"));
  EXPECT_EQ(PhoneStandIn::split_reply(PhoneStandIn::http(*port, "GET", "/mobile/v2/hello", "")).first, 200);
  ::close(other);

  // Listening alone doesn't let phones in. The flag is still unset or false after both starts, and
  // allow_phones both turns it on and saves it.
  EXPECT_FALSE(host->account.enabled.value_or(false));
  allow_phones(*host);
  EXPECT_TRUE(log.has("phones may connect to this computer now"));
  EXPECT_EQ(read_phone_account(host->phone_folder).enabled, true);
}

TEST_F(PhoneServerTest, WebhooksGoToTheReceiverTheProgramSet) {
  reset_phone_hooks_for_testing();
  PhoneHeaders local = {{"host", "127.0.0.1"}, {"x-test", "1"}};
  // With no receiver set, a webhook address answers 404.
  EXPECT_EQ(phone_server(*host, "POST", "/hook/v1/shop/tok", local, "{}", false).status, 404);
  std::vector<std::string> seen;
  ASSERT_TRUE(set_webhook_receiver([&](const std::filesystem::path& data, const std::string& method,
                                       const std::string& address, const std::map<std::string, std::string>& headers,
                                       const std::string& body) {
    // The parts are joined with single spaces, so an empty part shows up as two spaces in a row or
    // as a space at the end.
    seen.push_back(data.string() + " " + method + " " + address + " " + headers.at("x-test") + " " + body);
    return HookAnswer{202, Json{{"ok", true}}};
  }));
  // The receiver's status and JSON become the reply as they are, without sealing.
  PhoneReply reply = phone_server(*host, "POST", "/hook/v1/shop/tok", local, "{}", false);
  EXPECT_EQ(reply.status, 202);
  EXPECT_EQ(reply.body, R"({"ok":true})");
  // An empty token still reaches the receiver; a browser never does.
  EXPECT_EQ(phone_server(*host, "GET", "/hook/v1/", local, "", false).status, 202);
  EXPECT_EQ(phone_server(*host, "POST", "/hook/v1/x", {{"host", "127.0.0.1"}, {"origin", "http://a"}}, "", false).status,
            403);
  EXPECT_EQ(phone_server(*host, "POST", "/hook/v1", local, "", false).status, 404);
  // Two entries for the calls made since the receiver was set: the browser's request and the
  // address without its closing slash were refused before reaching it.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], dir.path().string() + " POST shop/tok 1 {}");
  EXPECT_EQ(seen[1], dir.path().string() + " GET  1 ");
  reset_phone_hooks_for_testing();
}

}  // namespace
}  // namespace bm::phone::testing

namespace bm::phone::testing {
namespace {

// Phones that talk at once over the socket, each with its own connection per request.
class PhoneBurstTest : public PhoneServerTest {
 protected:
  // Runs `work(i)` on `count` threads released together, and gives each one's result.
  template <typename Work>
  auto at_once(int count, Work work) {
    // One slot per thread, written without a lock. The result type needs a default constructor and
    // must not be bool, because vector<bool> packs neighbours together and the threads would then
    // write to the same memory.
    std::vector<decltype(work(0))> results(static_cast<std::size_t>(count));
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        results[static_cast<std::size_t>(i)] = work(i);
      });
    go = true;
    for (auto& thread : threads) thread.join();
    return results;
  }
};

TEST_F(PhoneBurstTest, TheSignInLimitHoldsUnderABurstAndLeavesDevicesAlone) {
  auto port = listen_for_phones(host, "127.0.0.1", 0);
  ASSERT_TRUE(port) << port.error();
  pair();  // in the test's own dispatch, a sender apart from the loopback's
  // Pairing may already have left records, so the check below is made against this count. The
  // lambda lets the lock go before the burst starts.
  std::size_t recorded = [&] {
    auto guard = lock_phone_state(*host);
    return unauthenticated_kept();
  }();
  std::string key = computer_public_key_text(*host);
  // Eight phones send five sign-ins each: forty in one minute, fewer than sixteen at a time.
  auto outcomes = at_once(8, [&](int) {
    PhoneStandIn own(key);
    std::vector<std::pair<int, std::string>> seen;
    for (int n = 0; n < 5; ++n) {
      // The body is an empty object, so an admitted request fails at reading and never gets as far
      // as a token check. The test's clock isn't moved, which keeps all forty in the same minute.
      std::string sealed = own.seal({"POST", "/sign-in", {}, "{}", static_cast<double>(clock.load())});
      auto [status, body] = PhoneStandIn::split_reply(PhoneStandIn::http(*port, "POST", "/mobile/v2/sealed", sealed));
      // An admitted request is refused inside a sealed answer that travels as 200, while one over
      // the limit gets a plain 429.
      if (status == 200) {
        auto answer = own.open_answer(body);
        seen.emplace_back(200, answer ? answer->json().value("error", "") : "unopened");
      } else {
        seen.emplace_back(status, body);
      }
    }
    return seen;
  });
  // Which phone meets the limit depends on timing, so the replies are counted by status and text
  // instead of by sender: 8 * 5 = 40, split into 30 and 10.
  std::map<std::pair<int, std::string>, int> tally;
  for (const auto& one : outcomes)
    for (const auto& reply : one) ++tally[reply];
  EXPECT_EQ(tally, (std::map<std::pair<int, std::string>, int>{
                       {{200, "The sign-in could not be read."}, 30},
                       {{429, R"({"error":"Too many sign-in requests. Try again in a minute."})"}, 10}}));
  {
    auto guard = lock_phone_state(*host);
    // Only the admitted ones left a nonce behind.
    EXPECT_EQ(unauthenticated_kept(), recorded + 30);
    EXPECT_EQ(host->account.devices.size(), 1u);
  }
  // The challenge keeps its own count, and the paired phone is not slowed at all.
  auto challenge = phone->call(*port, {"POST", "/challenge"});
  ASSERT_TRUE(challenge);
  EXPECT_EQ(challenge->status, 200);
  auto me = phone->call(*port, {"GET", "/me", phone->auth_headers()});
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
}

TEST_F(PhoneBurstTest, OneSealedRequestSentManyTimesAtOnceRunsOnce) {
  auto port = listen_for_phones(host, "127.0.0.1", 0);
  ASSERT_TRUE(port) << port.error();
  pair();
  // Sealed once with a nonce of its own, so the threads all send the same bytes.
  std::string sealed = phone->seal({"POST", "/tutorials", phone->auth_headers(), R"({"dismissed":["intro"]})",
                                    static_cast<double>(clock.load()), "burst-nonce"});
  std::size_t recorded = [&] {
    auto guard = lock_phone_state(*host);
    return host->authenticated_guard.order.size();
  }();
  // Twelve stays under the sixteen requests answered at once, so no copy should get a 503 in place
  // of a verdict on its nonce.
  auto replies = at_once(12, [&](int) {
    return PhoneStandIn::split_reply(PhoneStandIn::http(*port, "POST", "/mobile/v2/sealed", sealed));
  });
  int answered = 0, refused = 0;
  for (const auto& [status, body] : replies) {
    if (status == 200) {
      ++answered;
      auto answer = phone->open_answer(body);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 200) << answer->body;
    } else {
      ++refused;
      EXPECT_EQ(status, 409);
      EXPECT_EQ(body, R"({"error":"The request was already received."})");
    }
  }
  // The nonce test and its record are one step: exactly one copy got through.
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(refused, 11);
  auto guard = lock_phone_state(*host);
  // The eleven refused copies add no record of their own, and the one that ran left its change in
  // the device's list.
  EXPECT_EQ(host->authenticated_guard.order.size(), recorded + 1);
  EXPECT_EQ(host->account.devices.at(0).tutorials, std::vector<std::string>{"intro"});
}

// The stand-in phone reads a reply as long as its Content-Length, as a phone does: a
// server that keeps the connection open after it is not waited for. This server closes
// only once the client has closed, so a client that waited for the close would hang.
TEST(PhoneStandInClient, AReplyEndsAtItsLengthWhileTheServerHoldsTheConnection) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  // The server thread fills this and the test reads it after join(), so it needs no lock.
  std::string request;
  std::thread server([&] {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    char buffer[4096];
    // The request may arrive in several pieces. Reading goes on until the body after the blank
    // line is there too.
    while (request.find("\r\n\r\nping") == std::string::npos) {
      ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    // The lower-case header name, the extra space before the 4 and the body split over two sends
    // are deliberate: the client has to cope with each of them to read "pong".
    bm::testing::send_all(fd, "HTTP/1.1 200 OK\r\ncontent-length:  4\r\nConnection: keep-alive\r\n\r\npo");
    bm::testing::send_all(fd, "ng");
    // Held open until the client goes.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
  });
  // Runs on another thread so that the wait for it can have a limit.
  auto reply = std::async(std::launch::async, [&] {
    return PhoneStandIn::http(ntohs(address.sin_port), "POST", "/x", "ping");
  });
  bool returned = reply.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // EXPECT and not ASSERT, because returning here would destroy `server` while it can still be
  // joined, and that ends the whole program.
  EXPECT_TRUE(returned) << "the client waited for the server to close";
  std::string raw = reply.get();
  server.join();
  ::close(listener);
  EXPECT_EQ(PhoneStandIn::split_reply(raw), (std::pair<int, std::string>{200, "pong"}));
  EXPECT_NE(request.find("Content-Length: 4\r\n"), std::string::npos) << request;
}

}  // namespace
}  // namespace bm::phone::testing
