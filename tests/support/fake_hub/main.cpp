// Stand-in for the MCP hub `velmora-mcp`, which cannot exist on a test machine.
//
//   bm-fake-hub ... daemon start   serves line-delimited JSON-RPC on the hub's socket
//   bm-fake-hub ... serve          the hub's own bridge on standard input and output
//
// The hub folder is $VELMORA_MCP_HOME; its config.json may name the socket under
// "daemon" → "socketPath". The daemon writes daemon.pid, appends each start's words
// to starts.log and each line it receives to received.log, and answers every
// request with {"result":{"method","pid"}}. The notification "test/restart" drops
// every connection and the socket until a file `relisten` appears in the hub folder;
// with FAKE_HUB_NO_LISTEN set the daemon ends at once without listening.
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

fs::path hub_home() {
  const char* home = std::getenv("VELMORA_MCP_HOME");
  return home ? fs::path(home) : fs::path(".");
}

fs::path socket_path() {
  std::ifstream in(hub_home() / "config.json");
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    Json config = Json::parse(text.str(), nullptr, false);
    if (config.is_object() && config.contains("daemon") && config["daemon"].is_object()) {
      const Json& path = config["daemon"]["socketPath"];
      if (path.is_string() && path.get<std::string>().find_first_not_of(" \t") != std::string::npos)
        return path.get<std::string>();
    }
  }
  return hub_home() / "daemon.sock";
}

void append(const fs::path& file, const std::string& line) { std::ofstream(file, std::ios::app) << line << '\n'; }

std::optional<std::string> answer(const std::string& line, const Json& extra) {
  Json request = Json::parse(line, nullptr, false);
  if (!request.is_object() || !request.contains("id")) return std::nullopt;
  Json result = extra;
  result["method"] = request.value("method", "");
  return Json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}}.dump();
}

int listen_socket(const fs::path& path) {
  fs::remove(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.native().copy(address.sun_path, sizeof address.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) std::exit(3);
  return fd;
}

void send_line(int fd, const std::string& line) {
  std::string bytes = line + "\n";
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

int run_daemon() {
  if (std::getenv("FAKE_HUB_NO_LISTEN")) return 0;
  const fs::path path = socket_path();
  append(hub_home() / "daemon.pid", std::to_string(::getpid()));
  int listener = listen_socket(path);
  std::map<int, std::string> clients;  // descriptor → bytes not yet a whole line
  const Json extra = {{"pid", ::getpid()}};
  while (true) {
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    for (const auto& [fd, _] : clients) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents & POLLIN) {
      int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) clients[client];
    }
    bool restart = false;
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      int fd = fds[i].fd;
      char buffer[65536];
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fd);
        clients.erase(fd);
        continue;
      }
      std::string& pending = clients[fd];
      pending.append(buffer, static_cast<std::size_t>(n));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        append(hub_home() / "received.log", line);
        if (line.find("\"test/restart\"") != std::string::npos) restart = true;
        if (auto reply = answer(line, extra)) send_line(fd, *reply);
      }
    }
    if (restart) {
      for (const auto& [fd, _] : clients) ::close(fd);
      clients.clear();
      ::close(listener);
      fs::remove(path);
      while (!fs::exists(hub_home() / "relisten")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      fs::remove(hub_home() / "relisten");
      listener = listen_socket(path);
    }
  }
}

int run_stdio() {
  const Json extra = {{"served", "stdio"}};
  for (std::string line; std::getline(std::cin, line);) {
    if (auto reply = answer(line, extra)) std::cout << *reply << '\n' << std::flush;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string words;
  for (const auto& a : args) words += (words.empty() ? "" : " ") + a;
  if (args.size() >= 2 && args[args.size() - 2] == "daemon" && args.back() == "start") {
    append(hub_home() / "starts.log", words);
    return run_daemon();
  }
  if (!args.empty() && args.back() == "serve") return run_stdio();
  std::cerr << "bm-fake-hub: unknown command: " << words << "\n";
  return 2;
}
