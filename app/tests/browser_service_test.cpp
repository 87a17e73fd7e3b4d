// The agent browser service on a real loopback socket, and the browser-only mode as a
// real process of the desktop program.
#include "browser_service.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "browser/browser_relay.h"
#include "browser/service_file.h"
#include "launch_support.h"
#include "shell/events.h"
#include "reliability/crash_guard.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/paths.h"
#include "system/posix.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Opens a blocking TCP connection to this machine's loopback address. The caller owns the returned
// descriptor and must close it; -1 means the connect was refused, with the socket already closed
// here.
int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the bytes, closes the sending side and reads the reply to its end.
std::string ask(std::uint16_t port, std::string_view request) {
  int fd = connect_to(port);
  // No service answer looks like this text, so a failed connect shows up as a readable mismatch in
  // the caller's comparison and not as an empty reply.
  if (fd < 0) return "(no connection)";
  // One send may take only part of the bytes, so the loop drops what went out and offers the rest.
  // A failed send ends the loop but not the exchange: a reply written before the failure can still
  // be read below.
  while (!request.empty()) {
    // With MSG_NOSIGNAL a write to a connection the service has closed returns an error; otherwise
    // SIGPIPE would end the whole test process.
    ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (sent <= 0) break;
    request.remove_prefix(static_cast<std::size_t>(sent));
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  // A return of 0 means the service closed its side, so the reply is complete only then. A reply
  // longer than the buffer arrives over several rounds.
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return answer;
}

// Polls 500 times, 20 ms apart, so for about ten seconds. With a pid given, a file naming another
// process does not count, which lets a test wait for one particular service to take the file over.
std::optional<browser::ServiceFile> wait_for_file(const fs::path& data, std::optional<std::uint32_t> pid) {
  for (int i = 0; i < 500; ++i) {
    auto file = browser::read_service_file(data);
    if (file && (!pid || file->pid == *pid)) return file;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

TEST(BrowserService, PublishesItsPortAndTokenAndAnswersOnlyWellFormedRequestsWithTheToken) {
  const fs::path data = system::data_dir();
  // Made before the service starts, so the listening line checked below falls into the span it
  // looks at.
  testing::LogSince log;
  auto driver = browser::new_chrome_driver(std::nullopt);
  auto window = [](std::uint32_t id, std::string agent, std::optional<std::uint32_t> pid) {
    browser::AgentWindow record;
    record.id = id;
    record.agent = std::move(agent);
    record.caller_pid = pid;
    return record;
  };
  // Windows 1 and 2 share an agent name but only the second carries a caller pid. The
  // `_close_caller` case below names the agent without a pid and must close one window, not both.
  browser::register_agent_window(*driver, window(1, "codex-run", std::nullopt));
  browser::register_agent_window(*driver, window(2, "codex-run", 4242));
  browser::register_agent_window(*driver, window(3, "other", std::nullopt));
  start_browser_service(driver, nullptr, PanelRpc::off);
  auto file = browser::read_service_file(data);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(file->backend, "chrome");
  // The token is exactly 64 lowercase hex digits, enough for 32 bytes; `npos` on the next line
  // means no other character was found.
  ASSERT_EQ(file->token.size(), 64u);
  EXPECT_EQ(file->token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(
      log.has(fmt::format("browser: chrome browser service listening on 127.0.0.1:{} (home={}, panel_rpc=false)",
                          file->port, data.string())));

  // Only the last digit changes, 0 to 1 or anything else to 0, so length and alphabet stay valid
  // and the refusal must come from comparing the value.
  std::string wrong = file->token;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  auto line = [&](Json request) { return request.dump() + "\n"; };
  // Answers are listed without their newline. The cases run in order against one service, so a
  // case that closes windows affects what is left after the loop.
  const struct {
    std::string request;
    std::string answer;
  } cases[] = {
      {line({{"token", wrong}, {"tool", "x"}}), R"({"error":"unauthorized browser service request"})"},
      {line({{"token", 7}, {"tool", "x"}}), R"({"error":"unauthorized browser service request"})"},
      {line(Json::array({file->token})), R"({"error":"unauthorized browser service request"})"},
      {"{not json\n", R"({"error":"invalid request JSON"})"},
      {line({{"token", file->token}, {"tool", "x"}, {"caller", " User "}}),
       R"({"error":"caller 'user' is reserved for the desktop UI"})"},
      {line({{"token", file->token}, {"tool", "_panel_windows"}}),
       R"({"error":"panel RPC \"_panel_windows\" is disabled in production service"})"},
      {line({{"token", file->token}, {"tool", "_shutdown"}}),
       R"({"error":"panel RPC \"_shutdown\" is disabled in production service"})"},
      // No newline: the client's end of sending ends the request.
      {Json{{"token", file->token}, {"tool", "Browser_open"}}.dump(),
       R"({"error":"unknown browser tool: Browser_open"})"},
      {line({{"token", file->token}, {"tool", "_close_caller"}, {"caller", "codex-run"}}),
       R"x({"text":"closed 1 window(s)"})x"},
      {"\xff\xfe\n", ""},
      {"", ""},
  };
  // An empty expected answer means the connection closes without a single byte, not even the
  // newline that ends other replies.
  for (const auto& c : cases)
    EXPECT_EQ(ask(file->port, c.request), c.answer.empty() ? "" : c.answer + "\n") << c.request;
  // Three windows were registered and one case closed one, so two remain.
  ASSERT_EQ(browser::list_agent_windows(*driver).size(), 2u);

  // The limit counts the newline: a line of exactly 256 KiB is served, one byte more is not.
  std::string request = Json{{"token", file->token}, {"tool", "nothing"}}.dump();
  // For a request of 60 bytes this adds 262,083 spaces and the newline: 262,144 in all. Trailing
  // spaces leave the JSON valid, so the answer is about the tool and not the syntax.
  std::string exact = request + std::string(262'144 - request.size() - 1, ' ') + "\n";
  EXPECT_EQ(ask(file->port, exact), "{\"error\":\"unknown browser tool: nothing\"}\n");
  // Padded to 262,145 bytes with no newline, so the size is refused even when no line end was ever
  // sent.
  EXPECT_EQ(ask(file->port, request + std::string(262'145 - request.size(), ' ')),
            "{\"error\":\"request exceeds 256 KiB limit\"}\n");
}

TEST(BrowserService, ServesSixteenConnectionsAtOnceAndTellsTheNextItIsBusy) {
  testing::TempDir home;
  // Must be set before the start: the service is handed no folder, and its file is looked for in
  // this one.
  testing::ScopedEnv env("BRINDLEMOR_HOME", home.path().c_str());
  start_browser_service(browser::new_chrome_driver(std::nullopt), nullptr, PanelRpc::off);
  auto file = browser::read_service_file(home.path());
  ASSERT_TRUE(file);
  std::vector<int> silent;
  // Connections that send nothing keep the service waiting for their requests, so all sixteen
  // places stay taken.
  for (int i = 0; i < 16; ++i) {
    silent.push_back(connect_to(file->port));
    ASSERT_GE(silent.back(), 0);
  }
  // The request carries no token, so being served would give the unauthorized answer. The two
  // replies therefore tell whether a place was free.
  EXPECT_EQ(ask(file->port, "{}\n"), "{\"error\":\"browser service busy\"}\n");
  ::close(silent.back());
  // Dropped from the list so the loop at the end does not close the same descriptor number twice.
  silent.pop_back();
  std::string answer;
  // The place is free only once the service has noticed the close, so the request is repeated up
  // to 200 times with 10 ms between tries.
  for (int i = 0; i < 200; ++i) {
    answer = ask(file->port, "{}\n");
    if (answer != "{\"error\":\"browser service busy\"}\n") break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(answer, "{\"error\":\"unauthorized browser service request\"}\n");
  for (int fd : silent) ::close(fd);
}

TEST(BrowserService, StillListensWhenItsFileCannotBeWritten) {
  testing::TempDir home;
  testing::ScopedEnv env("BRINDLEMOR_HOME", home.path().c_str());
  // A folder sitting under the file's name makes the write fail whatever rights the user running
  // the test has.
  fs::create_directories(home / std::string(browser::kServiceFileName));
  testing::LogSince log;
  start_browser_service(browser::new_chrome_driver(std::nullopt), nullptr, PanelRpc::off);
  // Both expected lines stop early: the error's wording depends on the system, and without a file
  // the test has no port to compare.
  EXPECT_TRUE(log.has("browser: failed to write browser service file: ")) << log.text();
  EXPECT_TRUE(log.has("browser: chrome browser service listening on 127.0.0.1:"));
}

TEST(BrowserService, RemovesOnlyTheFileThisProcessWrote) {
  testing::TempDir home;
  testing::ScopedEnv env("BRINDLEMOR_HOME", home.path().c_str());
  // Our own pid plus one is simply a number that is not ours; no process needs to have it. The
  // port is not opened either.
  ASSERT_TRUE(browser::write_service_file(home.path(), {4000, "t", static_cast<std::uint32_t>(::getpid()) + 1}));
  remove_browser_service_file();
  EXPECT_TRUE(fs::exists(home / std::string(browser::kServiceFileName)));
  // Same path and contents except for the pid, so the pid recorded in the file is what decides
  // whether it is removed.
  ASSERT_TRUE(browser::write_service_file(home.path(), {4000, "t", static_cast<std::uint32_t>(::getpid())}));
  remove_browser_service_file();
  EXPECT_FALSE(fs::exists(home / std::string(browser::kServiceFileName)));
}

// Two browser-only processes on one data folder: the later file wins, and a process
// that does not own the file leaves it at its own end.
TEST(BrowserOnlyMode, EndsCleanlyOnItsSignalAndRemovesOnlyItsOwnFile) {
  testing::TempDir home;
  testing::ScopedEnv env("BRINDLEMOR_HOME", home.path().c_str());
  const std::string program = testing_support::built_program().string();
  auto first = reliability::spawn_quiet_group({program, "--browser-serve"});
  ASSERT_TRUE(first) << first.error();
  // The second process starts only after the first has written its file. Started together, either
  // could write last and the owner of the file would be left to chance.
  ASSERT_TRUE(wait_for_file(home.path(), static_cast<std::uint32_t>(*first)));
  auto second = reliability::spawn_quiet_group({program, "--browser-serve"});
  ASSERT_TRUE(second) << second.error();
  // The first process's file is still there at this point, so waiting for the second pid ensures
  // that the port and token used below are the second's.
  auto file = wait_for_file(home.path(), static_cast<std::uint32_t>(*second));
  ASSERT_TRUE(file);
  // The browser panel's own requests: the window list, and a hand-off the user finished.
  EXPECT_EQ(ask(file->port, Json{{"token", file->token}, {"tool", "_panel_windows"}}.dump() + "\n"),
            "{\"text\":\"[]\"}\n");
  // No window 3 exists. "Not found" shows that the request got past the panel check, which refuses
  // such tools when panel RPC is off.
  EXPECT_EQ(ask(file->port,
                Json{{"token", file->token}, {"tool", "_panel_handoff_done"}, {"args", {{"window", 3}}}}.dump() + "\n"),
            "{\"error\":\"window 3 not found\"}\n");
  EXPECT_EQ(ask(file->port,
                Json{{"token", file->token}, {"tool", "_panel_frame"}, {"args", {{"window", 3}}}}.dump() + "\n"),
            "{\"error\":\"window 3 not found\"}\n");
  EXPECT_EQ(ask(file->port,
                Json{{"token", file->token}, {"tool", "_panel_open_in_chrome"}, {"args", {{"window", 3}}}}.dump() + "\n"),
            "{\"error\":\"window 3 not found\"}\n");
  // Without `args` there is no input object, and that is reported before any window is looked up;
  // the well-formed click that follows gets as far as the lookup.
  EXPECT_EQ(ask(file->port, Json{{"token", file->token}, {"tool", "_panel_input"}}.dump() + "\n"),
            "{\"error\":\"panel input must be an object\"}\n");
  EXPECT_EQ(ask(file->port, Json{{"token", file->token},
                                 {"tool", "_panel_input"},
                                 {"args", {{"window", 3}, {"input", {{"type", "click"}, {"x", 1}, {"y", 2}}}}}}
                                    .dump() +
                                "\n"),
            "{\"error\":\"window 3 not found\"}\n");

  // Waits for the process to be gone, so the file checks after it see its finished cleanup. A
  // process killed by the signal itself gives -1; 0 means it handled the signal and exited
  // normally.
  auto end = [](pid_t pid, int signal) {
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // The first process ends while the file names the second, so it must leave the file in place.
  EXPECT_EQ(end(*first, SIGTERM), 0);
  auto kept = browser::read_service_file(home.path());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->pid, static_cast<std::uint32_t>(*second));
  // The owner gets SIGINT where the other got SIGTERM, so both signals are shown to end the mode
  // cleanly.
  EXPECT_EQ(end(*second, SIGINT), 0);
  EXPECT_FALSE(fs::exists(home / std::string(browser::kServiceFileName)));

  // Read only after both processes have ended, or their closing lines might be missing. They share
  // one folder and so one log, hence the counts of two.
  std::string log = testing_support::read_text(home / "logs" / "brindlemor.log");
  auto count = [&](std::string_view part) {
    std::size_t n = 0;
    for (auto at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("panel_rpc=true"), 2u) << log;
  EXPECT_EQ(count("browser: chrome browser service shutting down: closing remaining agent windows"), 2u);
  EXPECT_EQ(count("browser: chrome browser service shut down cleanly"), 2u);
}

// The relay and the service as the browser MCP server meets them: the driver's rules
// answer through the real loopback exchange, and a helper's windows go when it ends.
TEST(BrowserService, AnswersRelayedCallsWithTheDriversRulesAndClosesAnEndedHelpersWindows) {
  testing::TempDir home;
  testing::ScopedEnv env("BRINDLEMOR_HOME", home.path().c_str());
  // The spaces around the name are deliberate: the cleanup below must log `caller=researcher`, and
  // window 21 is registered under the bare name.
  testing::ScopedEnv helper("BRINDLEMOR_HELPER", " researcher ");
  auto driver = browser::new_chrome_driver(home / "agent-windows.json");
  // The service first closes what an earlier run listed; this run's windows come after.
  start_browser_service(driver, nullptr, PanelRpc::off);
  ASSERT_TRUE(wait_for_file(home.path(), static_cast<std::uint32_t>(::getpid())));
  // Window 21 is the caller's own but shows a restricted scheme; window 22 has an ordinary address
  // but another owner. Each one therefore trips a different rule in the cases below.
  browser::AgentWindow source;
  source.id = 21;
  source.agent = "researcher";
  source.url = "view-source:https://example.org/";
  browser::register_agent_window(*driver, source);
  browser::AgentWindow other = source;
  other.id = 22;
  other.agent = "writer";
  other.url = "https://example.org/";
  browser::register_agent_window(*driver, other);

  const struct {
    const char* tool;
    const char* args;
    std::string text;
  } cases[] = {
      {"browser_screenshot", "{}", "blocked access to restricted browser URL scheme"},
      {"browser_screenshot", R"({"window":22})", "window 22 belongs to another caller"},
      {"browser_click", R"({"target":"Buy now"})", "Use coordinates now: call browser_screenshot, then x,y"},
      {"browser_open", R"({"url":"data:text/html,hi"})", "refusing non-http(s) URL scheme: data"},
  };
  // The relay reports a refusal inside the tool result, as `isError` with a text, so both are
  // checked.
  for (const auto& c : cases) {
    Json result = browser::relay_browser_tool(c.tool, Json::parse(c.args));
    EXPECT_EQ(result["isError"], true) << c.tool;
    EXPECT_EQ(result["content"][0]["text"], c.text) << c.tool << " " << c.args;
  }
  EXPECT_TRUE(fs::exists(home / "agent-windows.json"));
  testing::LogSince log;
  // Called directly in place of a helper ending. The request goes through the service, and only
  // researcher's window 21 may go.
  browser::browser_mcp_exit_cleanup();
  EXPECT_TRUE(log.has("mcp: browser MCP exit cleanup sent for caller=researcher")) << log.text();
  auto left = browser::list_agent_windows(*driver);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, 22u);
  // The list on disk must follow the one in memory: window 22 alone, recorded with this process's
  // pid.
  EXPECT_EQ(browser::parse_agent_windows(system::posix::read_file(home / "agent-windows.json").value()),
            (std::vector<browser::PersistedAgentWindow>{{22, 0, "writer", static_cast<std::uint32_t>(::getpid())}}));
}

// A hand-off of browser_do, relayed like any call: the window is told when it starts and
// ends, the user's done ends the wait, and the answer lists the step.
TEST(BrowserService, TellsTheWindowOfAHandOffAndEndsItWhenTheUserIsDone) {
  testing::TempDir home;
  testing::ScopedEnv env("BRINDLEMOR_HOME", home.path().c_str());
  testing::ScopedEnv helper("BRINDLEMOR_HELPER", "researcher");
  testing::ScopedEnv no_display("DISPLAY", nullptr);
  auto driver = browser::new_chrome_driver(home / "agent-windows.json");
  shell::EventBus bus;
  std::mutex lock;
  std::vector<Json> told;
  // Events may arrive on another thread than the ones reading `told`, so each access takes the
  // lock. Other event names are skipped, since the count of two below is about hand-offs alone.
  bus.attach([&](std::string_view name, const Json& payload) {
    std::lock_guard guard(lock);
    if (name == "chrome-handoff") told.push_back(payload);
  });
  // Installed before any hand-off can begin, or the starting event would be missed.
  install_handoff_listener(*driver, &bus);
  start_browser_service(driver, &bus, PanelRpc::off);
  ASSERT_TRUE(wait_for_file(home.path(), static_cast<std::uint32_t>(::getpid())));
  browser::AgentWindow window;
  window.id = 31;
  window.agent = "researcher";
  window.url = "https://example.org/";
  browser::register_agent_window(*driver, window);

  // The relayed call below does not return until the hand-off ends, so the user's part needs a
  // thread of its own. It waits for the first event, because there is nothing to mark as done
  // before the hand-off has started.
  std::thread user([&] {
    for (int i = 0; i < 500; ++i) {
      {
        // The inner block releases the lock before the sleep, so the bus callback can add its
        // event meanwhile.
        std::lock_guard guard(lock);
        if (!told.empty()) break;
      }
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(browser::mark_handoff_done(*driver, 31));
  });
  Json result = browser::relay_browser_tool(
      "browser_do", Json::parse(R"({"steps":[{"action":"handoff","reason":"Passkey for the shop"}]})"));
  // Joined before the checks: the thread uses this function's locals, and destroying a thread that
  // is still joinable would end the program.
  user.join();
  EXPECT_NE(result["isError"], true) << result.dump();
  EXPECT_EQ(result["content"][0]["text"], "step 1: handoff completed by user") << result.dump();
  std::lock_guard guard(lock);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0]["windowId"], 31);
  EXPECT_EQ(told[0]["handoff"]["reason"], "Passkey for the shop");
  // The bound has thirteen digits, so a start time left at zero or given in seconds would fail.
  EXPECT_GT(told[0]["handoff"]["started_at_ms"].get<std::uint64_t>(), 1700000000000ull);
  // The closing event names the same window with a null hand-off, which is how a listener learns
  // that it is over.
  EXPECT_EQ(told[1], Json({{"windowId", 31}, {"handoff", nullptr}}));
}

}  // namespace
}  // namespace bm::app
