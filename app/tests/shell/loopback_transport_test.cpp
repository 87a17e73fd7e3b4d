/*
 * Drives the local HTTP transport over real sockets: command calls, page scripts, the embedded
 * page and the event stream. The helpers send raw request text and read until the server closes,
 * which is how a plain exchange ends; an event stream stays open and is read piece by piece
 * instead. The fixture joins the real dispatcher, event bus and assets to a transport, whose port
 * and token the tests then use. Later tests watch the threads and memory of this very process,
 * because the server runs inside it.
 */
#include "shell/loopback_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#include <string>

#include "commands/registry.h"
#include "shell/assets.h"
#include "shell/dispatcher.h"
#include "shell/events.h"
#include "shell/work_pool.h"
#include "system/paths.h"

namespace bm::app::shell {
namespace {

// Returns a connected socket that the caller must close. The 5 second receive timeout makes a read
// from a quiet server fail instead of hanging the test.
int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// Stops on an orderly close and on an error alike, so a server that stays silent for 5 seconds
// looks the same as one that closed. Tests that care about the difference also measure the time.
std::string read_until_close(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Uses one connection per request and relies on the server to close it after answering; otherwise
// each call would last until the receive timeout.
std::string http_exchange(uint16_t port, const std::string& request) {
  int fd = connect_to(port);
  ::send(fd, request.data(), request.size(), 0);
  std::string response = read_until_close(fd);
  ::close(fd);
  return response;
}

// Content-Length is taken from the body in bytes, so a malformed body still arrives as a
// well-formed request and only its content is judged.
std::string post_invoke(uint16_t port, const std::string& token, const std::string& body) {
  return http_exchange(port, "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Brindlemor-Token: " + token +
                            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::string post_page(uint16_t port, const std::string& token, const std::string& body) {
  return http_exchange(port, "POST /page HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Brindlemor-Token: " + token +
                            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The response must contain the blank line that ends the headers; the 4 skips that separator.
std::string body_of(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

// Reads into `seen` until the text shows after `from`; false when the peer closes or
// goes quiet first.
bool read_until(int fd, std::string& seen, std::string_view text, std::string_view from = {}) {
  char buf[4096];
  // While `from` has not arrived, its find gives npos, and a search starting there finds nothing,
  // so reading goes on. Waiting for a blank line after "data: " therefore ignores blank lines that
  // came before it.
  while (seen.find(text, from.empty() ? 0 : seen.find(from)) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// Asks for the event stream with the token and reads until it has opened, so an event
// emitted after this cannot be missed.
int open_event_stream(uint16_t port, const std::string& token, std::string& seen) {
  int fd = connect_to(port);
  std::string request = "GET /events?token=" + token + " HTTP/1.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), 0);
  // Bytes that arrive together with the opening stay in `seen`, so the caller must go on reading
  // into the same string. The caller also closes the socket.
  EXPECT_TRUE(read_until(fd, seen, ": open")) << seen;
  return fd;
}

// Members are destroyed in reverse order, so the transport goes first, while the event bus,
// dispatcher and pool it calls into still exist. Keep it declared last.
class LoopbackTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commands::register_all(dispatcher);
    Invoker invoke = [this](std::string_view name, Json args, Reply reply) {
      return dispatcher.invoke_handler(name, std::move(args), std::move(reply));
    };
    auto started = LoopbackTransport::start(invoke, events, embedded_assets());
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the
    // transport without checking it.
    ASSERT_TRUE(started) << started.error();
    transport = std::move(*started);
  }
  WorkPool pool{2};
  Dispatcher dispatcher{pool};
  EventBus events;
  std::unique_ptr<LoopbackTransport> transport;
};

TEST_F(LoopbackTransportTest, CarriesRealCommandsOnlyWithTheToken) {
  std::string good = post_invoke(transport->port(), transport->token(), R"({"name":"home_info","args":{}})");
  ASSERT_TRUE(good.starts_with("HTTP/1.1 200")) << good;
  Json answer = Json::parse(body_of(good));
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["value"]["home"], system::data_dir().string());

  std::string unknown = post_invoke(transport->port(), transport->token(), R"({"name":"nope"})");
  // The request leaves out "args" and is still accepted. An unknown command is a normal answer
  // with "ok" false, not an HTTP error.
  EXPECT_EQ(Json::parse(body_of(unknown)), (Json{{"ok", false}, {"value", "Command nope not found"}}));

  std::string wrong = transport->token();
  // Changes just the last character, so this token has the right length and differs in one place.
  // The loop also tries an empty token and one that lacks its first character.
  wrong.back() = wrong.back() == 'a' ? 'b' : 'a';
  for (const std::string& token : {wrong, std::string(), transport->token().substr(1)}) {
    std::string refused = post_invoke(transport->port(), token, R"({"name":"home_info"})");
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 403")) << "token " << token;
  }
  EXPECT_TRUE(post_invoke(transport->port(), transport->token(), "not json").starts_with("HTTP/1.1 400"));
}

TEST_F(LoopbackTransportTest, PageScriptsNeedAProbeAndTheToken) {
  // The test host has no window: nothing runs and nothing pretends to.
  EXPECT_TRUE(post_page(transport->port(), transport->token(), R"({"script":"return 1"})").starts_with("HTTP/1.1 404"));

  // Records each script that reaches the probe. The final comparison lists only two, which shows
  // that the requests refused with 403 and 400 never ran anything.
  std::vector<std::string> ran;
  PageProbe probe = [&ran](std::string script, std::function<void(std::expected<std::string, std::string>)> done) {
    ran.push_back(script);
    if (script == "fail") done(std::unexpected("ReferenceError: x is not defined"));
    else done(R"({"rows":[1,2]})");
  };
  Invoker invoke = [](std::string_view, Json, Reply) { return false; };
  auto probed = LoopbackTransport::start(invoke, events, embedded_assets(), {}, probe);
  ASSERT_TRUE(probed) << probed.error();
  uint16_t port = (*probed)->port();
  const std::string& token = (*probed)->token();
  // The probe hands back JSON as text, and the transport places it in the answer as a value:
  // "rows" is an array inside an object, not a quoted string.
  EXPECT_EQ(Json::parse(body_of(post_page(port, token, R"({"script":"return rows"})"))),
            Json::parse(R"({"ok":true,"value":{"rows":[1,2]}})"));
  EXPECT_EQ(Json::parse(body_of(post_page(port, token, R"({"script":"fail"})"))),
            Json::parse(R"({"ok":false,"value":"ReferenceError: x is not defined"})"));
  EXPECT_TRUE(post_page(port, std::string(token.size(), '0'), R"({"script":"return 1"})").starts_with("HTTP/1.1 403"));
  // The token is right but the "script" key is missing, so the request itself is malformed.
  EXPECT_TRUE(post_page(port, token, R"({"code":"return 1"})").starts_with("HTTP/1.1 400"));
  EXPECT_EQ(ran, (std::vector<std::string>{"return rows", "fail"}));
}

// A page's calls go out on several connections; the program takes them in the order the
// page made them, and one that never comes holds the later ones only briefly.
TEST_F(LoopbackTransportTest, TakesAPagesCallsInTheOrderItMadeThem) {
  std::mutex seen_mutex;
  std::vector<std::string> seen;
  Invoker invoke = [&](std::string_view name, Json, Reply reply) {
    {
      // The name is noted when the call is handed over, before the reply, so `seen` holds the
      // order in which the transport released the calls.
      std::lock_guard lock(seen_mutex);
      seen.emplace_back(name);
    }
    reply(Json(true));
    return true;
  };
  auto ordered = LoopbackTransport::start(invoke, events, embedded_assets());
  ASSERT_TRUE(ordered) << ordered.error();
  uint16_t port = (*ordered)->port();
  const std::string& token = (*ordered)->token();
  auto request = [&](const std::string& body) {
    return "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Brindlemor-Token: " + token +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // The second call is on its way before the first.
  int later = connect_to(port);
  std::string second = request(R"({"name":"second","args":{},"page":"p1","seq":2})");
  // The whole request must be sent now; a partial one would leave the server waiting for the body
  // rather than for the earlier call.
  ASSERT_EQ(::send(later, second.data(), second.size(), 0), static_cast<ssize_t>(second.size()));
  // Time for the program to read it: taken at once, it would show here.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
       std::chrono::steady_clock::now() < until;) {
    {
      std::lock_guard lock(seen_mutex);
      // An entry at this point means the second call was not held back. Leaving early only saves
      // time, as the comparison at the end then fails.
      if (!seen.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(post_invoke(port, token, R"({"name":"first","args":{},"page":"p1","seq":1})").find("\"ok\":true"),
            std::string::npos);
  // The arrival of number 1 lets number 2 through, and its answer comes on the connection opened
  // first.
  EXPECT_NE(read_until_close(later).find("\"ok\":true"), std::string::npos);
  ::close(later);
  // Calls without a place, and a page whose first call was lost, are still answered.
  EXPECT_NE(post_invoke(port, token, R"({"name":"unplaced","args":{}})").find("\"ok\":true"), std::string::npos);
  // Numbers 1 and 2 of page "p2" never come, so this call is held and then let go. That has to
  // happen within the 5 second receive timeout, or the answer would read as empty.
  EXPECT_NE(post_invoke(port, token, R"({"name":"stray","args":{},"page":"p2","seq":3})").find("\"ok\":true"),
            std::string::npos);
  std::lock_guard lock(seen_mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "unplaced", "stray"}));
}

TEST_F(LoopbackTransportTest, ServesThePageWithoutAToken) {
  // The query string is not part of the asset path, and the token value in it is not the real one,
  // yet the index page is served.
  std::string page = http_exchange(transport->port(), "GET /?bmToken=x HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page;
  EXPECT_NE(page.find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(body_of(page).find("<div id=\"root\">"), std::string::npos);
}

TEST_F(LoopbackTransportTest, StreamsEventsToTokenHolders) {
  EXPECT_TRUE(http_exchange(transport->port(), "GET /events?token=bad HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 403"));

  std::string seen;
  int fd = open_event_stream(transport->port(), transport->token(), seen);
  events.emit("hub-changed", Json{{"project", "p"}, {"areas", Json::array({"issues"})}});
  ASSERT_TRUE(read_until(fd, seen, "\n\n", "data: ")) << seen;
  ::close(fd);
  // The 6 is the length of "data: ", so the cut starts at the JSON and ends at the blank line that
  // closes the frame.
  size_t at = seen.find("data: ") + 6;
  Json frame = Json::parse(seen.substr(at, seen.find("\n\n", at) - at));
  EXPECT_EQ(frame, (Json{{"name", "hub-changed"}, {"payload", {{"project", "p"}, {"areas", {"issues"}}}}}));
}

// A number from /proc/self/status ("VmSize", in kB).
long status_kb(std::string_view field) {
  // The colon check keeps a field from matching a longer name that begins the same way. The number
  // parser skips the padding and stops before "kB". A missing field gives -1.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Linux lists one directory per live thread here, so counting the entries counts the threads.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Polls 500 times, 10 ms apart, for about 5 seconds, then checks a last time so that a condition
// met during the final sleep still counts.
bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST_F(LoopbackTransportTest, ManyShortConnectionsKeepNoThreadBehind) {
  const std::string request = "PUT /x HTTP/1.1\r\nHost: a\r\n\r\n";
  // One exchange runs before the counts are taken, so whatever the first connection sets up is
  // already part of the baseline.
  ASSERT_TRUE(http_exchange(transport->port(), request).starts_with("HTTP/1.1 400"));
  const std::size_t threads = thread_count();
  // Values are in kB, so the limit of 256 * 1024 below is 256 MiB, far under the 300 times 8 MiB =
  // 2400 MiB that leftover stacks would hold.
  const long before = status_kb("VmSize");
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(http_exchange(transport->port(), request).starts_with("HTTP/1.1 400"));
  EXPECT_TRUE(wait_for([&] { return thread_count() <= threads; })) << thread_count() << " threads, " << threads
                                                                    << " before";
  // Each thread kept unjoined holds its stack (8 MiB here): 300 of them are over 2 GiB. The
  // ones that ended may take a moment to give theirs back on a loaded machine.
  EXPECT_TRUE(wait_for([&] { return status_kb("VmSize") - before < 256 * 1024; }))
      << status_kb("VmSize") - before << " kB more address space after 300 connections";
}

// Replaces the base SetUp without calling it, so no commands are registered here; these tests need
// only connections and events. The limits are a member that SetUp reads, so a test can change them
// and start again.
class LimitedTransport : public LoopbackTransportTest {
 protected:
  void SetUp() override {
    Invoker invoke = [this](std::string_view name, Json args, Reply reply) {
      return dispatcher.invoke_handler(name, std::move(args), std::move(reply));
    };
    auto started = LoopbackTransport::start(invoke, events, embedded_assets(), limits);
    ASSERT_TRUE(started) << started.error();
    transport = std::move(*started);
  }
  // A receive timeout of 300 ms and at most 4 connections at a time.
  LoopbackLimits limits{std::chrono::milliseconds(300), 4};
};

TEST_F(LimitedTransport, LetsASilentPeerGoAfterTheReceiveTimeout) {
  int fd = connect_to(transport->port());  // the test's own wait is 5 s
  auto start = std::chrono::steady_clock::now();
  std::string answer = read_until_close(fd);
  auto waited = std::chrono::steady_clock::now() - start;
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
  // The limit of 3 seconds is below the client's own 5, so the end of the read must come from the
  // server.
  EXPECT_LT(waited, std::chrono::seconds(3));
  // The clock starts after the connection is made, when the server may already be counting, so the
  // lower bound is 250 ms rather than the full 300.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
}

TEST_F(LimitedTransport, ClosesConnectionsPastTheCap) {
  // The old transport goes before the new one starts, so its threads are not in the baseline
  // counted below. The 20 second timeout keeps the silent peers connected; at 300 ms they would
  // drop out and free their places during the test.
  transport.reset();
  limits.receive_timeout = std::chrono::seconds(20);
  SetUp();
  const std::size_t threads = thread_count();
  std::vector<int> silent;
  for (int i = 0; i < 4; ++i) silent.push_back(connect_to(transport->port()));
  // A connect can succeed before the server has accepted it. Waiting for four more threads makes
  // sure all four places are taken before the extra connections arrive.
  ASSERT_TRUE(wait_for([&] { return thread_count() >= threads + 4; }));
  for (int i = 0; i < 3; ++i) {
    int extra = connect_to(transport->port());
    auto start = std::chrono::steady_clock::now();
    // A receive timeout would also read as empty, so the time check after this is what proves that
    // the server closed the connection.
    EXPECT_EQ(read_until_close(extra), "") << "closed without an answer";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ::close(extra);
  }
  // The refused connections left no thread behind, and the four silent ones still hold theirs.
  EXPECT_EQ(thread_count(), threads + 4);
  // Once the silent peers go, there is room again.
  for (int fd : silent) ::close(fd);
  // The server needs a moment to notice that the peers have closed; a request sent sooner could
  // still meet a full house.
  ASSERT_TRUE(wait_for([&] { return thread_count() <= threads; }));
  EXPECT_TRUE(http_exchange(transport->port(), "PUT /x HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 400"));
}

TEST_F(LimitedTransport, KeepsAnEventStreamPastTheReceiveTimeout) {
  std::string seen;
  int fd = open_event_stream(transport->port(), transport->token(), seen);
  // Three times the 300 ms receive timeout, so a stream under the same limit as a silent peer
  // would be closed by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  events.emit("late", Json("still here"));
  EXPECT_TRUE(read_until(fd, seen, "still here")) << seen;
  ::close(fd);
}

}  // namespace
}  // namespace bm::app::shell
