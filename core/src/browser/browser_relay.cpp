/*
 * Carries a tool call to the desktop program over a loopback TCP connection and turns the answer
 * into a tool result. Each call reads the service file for the port and token, connects, sends one
 * JSON line and waits for one line back. While no connection can be made, it rereads the file and
 * tries again within a time budget. Two things outlast a call: a generated caller name, and a flag
 * that a window-opening tool was requested. The exit cleanup uses them to decide whether to ask
 * for that caller's closing and under which name.
 */
#include "browser/browser_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "browser/read_text_guard.h"
#include "browser/service_file.h"
#include "reliability/crash_guard.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/unique_fd.h"

namespace bm::browser {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kNotRunning = "the Brindlemor app is not running: start it, then call this again";
constexpr std::string_view kNoPort = "the app's browser service file has no port";
// Bounds each receive, not the whole answer, because the socket's timeout starts anew with every
// recv.
constexpr auto kReplyLimit = std::chrono::seconds(1860);
constexpr auto kRetryStep = std::chrono::milliseconds(150);

// Set as soon as an opening tool is requested, so the cleanup also runs when the answer to that
// call was lost.
std::atomic<bool> g_window_opened{false};

long long millis_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// An unset, blank or non-UTF-8 value gives nothing, and browser_caller_name then makes up a name.
std::optional<std::string> helper_name() {
  const char* value = std::getenv("BRINDLEMOR_HELPER");
  if (!value || !system::is_valid_utf8(value)) return std::nullopt;
  auto trimmed = system::trim(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The port and token of the service file, or the sentence of why there is none.
struct ServiceAddress {
  std::uint16_t port = 0;
  Json token;
};

// A missing file and unparsable text both read as the program not running; a readable object
// without a usable port gets its own sentence. An absent token is kept as null and sent that way.
std::expected<ServiceAddress, std::string> read_address(const fs::path& file) {
  auto text = system::posix::read_file(file);
  if (!text) return std::unexpected(std::string(kNotRunning));
  auto parsed = parse_json(*text);
  if (!parsed) return std::unexpected(std::string(kNotRunning));
  if (!parsed->is_object() || !parsed->contains("port")) return std::unexpected(std::string(kNoPort));
  // Negative ports fail the unsigned test. 70000 has to be stopped before the cast, which would
  // turn it into 4464.
  const Json& port = (*parsed)["port"];
  // A port past 65535 is as unusable as a missing one.
  if (!port.is_number_unsigned() || port.get<std::uint64_t>() > 65535) return std::unexpected(std::string(kNoPort));
  ServiceAddress address;
  address.port = static_cast<std::uint16_t>(port.get<std::uint64_t>());
  address.token = parsed->contains("token") ? (*parsed)["token"] : Json(nullptr);
  return address;
}

std::expected<system::UniqueFd, std::string> connect_loopback(std::uint16_t port) {
  system::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(std::string(kNotRunning));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(std::string(kNotRunning));
  return fd;
}

// Takes whole seconds. A limit of zero would mean no timeout at all to the socket.
bool set_limit(int fd, int option, std::chrono::seconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count());
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// send may accept only part of the bytes, so the rest is offered again until none is left.
// MSG_NOSIGNAL turns a closed peer into an error here instead of a SIGPIPE, which by default ends
// the process.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// One line up to and including the first line feed, or to the end of the stream,
// read through an 8 KiB buffer; the error is the system's description.
std::expected<std::string, std::string> read_line(int fd) {
  std::string line;
  char buffer[8192];
  for (;;) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(std::string(std::strerror(errno)));
    // The end of the stream is no error: whatever came so far, even nothing, is returned, and
    // browser_answer_result judges it.
    if (got == 0) return line;
    std::string_view chunk(buffer, static_cast<std::size_t>(got));
    // Bytes after the line feed are dropped, since a connection carries a single answer.
    if (auto end = chunk.find('\n'); end != std::string_view::npos) {
      line.append(chunk.substr(0, end + 1));
      return line;
    }
    line.append(chunk);
  }
}

// The content always begins with a text item, even an empty one. relay_browser_tool relies on this
// when it logs the first item's text and takes a second item to be a screenshot.
Json text_result(std::string_view text, bool error) {
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}, {"isError", error}};
}

// The answer line as read, or the sentence of why there is none.
std::expected<std::string, std::string> exchange(int fd, const ServiceAddress& address, std::string_view tool,
                                                 const Json& arguments) {
  // The limit belongs to the socket, so it also holds for the duplicated handle that does the
  // reading.
  if (!set_limit(fd, SO_RCVTIMEO, kReplyLimit)) return std::unexpected(std::string(std::strerror(errno)));
  // The request goes out through one handle and the answer comes in through the other.
  system::UniqueFd reader(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (reader.get() < 0) return std::unexpected(std::string(std::strerror(errno)));
  Json request = browser_service_request(address.token, tool, arguments, browser_caller_name(),
                                         static_cast<std::uint32_t>(::getpid()));
  if (!write_all(fd, request.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"))
    return std::unexpected(std::string(std::strerror(errno)));
  auto line = read_line(reader.get());
  if (!line) return std::unexpected("the app did not answer: " + line.error());
  return line;
}

}  // namespace

// The token key is always sent, as null when there is none, while a blank caller and a pid of 0
// are left out.
Json browser_service_request(const std::optional<Json>& token, std::string_view tool, const Json& arguments,
                             std::string_view caller, std::uint32_t pid) {
  Json request = Json::object();
  request["token"] = token ? *token : Json(nullptr);
  request["tool"] = tool;
  request["args"] = arguments;
  auto trimmed = system::trim(caller);
  if (!trimmed.empty()) request["caller"] = trimmed;
  if (pid != 0) request["caller_pid"] = pid;
  return request;
}

// An `error` string wins over all other fields and ends the work before any text or picture is
// read. Valid JSON that is not an object gives an empty text that is not marked as an error.
Json browser_answer_result(std::string_view tool, std::string_view line) {
  if (!system::is_valid_utf8(line))
    return text_result("the app did not answer: stream did not contain valid UTF-8", true);
  auto parsed = parse_json(system::trim_ascii_space(line));
  if (!parsed) return text_result("the app's answer could not be read", true);
  if (!parsed->is_object()) return text_result("", false);
  Json& value = *parsed;
  if (auto error = value.find("error"); error != value.end() && error->is_string())
    return text_result(error->get_ref<const std::string&>(), true);
  std::string text;
  if (auto found = value.find("text"); found != value.end() && found->is_string())
    text = std::move(found->get_ref<std::string&>());
  // Applied to the text of a successful browser_read_text only; its error text has already been
  // returned above.
  if (tool == "browser_read_text") text = guard_read_text(text);
  Json result = text_result(text, false);
  // A screenshot's data is moved, not copied: it can be megabytes.
  auto add_image = [&result](std::string& data, std::string mime) {
    result["content"].push_back(Json{{"type", "image"}, {"data", std::move(data)}, {"mimeType", std::move(mime)}});
  };
  // At most one picture is added. `image` wins over `png` and takes its type from `mime`, or JPEG
  // without one.
  if (auto image = value.find("image"); image != value.end() && image->is_string()) {
    auto mime = value.find("mime");
    add_image(image->get_ref<std::string&>(),
              mime != value.end() && mime->is_string() ? mime->get<std::string>() : std::string("image/jpeg"));
  } else if (auto png = value.find("png"); png != value.end() && png->is_string()) {
    add_image(png->get_ref<std::string&>(), "image/png");
  }
  return result;
}

std::string browser_caller_name() {
  if (auto helper = helper_name()) return *helper;
  // Made once per process, because every later call and the exit cleanup must give the same name
  // for the service to see one caller.
  static const std::string own = [] {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    std::uint64_t n =
        since.count() < 0
            ? 0
            : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    // Folds the upper half of the count into the lower: 0x0000000100000002 gives 1 ^ 2, written as
    // 00000003.
    auto v = static_cast<std::uint32_t>((n ^ (n >> 32)) & 0xffffffffu);
    return fmt::format("mcp-{}-{:08x}", ::getpid(), v);
  }();
  return own;
}

Json relay_browser_tool(std::string_view tool, const Json& arguments) {
  const auto t0 = Clock::now();
  const fs::path data = system::data_dir();
  if (tool == "browser_open" || tool == "browser_do") g_window_opened.store(true);
  const fs::path file = data / std::string(kServiceFileName);
  const auto t1 = Clock::now();

  std::expected<std::string, std::string> outcome = std::unexpected(std::string());
  int attempts = 0;
  for (;;) {
    ++attempts;
    // Read again on each attempt, because a restarted service may have written another port and
    // token. Both come from the same read.
    auto address = read_address(file);
    std::expected<system::UniqueFd, std::string> connection =
        address ? connect_loopback(address->port) : std::unexpected(address.error());
    if (connection) {
      if (attempts >= 2)
        system::log_line("mcp", fmt::format("{}: reconnected to browser service on port {} after {}ms ({} attempts)",
                                            tool, address->port, millis_since(t1), attempts));
      // Not retried once connected: the request may already have been carried out, and sending it
      // again could repeat a click or typing.
      outcome = exchange(connection->get(), *address, tool, arguments);
      break;
    }
    // Asked in every round, so a restart mark that appears during the wait raises the budget from
    // 1.5 to 20 seconds, still counted from the same start.
    const bool restarting = reliability::restart_for_update_marked(data);
    const auto budget = restarting ? std::chrono::milliseconds(20'000) : std::chrono::milliseconds(1'500);
    const auto elapsed = Clock::now() - t1;
    if (elapsed >= budget) {
      if (attempts >= 2)
        system::log_line(
            "mcp", fmt::format("{}: browser service reconnect failed after {}ms ({} attempts, restarting={}): {}", tool,
                               millis_since(t1), attempts, restarting, connection.error()));
      outcome = std::unexpected(connection.error());
      break;
    }
    if (attempts == 1)
      system::log_line(
          "mcp", fmt::format("{}: browser service unavailable; waiting up to {}ms for reconnect (restarting={})", tool,
                             budget.count(), restarting));
    // Cut to what is left: at 1400 ms of 1500 it sleeps 100 ms, and one last attempt follows
    // before the budget ends the loop.
    std::this_thread::sleep_for(std::min<Clock::duration>(budget - elapsed, kRetryStep));
  }

  Json result = outcome ? browser_answer_result(tool, *outcome) : text_result(outcome.error(), true);
  // A reply can hold a whole screenshot: its line goes as soon as it is turned.
  if (outcome) std::string().swap(*outcome);
  const Json& content = result["content"];
  if (result["isError"] == true) {
    system::log_line("mcp",
                     fmt::format("{} failed {}ms: {}", tool, millis_since(t0),
                                 system::utf8_first_chars(content[0]["text"].get_ref<const std::string&>(), 200)));
  } else {
    system::log_line(
        "mcp", fmt::format("{} done {}ms{}", tool, millis_since(t0), content.size() > 1 ? " (with screenshot)" : ""));
  }
  return result;
}

// Does nothing unless a helper name is set or an opening tool was requested here. The exchange
// clears the flag, so without a helper name a second call sends nothing. There is one attempt and
// no waiting for a restart, and a failure before the request is sent ends it silently.
void browser_mcp_exit_cleanup() {
  const bool helper = helper_name().has_value();
  const bool opened = g_window_opened.exchange(false);
  if (!helper && !opened) return;
  auto address = read_address(system::data_dir() / std::string(kServiceFileName));
  if (!address) return;
  auto connection = connect_loopback(address->port);
  if (!connection) return;
  // Short limits on both directions keep an unresponsive service from holding up the exit for
  // long.
  int fd = connection->get();
  (void)set_limit(fd, SO_RCVTIMEO, std::chrono::seconds(5));
  (void)set_limit(fd, SO_SNDTIMEO, std::chrono::seconds(5));
  system::UniqueFd reader(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (reader.get() < 0) return;
  const std::string caller = browser_caller_name();
  Json request = browser_service_request(address->token, "_close_caller", Json::object(), caller,
                                         static_cast<std::uint32_t>(::getpid()));
  if (!write_all(fd, request.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n")) return;
  (void)read_line(reader.get());
  // Logged once the request is out, whether or not an answer came; the answer itself is ignored.
  system::log_line("mcp", "browser MCP exit cleanup sent for caller=" + caller);
}

}  // namespace bm::browser
