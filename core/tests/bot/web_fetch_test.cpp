// The web watch's HTTP/1.1 client and its address guard, against real servers on
// 127.0.0.1: Python's http.server (plain and TLS) and a small server of canned answers
// for what a well-behaved server never sends.
#include "bot/web_fetch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bot/web_guard.h"
#include "bot/web_watch.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using namespace bm::bot;

// Python's http.server over a folder on 127.0.0.1, with TLS when a certificate is given.
class PythonServer {
 public:
  explicit PythonServer(bool tls) {
    fs::create_directories(m_dir / "site");
    std::string cert, key;
    if (tls) {
      const fs::path& d = m_dir.path();
      bm::testing::make_test_certificate(d);
      cert = (d / "cert.pem").string();
      key = (d / "key.pem").string();
      m_ca = d / "ca.pem";
    }
    bm::testing::write_file(m_dir / "serve.py", R"(import functools, http.server, ssl, sys
site, cert, key = sys.argv[1:4]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=site)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
if cert:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("port", server.server_address[1], flush=True)
server.serve_forever()
)");
    std::string log = (m_dir / "server.log").string();
    std::vector<std::string> args{"python3", "-u", (m_dir / "serve.py").string(), (m_dir / "site").string(), cert, key};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    EXPECT_EQ(::posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::regex serving(R"(port (\d+))");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::smatch found;
      std::string text = bm::testing::read_text(log);
      if (std::regex_search(text, found, serving)) {
        m_port = std::stoi(found[1]);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the page server did not start";
  }
  ~PythonServer() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  void put(std::string_view page, std::string_view body, int age_seconds) const {
    fs::path file = m_dir / "site" / std::string(page);
    bm::testing::write_file(file, body);
    // Last-Modified counts whole seconds: each version gets its own age.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
  }
  std::string address(std::string_view scheme, std::string_view host, std::string_view page) const {
    return fmt::format("{}://{}:{}/{}", scheme, host, m_port, page);
  }
  const fs::path& ca() const { return m_ca; }

 private:
  bm::testing::TempDir m_dir{"bm-webfetch"};
  fs::path m_ca;
  pid_t m_pid = -1;
  int m_port = 0;
};

// Answers each request with the canned bytes for its path and keeps the request heads.
class CannedServer {
 public:
  using Answer = std::function<std::string(const std::string& head)>;
  CannedServer() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    ::listen(m_fd, 16);
    m_thread = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~CannedServer() {
    m_thread.request_stop();
    m_thread.join();
    ::close(m_fd);
  }
  void on(std::string path, std::string raw) {
    std::lock_guard guard(m_lock);
    m_answers[std::move(path)] = [raw](const std::string&) { return raw; };
  }
  void on(std::string path, Answer answer) {
    std::lock_guard guard(m_lock);
    m_answers[std::move(path)] = std::move(answer);
  }
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const {
    return fmt::format("http://{}:{}{}", host, m_port, path);
  }
  int port() const { return m_port; }
  std::vector<std::string> heads() const {
    std::lock_guard guard(m_lock);
    return m_heads;
  }

 private:
  void serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd waiting{m_fd, POLLIN, 0};
      if (::poll(&waiting, 1, 100) <= 0) continue;
      int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        long got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      std::string path = head.substr(4, head.find(' ', 4) - 4);
      Answer answer;
      {
        std::lock_guard guard(m_lock);
        m_heads.push_back(head);
        if (auto it = m_answers.find(path); it != m_answers.end()) answer = it->second;
      }
      std::string raw = answer ? answer(head) : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      for (std::size_t sent = 0; sent < raw.size();) {
        long wrote = ::send(client, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) break;
        sent += static_cast<std::size_t>(wrote);
      }
      ::shutdown(client, SHUT_WR);
      while (::recv(client, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(client);
    }
  }

  int m_fd = -1;
  int m_port = 0;
  mutable std::mutex m_lock;
  std::map<std::string, Answer> m_answers;
  std::vector<std::string> m_heads;
  std::jthread m_thread;
};

std::string page_answer(std::string_view body, std::string_view extra = "") {
  return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: {}\r\n{}\r\n{}", body.size(), extra, body);
}

FetchResult get(const std::string& address, const std::optional<std::string>& etag = std::nullopt,
                const std::optional<std::string>& modified = std::nullopt, const FetchHeaders& extra = {}) {
  return http_fetch(address, etag, modified, "text/html", extra);
}

std::string failure(const FetchResult& result) {
  auto* failed = std::get_if<FetchFailed>(&result);
  return failed ? failed->message : "(not a failure)";
}

TEST(WebGuard, OnlyPublicAddressesPass) {
  struct Case {
    const char* ip;
    bool is_public;
  };
  for (auto c : std::vector<Case>{{"100.63.255.255", true}, {"100.64.0.1", false},   {"172.15.0.1", true},
                                  {"172.32.0.1", true},     {"172.31.255.255", false}, {"192.0.1.1", true},
                                  {"192.0.2.1", false},     {"198.20.0.1", true},     {"223.255.255.255", true},
                                  {"224.0.0.1", false},     {"255.255.255.255", false}, {"127.0.0.1", false},
                                  {"10.1.2.3", false},      {"169.254.1.1", false},   {"192.168.1.1", false},
                                  {"198.51.100.7", false},  {"203.0.113.9", false},   {"8.8.8.8", true},
                                  {"::ffff:10.0.0.1", false}, {"64:ff9b::a00:1", false}, {"2002:0808:0808::", true},
                                  {"2002:0a00:0001::", false}, {"fe80::1", false},    {"fec0::1", false},
                                  {"fd00::1", false},       {"ff02::1", false},       {"2001:db8::1", false},
                                  {"0:1:2:3::4", false},    {"2001:4860::8888", true}, {"::1", false},
                                  {"::", false},            {"100::1", false},        {"::ffff:8.8.8.8", true}}) {
    auto ip = bm::agent::ip_from_text(c.ip);
    ASSERT_TRUE(ip) << c.ip;
    EXPECT_EQ(is_public_ip(*ip), c.is_public) << c.ip;
  }
}

TEST(WebGuard, LoopbackOnlyForAnAddressNamingThisMachineAndStayingThere) {
  EXPECT_TRUE(loopback_allowed("localhost", "LOCALHOST"));
  EXPECT_TRUE(loopback_allowed("[::1]", "[::1]"));
  EXPECT_TRUE(loopback_allowed("127.0.0.2", "127.0.0.2"));
  EXPECT_TRUE(loopback_allowed("app.localhost", "app.localhost"));
  EXPECT_FALSE(loopback_allowed("localhost.evil.test", "localhost.evil.test"));
  EXPECT_FALSE(loopback_allowed("localhost", "127.0.0.1")) << "a redirect to another host never reaches loopback";
  EXPECT_FALSE(loopback_allowed("example.test", "example.test"));

  auto refused = resolve_public_addresses("127.0.0.1", 80, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "refused 127.0.0.1: it resolves to the non-public address 127.0.0.1");
  EXPECT_TRUE(resolve_public_addresses("[::1]", 80, true));
  EXPECT_EQ(resolve_public_addresses("10.0.0.1", 80, true).error(),
            "refused 10.0.0.1: it resolves to the non-public address 10.0.0.1")
      << "loopback allowed is not private allowed";
}

TEST(WebFetch, PagesConditionalAnswersAndValidatorsOverPlainHttp) {
  PythonServer server(false);
  server.put("status.html", "<html><body>All systems normal</body></html>", 100);
  auto first = get(server.address("http", "127.0.0.1", "status.html"));
  auto* page = std::get_if<FetchPage>(&first);
  ASSERT_TRUE(page) << failure(first);
  EXPECT_EQ(page->body, "<html><body>All systems normal</body></html>");
  EXPECT_EQ(page->content_type, "text/html");
  ASSERT_TRUE(page->last_modified);
  auto again = get(server.address("http", "localhost", "status.html"), std::nullopt, page->last_modified);
  EXPECT_TRUE(std::holds_alternative<FetchNotModified>(again)) << failure(again);
  auto missing = get(server.address("http", "127.0.0.1", "nothing.html"));
  ASSERT_TRUE(std::holds_alternative<FetchStatus>(missing)) << failure(missing);
  EXPECT_EQ(std::get<FetchStatus>(missing).status, 404);
}

TEST(WebFetch, TlsIsVerifiedAgainstTheTrustStore) {
  PythonServer server(true);
  server.put("feed.xml", "<rss><item><guid>1</guid></item></rss>", 100);
  {
    bm::testing::ScopedEnv nothing{"SSL_CERT_FILE", "/dev/null"};
    bm::testing::ScopedEnv no_dir{"SSL_CERT_DIR", "/nonexistent"};
    auto untrusted = get(server.address("https", "localhost", "feed.xml"));
    EXPECT_TRUE(failure(untrusted).starts_with("TLS handshake localhost: ")) << failure(untrusted);
  }
  bm::testing::ScopedEnv trust{"SSL_CERT_FILE", server.ca().c_str()};
  for (const char* host : {"localhost", "127.0.0.1"}) {
    auto result = get(server.address("https", host, "feed.xml"));
    auto* page = std::get_if<FetchPage>(&result);
    ASSERT_TRUE(page) << host << ": " << failure(result);
    EXPECT_EQ(page->body, "<rss><item><guid>1</guid></item></rss>");
  }
}

TEST(WebFetch, RedirectsAreFollowedAndGuardedOnEveryHop) {
  CannedServer server;
  server.on("/start", "HTTP/1.1 303 See Other\r\nLocation: next?x=1#frag\r\nContent-Length: 0\r\n\r\n");
  server.on("/next?x=1", page_answer("arrived"));
  server.on("/to-ip", fmt::format("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:{}/next?x=1\r\n\r\n", server.port()));
  server.on("/to-ftp", "HTTP/1.1 301 Moved\r\nLocation: ftp://127.0.0.1/x\r\n\r\n");
  server.on("/nowhere", "HTTP/1.1 307 Temporary\r\n\r\n");
  for (int i = 0; i < 6; ++i)
    server.on(fmt::format("/loop{}", i), fmt::format("HTTP/1.1 302 Found\r\nLocation: /loop{}\r\n\r\n", i + 1));
  server.on("/loop6", page_answer("too far"));
  server.on("/five", "HTTP/1.1 302 Found\r\nLocation: /loop2\r\n\r\n");

  auto followed = get(server.url("/start"), std::string("\"v1\""), std::nullopt, {{"X-Extra", "yes"}});
  ASSERT_TRUE(std::holds_alternative<FetchPage>(followed)) << failure(followed);
  EXPECT_EQ(std::get<FetchPage>(followed).body, "arrived");
  auto heads = server.heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_TRUE(heads[1].starts_with("GET /next?x=1 HTTP/1.1\r\n")) << heads[1];
  for (const auto& head : heads) {
    EXPECT_NE(head.find("User-Agent: Brindlemor-Bot/1\r\n"), std::string::npos);
    EXPECT_NE(head.find("If-None-Match: \"v1\"\r\n"), std::string::npos) << "validators go out on every hop";
    EXPECT_NE(head.find("X-Extra: yes\r\n"), std::string::npos) << "same origin keeps the extra headers";
    EXPECT_NE(head.find(fmt::format("Host: 127.0.0.1:{}\r\n", server.port())), std::string::npos);
  }

  bm::testing::LogSince log;
  auto to_ip = get(server.url("/to-ip", "localhost"));
  EXPECT_EQ(failure(to_ip), "refused 127.0.0.1: it resolves to the non-public address 127.0.0.1");
  EXPECT_TRUE(log.has("web refused 127.0.0.1: it resolves to the non-public address 127.0.0.1")) << log.text();
  EXPECT_EQ(failure(get(server.url("/to-ftp"))), "refused ftp redirect");
  EXPECT_EQ(failure(get(server.url("/nowhere"))), "HTTP 307 without Location");
  EXPECT_EQ(failure(get(server.url("/loop0"))), "too many redirects");
  EXPECT_TRUE(std::holds_alternative<FetchPage>(get(server.url("/five")))) << "five redirects are followed";
  EXPECT_EQ(failure(get("ftp://127.0.0.1/x")), "refused ftp redirect");
}

TEST(WebFetch, HeadsBodiesAndChunksStayWithinTheirLimits) {
  CannedServer server;
  server.on("/chunked-and-length",
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: Chunked\r\n\r\n4;ext\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n");
  std::string big_chunks = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 3; ++i) big_chunks += fmt::format("{:x}\r\n{}\r\n", 1 << 20, std::string(1 << 20, 'a' + i));
  big_chunks += "0\r\n\r\n";
  server.on("/three-mib", big_chunks);
  server.on("/long-head", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(70000, 'h') + "\r\n\r\n");
  server.on("/closed", "HTTP/1.1 200 OK\r\n");
  server.on("/garbled", "nonsense\r\n\r\n");
  server.on("/short", "HTTP/1.1 200 OK\r\nno colon here\r\nCONTENT-type: text/plain\r\nETag: \"e1\"\r\nContent-Length: 100\r\n\r\nonly this");
  server.on("/bad-chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
  server.on("/limited", "HTTP/1.1 429 Too Many\r\nRetry-After: 120\r\n\r\n");

  auto chunked = get(server.url("/chunked-and-length"));
  ASSERT_TRUE(std::holds_alternative<FetchPage>(chunked)) << failure(chunked);
  EXPECT_EQ(std::get<FetchPage>(chunked).body, "Wikipedia");
  auto big = get(server.url("/three-mib"));
  ASSERT_TRUE(std::holds_alternative<FetchPage>(big)) << failure(big);
  EXPECT_EQ(std::get<FetchPage>(big).body.size(), kFetchBodyLimit);
  EXPECT_EQ(std::get<FetchPage>(big).body.back(), 'b');
  EXPECT_EQ(failure(get(server.url("/long-head"))), "headers too long");
  EXPECT_EQ(failure(get(server.url("/closed"))), "connection closed before the headers ended");
  EXPECT_EQ(failure(get(server.url("/garbled"))), "malformed status line: nonsense");
  EXPECT_EQ(failure(get(server.url("/bad-chunk"))), "bad chunk size");
  auto short_body = get(server.url("/short"));
  ASSERT_TRUE(std::holds_alternative<FetchPage>(short_body)) << failure(short_body);
  EXPECT_EQ(std::get<FetchPage>(short_body).body, "only this");
  EXPECT_EQ(std::get<FetchPage>(short_body).content_type, "text/plain");
  EXPECT_EQ(std::get<FetchPage>(short_body).etag, "\"e1\"");
  auto limited = get(server.url("/limited"));
  ASSERT_TRUE(std::holds_alternative<FetchStatus>(limited));
  EXPECT_EQ(std::get<FetchStatus>(limited).status, 429);
  EXPECT_EQ(std::get<FetchStatus>(limited).wait, 120u);
}

TEST(WebFetch, ASilentServerEndsAtTheDeadline) {
  // Listening but never answering: the connection is made, the request is sent, and
  // the read waits until the call's 15 seconds are spent.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::listen(fd, 4);
  auto started = std::chrono::steady_clock::now();
  auto result = get(fmt::format("http://127.0.0.1:{}/", ntohs(address.sin_port)));
  auto took = std::chrono::steady_clock::now() - started;
  ::close(fd);
  EXPECT_TRUE(failure(result).starts_with("read: ")) << failure(result);
  EXPECT_GE(took, std::chrono::seconds(14));
  EXPECT_LT(took, std::chrono::seconds(60));
}

TEST(WebFetch, WhatIsNeverSent) {
  CannedServer server;
  server.on("/p", page_answer("x"));
  (void)get("http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/p#frag", std::string("bad\netag"),
            std::string("Mon, 01 Jan 2024 00:00:00 GMT"), {{"Bad:Name", "v"}, {"X-Ok", "a\r\nInjected: 1"}, {"X-Fine", "1"}});
  auto heads = server.heads();
  ASSERT_EQ(heads.size(), 1u);
  const std::string& head = heads[0];
  EXPECT_TRUE(head.starts_with("GET /p HTTP/1.1\r\n")) << head;
  EXPECT_EQ(head.find("If-None-Match"), std::string::npos);
  EXPECT_NE(head.find("If-Modified-Since: Mon, 01 Jan 2024 00:00:00 GMT\r\n"), std::string::npos);
  EXPECT_EQ(head.find("Authorization"), std::string::npos);
  EXPECT_EQ(head.find("secret"), std::string::npos);
  EXPECT_EQ(head.find("Injected"), std::string::npos);
  EXPECT_EQ(head.find("Bad:Name"), std::string::npos);
  EXPECT_NE(head.find("X-Fine: 1\r\n"), std::string::npos);
  EXPECT_NE(head.find("Accept-Encoding: identity\r\nConnection: close\r\n"), std::string::npos);
}

TEST(WebFetch, RetryAfterIsBoundedAndTheLargerWaitWins) {
  std::int64_t now = 1'800'000'000;
  auto wait = [&](std::optional<std::string> retry, std::optional<std::string> reset = std::nullopt) {
    return parse_retry_after(retry, reset, now);
  };
  EXPECT_EQ(wait("0"), 1u);
  EXPECT_EQ(wait("+30"), 30u);
  EXPECT_EQ(wait("999999"), 86400u);
  EXPECT_EQ(wait("Wed, 21 Oct 2015 07:28:00 GMT"), 1u) << "a date in the past";
  EXPECT_EQ(wait("120", std::to_string(now + 300)), 300u);
  EXPECT_EQ(wait(std::nullopt, std::to_string(now - 5)), 1u);
  EXPECT_EQ(wait("soon"), std::nullopt);
  EXPECT_EQ(wait(std::nullopt, std::nullopt), std::nullopt);
}

TEST(WebFetchOutcome, PagesAndFeedsAreRememberedPerProjectAndAddress) {
  PythonServer server(false);
  server.put("news.html", "<html><body><p>Quiet day</p></body></html>", 200);
  std::string page = server.address("http", "127.0.0.1", "news.html");
  std::string project = "/tmp/hub-" + std::to_string(::getpid());

  auto first = fetch_web_outcome(project, page, std::nullopt);
  ASSERT_TRUE(first.ok) << first.error.value_or("");
  EXPECT_EQ(first.changed, "Quiet day");
  EXPECT_FALSE(first.feed);
  auto unchanged = fetch_web_outcome(project, page, std::nullopt);
  EXPECT_TRUE(unchanged.not_modified) << "the remembered Last-Modified makes the second request conditional";
  EXPECT_EQ(unchanged.hash, first.hash);
  EXPECT_EQ(unchanged.changed, "Quiet day");

  server.put("news.html", "<html><body><p>Quiet day</p><p>Storm warning</p></body></html>", 100);
  auto changed = fetch_web_outcome(project, page, std::nullopt);
  ASSERT_TRUE(changed.ok);
  EXPECT_FALSE(changed.not_modified);
  EXPECT_NE(changed.hash, first.hash);
  EXPECT_EQ(changed.changed, "day Storm warning") << "the snippet starts at the word the change begins in";

  server.put("feed.xml", "<rss><channel><item><title>A</title><guid>a</guid></item><item><guid>b</guid></item></channel></rss>", 100);
  auto feed = fetch_web_outcome(project, server.address("http", "127.0.0.1", "feed.xml"), std::nullopt);
  ASSERT_TRUE(feed.feed);
  EXPECT_EQ(feed.items, (std::vector<FeedItem>{{"a", "A", ""}, {"b", "", ""}}));
  EXPECT_EQ(serialize_web_outcome(feed).find("\"changed\""), std::string::npos);

  // After a restart (another project key here) only the WebSeen validators remain: a 304
  // then knows no fingerprint.
  WebSeen seen;
  seen.last_modified = changed.last_modified;
  auto cold = fetch_web_outcome(project + "-other", page, seen);
  EXPECT_TRUE(cold.ok && cold.not_modified);
  EXPECT_FALSE(cold.hash);
  EXPECT_FALSE(cold.items);

  auto down = fetch_web_outcome(project, server.address("http", "127.0.0.1", "gone.html"), std::nullopt);
  EXPECT_FALSE(down.ok);
  EXPECT_EQ(down.error, "HTTP 404");
  EXPECT_EQ(serialize_web_outcome(down), R"({"ok":false,"error":"HTTP 404","not_modified":false,"feed":false})");

  EXPECT_TRUE(fetch_web_outcome(project + "-b", page, std::nullopt).ok);
  EXPECT_EQ(prune_web_memory({project}), 1u) << "the other project's entry goes";
  EXPECT_EQ(prune_web_memory({}), 2u);
}

TEST(WebFetchOutcome, AnEmptyPageAndAnEmptyFeedHaveTheEmptyFingerprint) {
  CannedServer server;
  server.on("/empty", page_answer("<html><body> </body></html>"));
  server.on("/feed", "HTTP/1.1 200 OK\r\nContent-Type: application/atom+xml\r\n\r\n<feed></feed>");
  bm::testing::LogSince log;
  auto empty = fetch_web_outcome("p", server.url("/empty"), std::nullopt);
  EXPECT_EQ(empty.hash, "cbf29ce484222325");
  auto feed = fetch_web_outcome("p", server.url("/feed"), std::nullopt);
  EXPECT_EQ(feed.hash, "cbf29ce484222325");
  EXPECT_TRUE(log.has(fmt::format("web 127.0.0.1:{}/feed fetched", server.port()))) << log.text();
  EXPECT_TRUE(log.has("feed of 0 items")) << log.text();
  EXPECT_TRUE(log.has("page of 0 chars")) << log.text();
  prune_web_memory({});
}

}  // namespace
