#include "shell/loopback_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "commands/registry.h"
#include "shell/assets.h"
#include "shell/dispatcher.h"
#include "shell/events.h"
#include "shell/work_pool.h"
#include "system/paths.h"

namespace bm::app::shell {
namespace {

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

std::string read_until_close(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

std::string http_exchange(uint16_t port, const std::string& request) {
  int fd = connect_to(port);
  ::send(fd, request.data(), request.size(), 0);
  std::string response = read_until_close(fd);
  ::close(fd);
  return response;
}

std::string post_invoke(uint16_t port, const std::string& token, const std::string& body) {
  return http_exchange(port, "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Brindlemor-Token: " + token +
                            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::string body_of(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

class LoopbackTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commands::register_all(dispatcher);
    Invoker invoke = [this](std::string_view name, Json args, Reply reply) {
      return dispatcher.invoke_handler(name, std::move(args), std::move(reply));
    };
    auto started = LoopbackTransport::start(invoke, events, embedded_assets());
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
  EXPECT_EQ(Json::parse(body_of(unknown)), (Json{{"ok", false}, {"value", "Command nope not found"}}));

  std::string wrong = transport->token();
  wrong.back() = wrong.back() == 'a' ? 'b' : 'a';
  for (const std::string& token : {wrong, std::string(), transport->token().substr(1)}) {
    std::string refused = post_invoke(transport->port(), token, R"({"name":"home_info"})");
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 403")) << "token " << token;
  }
  EXPECT_TRUE(post_invoke(transport->port(), transport->token(), "not json").starts_with("HTTP/1.1 400"));
}

TEST_F(LoopbackTransportTest, ServesThePageWithoutAToken) {
  std::string page = http_exchange(transport->port(), "GET /?bmToken=x HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page;
  EXPECT_NE(page.find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(body_of(page).find("<div id=\"root\">"), std::string::npos);
}

TEST_F(LoopbackTransportTest, StreamsEventsToTokenHolders) {
  EXPECT_TRUE(http_exchange(transport->port(), "GET /events?token=bad HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 403"));

  int fd = connect_to(transport->port());
  std::string request = "GET /events?token=" + transport->token() + " HTTP/1.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), 0);
  std::string seen;
  char buf[4096];
  // Wait for the stream to open before emitting, so the event cannot be missed.
  while (seen.find(": open") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    seen.append(buf, static_cast<size_t>(n));
  }
  events.emit("hub-changed", Json{{"project", "p"}, {"areas", Json::array({"issues"})}});
  while (seen.find("\n\n", seen.find("data: ")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    seen.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t at = seen.find("data: ") + 6;
  Json frame = Json::parse(seen.substr(at, seen.find("\n\n", at) - at));
  EXPECT_EQ(frame, (Json{{"name", "hub-changed"}, {"payload", {{"project", "p"}, {"areas", {"issues"}}}}}));
}

}  // namespace
}  // namespace bm::app::shell
