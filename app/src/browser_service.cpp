/*
 * Runs a small TCP service on the loopback address that lets other processes drive the agent
 * Chrome windows with one JSON request line per connection. start_browser_service prepares the
 * driver, binds a free port, writes port and token to the service file and starts accept_loop,
 * which gives each accepted connection its own thread running serve_connection. The call threads
 * share one ServiceStart and, through it, one ChromeDriver. browser_service is the standalone
 * form: it starts the service, waits for g_stop and closes the windows on the way out. Within an
 * app, start_browser_service is given an event bus and reports window changes to it.
 */
#include "browser_service.h"

#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>

#include "agent/host_socket.h"
#include "browser/browser_catalog.h"
#include "browser/browser_dispatch.h"
#include "browser/chrome_driver.h"
#include "browser/first_run_cleanup.h"
#include "browser/service_file.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "system/unique_fd.h"
#include "threads.h"

namespace bm::app {

namespace fs = std::filesystem;

namespace {

// A signal handler may only write a few kinds of object; volatile sig_atomic_t is the one meant
// for this.
volatile std::sig_atomic_t g_stop = 0;

constexpr std::size_t kServiceStackBytes = 128 * 1024;
// Tool calls run on these threads, so they get four times the stack of the accept and upkeep
// threads.
constexpr std::size_t kCallStackBytes = 512 * 1024;
// 262,144 is 256 * 1024, the 256 KiB named in the error text. The line end counts too, so the
// longest accepted request is 262,143 bytes plus its line break.
constexpr std::size_t kRequestLimit = 262'144;
constexpr std::uint64_t kMostConnections = 16;

// What the service thread owns from its start on.
struct ServiceStart {
  // Made anew by start_browser_service for each start, and compared with the token field of each
  // request.
  std::string token;
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<browser::ChromeDriver> driver;
  // Null when nobody listens for events, as in the standalone service; windows_changed then does
  // nothing.
  const shell::EventBus* app = nullptr;
  system::UniqueFd listener;
  // Off unless the starter asks for it, so the panel calls, _shutdown among them, are refused by
  // default.
  PanelRpc panel = PanelRpc::off;
};

// Keeps a silent client from holding one of the few connection slots: a recv that gets nothing for
// five seconds fails, and serve_connection then drops the connection without a reply.
void set_time_limits(int fd) {
  agent::set_receive_timeout(fd, std::chrono::seconds(5));
  agent::set_send_timeout(fd, std::chrono::seconds(5));
}

// The line break ends the reply for the reader. A failed send is ignored, since the connection is
// finished after the reply either way.
void reply(int fd, const Json& answer) { (void)agent::send_all(fd, system::json_text(answer) + "\n"); }
Json error_answer(std::string text) { return Json{{"error", std::move(text)}}; }

// Compares the whole length whatever the first difference, so the time taken tells
// nothing about the token.
bool same_token(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  // Collects the differing bits of all positions. Equal bytes XOR to 0, and once a bit is set the
  // OR never clears it, so 0 at the end means that all bytes matched.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  return difference == 0;
}

// Names the calls that need PanelRpc::on. _close_caller is not among them, so it works in either
// mode.
bool is_panel_tool(std::string_view tool) {
  return tool == "_shutdown" || tool == "_panel_windows" || tool == "_panel_frame" || tool == "_panel_input" ||
         tool == "_panel_handoff_done" || tool == "_panel_open_in_chrome";
}

// Sends the full list of windows each time, not the difference, so a listener can replace what it
// had.
void windows_changed(const ServiceStart& service) {
  if (!service.app || !service.driver) return;
  service.app->emit("chrome-windows", agent_window_records(*service.driver));
}

// Gives 0 when args or window is missing or window is not a non-negative whole number: both -1 and
// "3" give 0. The driver call then has to answer for window 0, so no separate error is made here.
std::uint32_t window_arg(const Json& request) {
  if (!request.contains("args") || !request["args"].is_object()) return 0;
  const Json& args = request["args"];
  auto window = args.find("window");
  return window != args.end() && window->is_number_unsigned()
             ? static_cast<std::uint32_t>(window->get<std::uint64_t>() & 0xffffffffu)
             : 0;
}

// The windows a caller opened go with it.
std::size_t close_caller_windows(browser::ChromeDriver& driver, const std::string& caller,
                                 std::optional<std::uint32_t> caller_pid) {
  // A window whose close did not go through leaves the registry too and is closed in
  // the background, so it counts as gone for the caller.
  auto ids = browser::caller_window_ids(driver, caller, caller_pid);
  for (auto id : ids) (void)browser::close_agent_window(driver, id, true);
  return ids.size();
}

// A hash of the wrong type is treated like a missing one, not as an error.
std::optional<std::string> hash_arg(const Json& request) {
  if (!request.contains("args") || !request["args"].is_object()) return std::nullopt;
  auto hash = request["args"].find("hash");
  if (hash == request["args"].end() || !hash->is_string()) return std::nullopt;
  return hash->get<std::string>();
}

// A tool's answer line: the error, or the text with its picture and marks.
Json tool_answer(const std::expected<browser::BrowserToolOutput, std::string>& output) {
  // The optional keys are set only when they apply, so a reader must take a missing unchanged or
  // handoff_timed_out as false.
  if (!output) return error_answer(output.error());
  Json answer{{"text", output->text}};
  if (output->image) {
    answer["image"] = output->image->first;
    answer["mime"] = output->image->second;
  }
  if (output->unchanged) answer["unchanged"] = true;
  if (output->handoff_timed_out) answer["handoff_timed_out"] = true;
  return answer;
}

// One request line and one reply line per connection.
void serve_connection(system::UniqueFd connection, const ServiceStart& service) {
  // The connection is owned by this function and closes on any return, which ends the exchange for
  // the client.
  int fd = connection.get();
  set_time_limits(fd);
  std::string line;
  char buffer[8192];
  // Reads until a line break arrives or the limit is passed. A client that closes its sending side
  // without a line break ends the loop too, and what it sent is still treated as the request.
  while (line.size() <= kRequestLimit && line.find('\n') == std::string::npos) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return;
    if (got == 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  // Whatever follows the first line break is dropped before the size test, so a short request is
  // not refused for extra bytes behind it.
  if (auto end = line.find('\n'); end != std::string::npos) line.resize(end + 1);
  if (line.size() > kRequestLimit) {
    line.resize(kRequestLimit + 1);
    if (!system::is_valid_utf8(line.substr(0, kRequestLimit))) return;
    reply(fd, error_answer("request exceeds 256 KiB limit"));
    ::shutdown(fd, SHUT_WR);
    // Closing a socket with unread data makes TCP send a reset, which can wipe out the reply
    // before the client reads it. Up to about 4 KiB of the rest is therefore read and thrown away
    // first, stopping early when the client closes or the time limit strikes.
    std::size_t drained = 0;
    while (drained < 4096) {
      ssize_t got = ::recv(fd, buffer, 1024, 0);
      if (got <= 0) break;
      drained += static_cast<std::size_t>(got);
    }
    return;
  }
  if (line.empty() || !system::is_valid_utf8(line)) return;

  // With exceptions switched off, bad JSON comes back as a discarded value, so a malformed line
  // cannot throw out of the call thread.
  Json request = Json::parse(line, nullptr, false);
  if (request.is_discarded()) return reply(fd, error_answer("invalid request JSON"));
  // The token is checked before any other field is used. JSON that is not an object has no token
  // and gets the unauthorized answer as well.
  const Json* token = request.is_object() && request.contains("token") ? &request["token"] : nullptr;
  if (!token || !token->is_string() || !same_token(token->get_ref<const std::string&>(), service.token))
    return reply(fd, error_answer("unauthorized browser service request"));
  std::string tool = request.contains("tool") && request["tool"].is_string() ? request["tool"].get<std::string>() : "";
  std::string caller = request.contains("caller") && request["caller"].is_string()
                           ? std::string(system::trim(request["caller"].get<std::string>()))
                           : "";
  // A missing, non-string or blank caller shares this one name, so without a caller_pid such
  // clients are not told apart when windows are looked up by caller.
  if (caller.empty()) caller = "loopback-tcp";
  // Compared in lower case, so "User" and "USER" are refused too.
  if (system::to_lower_ascii(caller) == "user")
    return reply(fd, error_answer("caller 'user' is reserved for the desktop UI"));
  std::optional<std::uint32_t> caller_pid;
  if (request.contains("caller_pid") && request["caller_pid"].is_number_unsigned())
    caller_pid = static_cast<std::uint32_t>(request["caller_pid"].get<std::uint64_t>() & 0xffffffffu);

  if (is_panel_tool(tool) && service.panel == PanelRpc::off)
    return reply(fd, error_answer(fmt::format("panel RPC \"{}\" is disabled in production service", tool)));
  // Closes the windows and removes the service file before raising the flag. g_stop ends the wait
  // loop in browser_service, which then goes through its own closing steps.
  if (tool == "_shutdown") {
    if (service.driver) close_all_agent_windows(*service.driver);
    remove_browser_service_file();
    g_stop = 1;
    return reply(fd, Json{{"text", "shutdown ok"}});
  }
  if (tool == "_close_caller") {
    // Without a driver, or when the caller has no windows, the answer is still a success with
    // "closed 0 window(s)", and no event is sent.
    std::size_t closed = service.driver ? close_caller_windows(*service.driver, caller, caller_pid) : 0;
    if (closed > 0) windows_changed(service);
    return reply(fd, Json{{"text", fmt::format("closed {} window(s)", closed)}});
  }
  // The list travels as JSON text inside the text field, so the client parses twice. Page titles
  // can hold broken UTF-8; the replace handler swaps such bytes, where the default would throw.
  if (tool == "_panel_windows" && service.driver)
    return reply(fd,
                 Json{{"text", agent_window_records(*service.driver).dump(-1, ' ', false, Json::error_handler_t::replace)}});
  if (tool == "_panel_handoff_done" && service.driver) {
    if (auto done = browser::mark_handoff_done(*service.driver, window_arg(request)); !done)
      return reply(fd, error_answer(done.error()));
    windows_changed(service);
    return reply(fd, Json{{"text", "ok"}});
  }
  if (tool == "_panel_frame" && service.driver) {
    auto frame = browser::panel_frame(*service.driver, window_arg(request), hash_arg(request));
    if (!frame) return reply(fd, error_answer(frame.error()));
    return reply(fd, Json{{"text", system::json_text(browser::panel_frame_json(*frame))}});
  }
  if (tool == "_panel_input" && service.driver) {
    // Missing args or input becomes a null value, which leaves parse_panel_input as the one place
    // that judges the input.
    const Json* args = request.contains("args") && request["args"].is_object() ? &request["args"] : nullptr;
    auto input = browser::parse_panel_input(args && args->contains("input") ? (*args)["input"] : Json());
    if (!input) return reply(fd, error_answer(input.error()));
    if (auto done = browser::panel_input(*service.driver, window_arg(request), *input); !done)
      return reply(fd, error_answer(done.error()));
    return reply(fd, Json{{"text", "ok"}});
  }
  if (tool == "_panel_open_in_chrome" && service.driver) {
    if (auto opened = browser::open_in_chrome(*service.driver, window_arg(request)); !opened)
      return reply(fd, error_answer(opened.error()));
    windows_changed(service);
    return reply(fd, Json{{"text", "ok"}});
  }
  // Catches unknown names, and also the panel calls above when there is no driver, since each of
  // those branches asks for one.
  if (!browser::is_browser_tool(tool) || !service.driver)
    return reply(fd, error_answer(fmt::format("unknown browser tool: {}", tool)));
  const Json args = request.contains("args") ? request["args"] : Json::object();
  auto output = browser::run_browser_tool(*service.driver, tool, args, caller, caller_pid);
  // These three tools report a change to the window list, and only when they succeeded. Other
  // tools send no event here.
  if (output && (tool == "browser_open" || tool == "browser_close" || tool == "browser_tabs"))
    windows_changed(service);
  reply(fd, tool_answer(output));
}

// Takes connections until the listener is closed or no longer usable, which accept4 reports as
// EBADF or EINVAL. Other failures are treated as passing and the loop goes on.
void accept_loop(std::shared_ptr<ServiceStart> service) {
  // Shared with the call threads, because a detached call can still be running, and count itself
  // down, after this loop has returned.
  auto active = std::make_shared<std::atomic<std::uint64_t>>(0);
  for (;;) {
    int accepted = ::accept4(service->listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      if (errno == EBADF || errno == EINVAL) return;
      // Out of handles or similar: a short pause keeps the loop from spinning.
      if (errno != EINTR && errno != ECONNABORTED) ::usleep(50'000);
      continue;
    }
    // Held by shared_ptr so that the lambda can be copied. If the thread does not start, the last
    // reference goes away with this round and closes the socket.
    auto connection = std::make_shared<system::UniqueFd>(accepted);
    // fetch_add gives the count before the addition: with 15 running it returns 15 and the
    // sixteenth is let in; with 16 running it returns 16, so the count is taken back and the
    // client gets a busy answer.
    if (active->fetch_add(1) >= kMostConnections) {
      active->fetch_sub(1);
      set_time_limits(accepted);
      (void)agent::send_all(accepted, "{\"error\":\"browser service busy\"}\n");
      continue;
    }
    auto started = spawn_detached("chrome-mcp-call", kCallStackBytes, [connection, service, active] {
      serve_connection(std::move(*connection), *service);
      active->fetch_sub(1);
    });
    // The lambda that would lower the count never ran, so it is lowered here; otherwise each
    // failed start would use up a slot for good.
    if (!started) active->fetch_sub(1);
  }
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace

// Builds the list used both for the chrome-windows event and for the _panel_windows answer, so the
// two keep the same shape. The handoff key is always there and is null when no handoff is pending.
Json agent_window_records(const browser::ChromeDriver& driver) {
  Json list = Json::array();
  for (const auto& window : browser::list_agent_windows(driver)) {
    Json handoff = window.handoff ? Json{{"reason", window.handoff->first}, {"started_at_ms", window.handoff->second}}
                                  : Json(nullptr);
    list.push_back(Json{{"id", window.id},
                        {"pid", window.pid},
                        {"title", window.title},
                        {"url", window.url},
                        {"agent", window.agent},
                        {"action", window.action},
                        {"width", window.width},
                        {"height", window.height},
                        {"handoff", std::move(handoff)},
                        {"user_priority_active", window.user_priority_active}});
  }
  return list;
}


// Holds late_window_scan to the end, so other code that takes this lock cannot scan in between.
// The result counts the windows that were listed when closing began, not those confirmed closed.
std::size_t close_all_agent_windows(browser::ChromeDriver& driver) {
  std::lock_guard scan(driver.late_window_scan);
  browser::sweep_late_windows(driver, std::chrono::steady_clock::now());
  std::vector<std::uint32_t> ids;
  {
    // The ids are copied under the lock and closed after it is released, so the registry is not
    // held during the closes and the list being walked cannot change.
    std::lock_guard lock(driver.registry);
    ids = driver.window_order;
  }
  for (auto id : ids) (void)browser::close_agent_window(driver, id, true);
  browser::retry_pending_closes(driver, std::chrono::steady_clock::now(), true);
  browser::sweep_late_windows(driver, std::chrono::steady_clock::now());
  // Comes last, after the windows have been closed and the pending closes retried, because those
  // windows may still be using the display.
  browser::remove_display_now(driver.display_keeper, "shutdown");
  return ids.size();
}

// The listener keeps the bare app pointer, so the event bus must live as long as the driver can
// call it. With a null app no listener is set.
void install_handoff_listener(browser::ChromeDriver& driver, const shell::EventBus* app) {
  if (!app) return;
  browser::set_handoff_listener(driver, [app](std::uint32_t window,
                                              std::optional<std::pair<std::string, std::uint64_t>> handoff) {
    // When the handoff ends the driver passes no value, and the event then carries a null handoff.
    Json state = handoff ? Json{{"reason", handoff->first}, {"started_at_ms", handoff->second}} : Json();
    app->emit("chrome-handoff", Json{{"windowId", window}, {"handoff", std::move(state)}});
  });
}

// Can be called more than once: exchange returns true from the second call on, so the cleanup runs
// and the upkeep thread is started a single time per driver.
void start_driver_threads(std::shared_ptr<browser::ChromeDriver> driver) {
  if (!driver || driver->threads_started.exchange(true)) return;
  // Done before the service is announced, so no window of this run can be taken for a
  // leftover of the run before.
  if (auto closed = browser::reap_persisted_orphans(driver->persisted_path); closed > 0)
    system::log_line("browser", fmt::format("closed {} agent chrome window(s) left by a previous run", closed));
  // The lambda keeps its own reference to the driver, so the driver outlives the thread's work. A
  // failed start is only logged, and the service goes on without upkeep.
  auto worker = spawn_detached("chrome-late-window", kServiceStackBytes, [driver] { browser::run_upkeep_worker(driver); });
  if (!worker) system::log_line("browser", fmt::format("chrome-late-window thread did not start: {}", worker.error()));
}

// The order matters: the driver is ready before the socket listens, and the socket listens before
// the service file tells clients the port. A client that connects before accept_loop runs waits in
// the listen queue.
void start_browser_service(std::shared_ptr<browser::ChromeDriver> driver, const shell::EventBus* app, PanelRpc panel) {
  start_driver_threads(driver);
  auto service = std::make_shared<ServiceStart>();
  service->token = browser::new_service_token();
  service->driver = std::move(driver);
  service->app = app;
  service->panel = panel;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // Port "0" lets the system choose a free port, and the numeric flags rule out any name lookup.
  if (::getaddrinfo("127.0.0.1", "0", &hints, &found) == 0) {
    // Takes the first address that can be both bound and listened on. A socket that fails is
    // closed by UniqueFd when its round ends.
    for (addrinfo* at = found; at && service->listener.get() < 0; at = at->ai_next) {
      system::UniqueFd fd(::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol));
      if (fd.get() < 0) continue;
      if (::bind(fd.get(), at->ai_addr, at->ai_addrlen) != 0 || ::listen(fd.get(), 128) != 0) continue;
      service->listener = std::move(fd);
    }
    ::freeaddrinfo(found);
  }
  // Without a listener the function returns before the service file is written, so no port is
  // announced that nobody serves.
  if (service->listener.get() < 0) {
    system::log_line("browser", "failed to bind loopback browser service");
    return;
  }
  // The chosen port has to be read back from the socket. sockaddr_storage has room for either
  // address family, and ntohs is needed because the port is in network order: 8080 read directly
  // on a little-endian machine would be 36895.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(service->listener.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) return;
  std::uint16_t port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                                   : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

  const fs::path data = system::data_dir();
  browser::ServiceFile file{port, service->token, static_cast<std::uint32_t>(::getpid()), "chrome"};
  // A failed write is only logged; the service still starts, though clients that rely on the file
  // cannot find it.
  if (auto written = browser::write_service_file(data, file); !written)
    system::log_line("browser", fmt::format("failed to write browser service file: {}", written.error()));
  system::log_line("browser", fmt::format("chrome browser service listening on 127.0.0.1:{} (home={}, panel_rpc={})",
                                          port, data.string(), bool_text(panel == PanelRpc::on)));
  (void)spawn_detached("chrome-mcp-service", kServiceStackBytes, [service] { accept_loop(service); });
}

// Passes the pid of this process, the same one start_browser_service put into the file.
void remove_browser_service_file() { browser::remove_service_file_of(system::data_dir(), ::getpid()); }

// Only sets the flag, because logging, locking or closing windows is not allowed inside a signal
// handler. The loop in browser_service does that work.
void browser_service_stop_handler(int) { g_stop = 1; }

bool browser_service_stop_requested() { return g_stop != 0; }

void browser_service() {
  // Cleared before the handlers are installed, so a stop left over from an earlier run in the same
  // process does not end this one at once.
  g_stop = 0;
  struct sigaction action {};
  action.sa_handler = browser_service_stop_handler;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);

  const fs::path data = system::data_dir();
  (void)browser::first_run_cleanup(data, system::home_dir());
  // Created and cleared of display leftovers before the service starts, so no request can open a
  // window while the old remains are being removed.
  auto driver = browser::new_chrome_driver(data / "agent-windows.json");
  browser::clear_display_leftovers(*driver);
  start_browser_service(driver, nullptr, PanelRpc::on);

  while (!g_stop) {
    // The flag is looked at every 25 ms, which bounds how long a stop goes unnoticed.
    // clock_nanosleep returns its error directly instead of setting errno, and writes the unslept
    // time back into left.
    timespec left{0, 25'000'000};
    // A sleep cut short by a signal goes on for the rest of its time.
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
  }
  system::log_line("browser", "chrome browser service shutting down: closing remaining agent windows");
  // The windows are closed while the driver still exists, and the service file is removed after
  // that. The accept thread is detached and not joined; it ends with the process.
  close_all_agent_windows(*driver);
  remove_browser_service_file();
  system::log_line("browser", "chrome browser service shut down cleanly");
}

}  // namespace bm::app
