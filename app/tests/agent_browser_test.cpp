// Agents browse end to end: the official MCP SDK client talks to `brindlemor-zor
// browser-mcp`, which relays every call to the real `brindlemor --browser-serve`, which
// drives Debian's Chromium on its own monitor of a private Xorg (dummy driver). A page on
// 127.0.0.1 records what reaches it; the user's pointer is watched all along.
#include <algorithm>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "browser/service_file.h"
#include "reliability/process.h"
#include "system/json.h"
#include "support/temp_dir.h"
#include "support/xorg_dummy.h"
#include "x_test_window.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace xtest = browser::xtest;

// Chromium's running-browser lookup reads every process of the user, so the test runs
// again by itself in a PID namespace of its own, where the only Chromium is its own and
// nothing outlives the namespace.
constexpr const char* kInsideVar = "BM_TEST_IN_PID_NAMESPACE";

// Starts this same test binary again under unshare. --fork is needed because only a child of
// unshare enters the new PID namespace, --mount-proc gives it a matching /proc, and --kill-child
// ends it when unshare dies. The binary's path is resolved here, since /proc/self/exe would name
// another program if read by the child.
void run_inside_namespace(const char* filter) {
  reliability::ChildCommand command;
  command.program = "unshare";
  command.args = {"--pid",
                  "--fork",
                  "--mount-proc",
                  "--kill-child",
                  "env",
                  "BM_TEST_IN_PID_NAMESPACE=1",
                  fs::read_symlink("/proc/self/exe").string(),
                  std::string("--gtest_filter=") + filter};
  auto ran = reliability::wait_with_timeout(command, std::chrono::seconds(400), false);
  ASSERT_TRUE(ran) << ran.error();
  // The inner run's output is the only account of what failed, so it is attached to the outer
  // result.
  EXPECT_TRUE(ran->success) << ran->stdout_bytes << ran->stderr_bytes;
}

// The textarea fills the whole page, so a click or a key anywhere lands in it. Each event is
// reported twice: in the title, and as a request the server records. Every input event sends the
// full value so far, not just the new character.
constexpr const char* kPage =
    "<html><head><title>agent page</title></head><body style='margin:0;background:#f80'>"
    "<textarea style='position:fixed;left:0;top:0;width:100%;height:100%;border:0;background:#f80' "
    "onclick=\"document.title='click:'+event.clientX+','+event.clientY;"
    "fetch('/clicked?x='+event.clientX+'&y='+event.clientY)\" "
    "oninput=\"document.title='typed:'+this.value;fetch('/typed?v='+encodeURIComponent(this.value))\">"
    "</textarea></body></html>";

// The page and a record of every path asked for.
class PageServer {
 public:
  // Port 0 lets the kernel pick a free port, which getsockname then reads back. If bind or listen
  // fails, m_port stays 0 and no thread starts; the test checks the port before going on.
  PageServer() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_fd, 16) != 0) return;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  // Shutting the listening socket down makes the blocked accept4 fail, which lets serve return so
  // that the join can finish.
  ~PageServer() {
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    if (m_thread.joinable()) m_thread.join();
  }
  std::uint16_t port() const { return m_port; }
  // Returns a copy taken under the lock, because the server thread may still be adding paths.
  std::vector<std::string> paths() {
    std::lock_guard lock(m_mutex);
    return m_paths;
  }

 private:
  // Handles one connection at a time and closes each after its reply, so requests are recorded in
  // the order they are accepted.
  void serve() {
    for (;;) {
      int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      // Reads up to the blank line that ends the headers; a single recv may bring only part of
      // them. Request bodies are not read.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      auto first = request.substr(0, request.find("\r\n"));
      // Takes the text between the first two spaces: "GET /typed?v=a HTTP/1.1" gives "/typed?v=a",
      // query included.
      auto start = first.find(' ') + 1;
      std::string path = first.substr(start, first.find(' ', start) - start);
      {
        std::lock_guard lock(m_mutex);
        m_paths.push_back(path);
      }
      // Just the exact path "/" gets the page. Any other path, such as a click report or
      // "/?second", is recorded all the same but answered with 204 and no body.
      std::string body = path == "/" ? kPage : "";
      std::string reply =
          fmt::format("HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
                      "Connection: close\r\n\r\n{}",
                      path == "/" ? "200 OK" : "204 No Content", body.size(), body);
      (void)!::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }
  int m_fd = -1;
  std::uint16_t m_port = 0;
  // Assigned in the constructor's body, when the mutex and the path list declared after it already
  // exist for the thread to use.
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<std::string> m_paths;
};

// A child with its standard input and output on pipes, ended with the test.
struct Child {
  pid_t pid = -1;
  // The test's own ends: in is written to reach the child's input, out is read for its output.
  // Both stay -1 without pipes.
  int in = -1, out = -1;
  // argv[0] must be a full path, as execve does not search PATH, and env is the child's whole
  // environment, with nothing inherited.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool piped) {
    int to[2] = {-1, -1}, from[2] = {-1, -1};
    // Close-on-exec matters for end of file: the child keeps only the copies dup2 makes on 0 and
    // 1, not the test's ends. If a pipe fails, pid stays -1 and no child is started.
    if (piped && (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0)) return;
    pid = ::fork();
    if (pid == 0) {
      if (piped) {
        ::dup2(to[0], 0);
        ::dup2(from[1], 1);
      } else {
        // Without pipes, input and output go to /dev/null; standard error is left as inherited.
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
      }
      std::vector<char*> args, vars;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      for (const auto& v : env) vars.push_back(const_cast<char*>(v.c_str()));
      // execve finds the end of both lists by a null pointer.
      args.push_back(nullptr);
      vars.push_back(nullptr);
      ::execve(args[0], args.data(), vars.data());
      ::_exit(127);
    }
    // The test drops the child's ends. Holding the write end open would keep line() from ever
    // seeing the end of the output.
    if (piped) {
      ::close(to[0]);
      ::close(from[1]);
      in = to[1];
      out = from[0];
    }
  }
  // One line of its output, or none when it ended.
  std::optional<std::string> line() {
    std::string text;
    char c;
    // Reading byte by byte takes nothing past the newline, so no buffer has to be kept between
    // calls. A last piece without a newline is dropped.
    while (::read(out, &c, 1) == 1) {
      if (c == '\n') return text;
      text.push_back(c);
    }
    return std::nullopt;
  }
  void send(std::string_view text) const { (void)!::write(in, text.data(), text.size()); }
  int wait() {
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    // Marks the child as collected, so the destructor does not signal a process number that may
    // have been reused. A further call returns 0 at once.
    pid = -1;
    return status;
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      // Collects the killed child so it does not stay behind as a zombie.
      wait();
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
  }
};

// One request line to the agent browser service and its reply line.
std::string ask(std::uint16_t port, const Json& request) {
  // Uses a fresh connection per request. The reply is whatever arrives until the service closes
  // its side, and it stays empty when the connection cannot be made.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string line = request.dump() + "\n";
    (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    char buffer[65536];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return reply;
}

std::string read(const fs::path& file) {
  // A file that cannot be opened reads as empty text, which lets callers poll for one that has not
  // been written yet.
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string xrandr_query() {
  reliability::ChildCommand command;
  command.program = "xrandr";
  command.args = {"--query"};
  auto ran = reliability::wait_with_timeout(command, std::chrono::seconds(30), false);
  return ran ? ran->stdout_bytes : std::string();
}

TEST(AgentBrowsing, AnAgentBrowsesALocalPageThroughTheSdkClientWithoutTouchingTheUser) {
  // The outer run only launches the inner one and returns its verdict; the variable is set inside,
  // so the body below runs there.
  if (!std::getenv(kInsideVar)) return run_inside_namespace("AgentBrowsing.*");
  testing::XorgDummyDisplay xorg;
  ASSERT_FALSE(xorg.display().empty()) << xorg.log();
  ::setenv("DISPLAY", xorg.display().c_str(), 1);
  testing::TempDir work{"bm-agent-browsing"};
  const fs::path home = work / "home", data = home / ".brindlemor", bin = work / "bin";
  fs::create_directories(data);
  fs::create_directories(bin);
  {
    // The wrapper stands first on the PATH built below, so a lookup of chromium by name finds it.
    // exec keeps the process number the caller started, and the quoted arguments pass through
    // unchanged. The block closes the stream, so the script is complete before it is used.
    std::ofstream script(bin / "chromium");
    // As root Chromium needs --no-sandbox; the profile is the test's own.
    script << "#!/bin/sh\nexec /usr/lib/chromium/chromium --no-sandbox --no-first-run --disable-gpu "
              "--password-store=basic --user-data-dir="
           << (work / "profile").string() << " \"$@\"\n";
  }
  fs::permissions(bin / "chromium", fs::perms::owner_all);
  PageServer page;
  ASSERT_NE(page.port(), 0);
  // Both variables must be set by whoever runs the test, since a path cannot be built from a null
  // pointer.
  const fs::path bins = std::getenv("BM_TEST_BIN_DIR");
  const fs::path source = std::getenv("BM_SOURCE_DIR");
  // The full environment of both children. Home and data lie in the temporary folder, so the run
  // leaves the real user's files alone, and the idle time of 0 is what the monitor check near the
  // end relies on.
  const std::vector<std::string> env = {
      "PATH=" + bin.string() + ":/usr/bin:/bin",
      "HOME=" + home.string(),
      "BRINDLEMOR_HOME=" + data.string(),
      "DISPLAY=" + xorg.display(),
      "TZ=UTC",
      "BRINDLEMOR_VIRTUAL_DISPLAY_IDLE_SECS=0",
      "BM_TEST_PACKAGES=" + (source / "tests/support/agents").string(),
      "BM_ZOR=" + (bins / "brindlemor-zor").string(),
      fmt::format("BM_PAGE=http://127.0.0.1:{}/", page.port()),
  };

  // The user's own window, focused, and the user's pointer on it.
  xtest::Conn user;
  ASSERT_NE(user.d, nullptr);
  Window own = user.window(100, 100, 600, 400, "user", "User", "user");
  auto focus_user = [&] {
    // XSync waits until the server has handled the request, so the focus is in place before the
    // agent is told to go on.
    XSetInputFocus(user.d, own, RevertToParent, CurrentTime);
    XSync(user.d, False);
  };
  focus_user();
  // With the root window as destination, 640,360 are screen coordinates. The sync makes sure the
  // position read next is the new one.
  XWarpPointer(user.d, None, user.root(), 0, 0, 0, 0, 640, 360);
  XSync(user.d, False);
  const auto pointer = user.core_pointer();
  std::atomic<bool> watching{true};
  std::atomic<int> pointer_moves{0};
  // Samples the pointer about every 10 ms over a connection of its own, as the main thread keeps
  // using the other one. It counts samples away from the start position, not separate moves.
  std::thread watch([&] {
    xtest::Conn mine;
    while (watching) {
      if (mine.core_pointer() != pointer) ++pointer_moves;
      std::this_thread::sleep_for(10ms);
    }
  });

  Child service({(bins / "brindlemor").string(), "--browser-serve"}, env, false);
  // The agent must not start before the service has written its port, so this waits for the file;
  // the log explains a service that did not come up.
  ASSERT_TRUE(xtest::eventually([&] { return read(data / "desktop-browser.json").find("\"port\"") != std::string::npos; }))
      << read(data / "logs" / "brindlemor.log");
  Child agent({"/usr/bin/node", (source / "app" / "tests" / "agent_browser_sdk.mjs").string()}, env, true);
  std::string last;
  std::uint32_t handed = 0;
  // Steps are kept in turn by text lines: the test checks the state at opened, typed and handoff,
  // then answers "go". Other lines are only remembered, and the loop ends when the agent closes
  // its output.
  while (auto line = agent.line()) {
    last = *line;
    if (line->starts_with("phase:opened")) {
      // From here on the user works in their own window; no agent action may take it.
      focus_user();
      agent.send("go\n");
    } else if (line->starts_with("phase:typed")) {
      EXPECT_EQ(user.core_focus(), own) << "after clicks, typing, screenshots and page text";
      agent.send("go\n");
    } else if (line->starts_with("phase:handoff:")) {
      // The prefix is 14 characters long and the rest is the window id in decimal:
      // "phase:handoff:4194307" gives 4194307.
      handed = static_cast<std::uint32_t>(std::stoul(line->substr(14)));
      auto service_file = browser::read_service_file(data);
      ASSERT_TRUE(service_file);
      // Speaks to the service as the panel does, with the token from its file. The reply is JSON
      // whose "text" may hold JSON again, which is why several results below are parsed twice.
      auto panel = [&](const char* tool, Json args) {
        return Json::parse(ask(service_file->port, Json{{"token", service_file->token}, {"tool", tool}, {"args", args}}));
      };
      // The panel mirrors the window; a frame it already has comes without picture.
      Json frame = panel("_panel_frame", {{"window", handed}});
      ASSERT_TRUE(frame.contains("text")) << frame.dump();
      Json shown = Json::parse(frame["text"].get<std::string>());
      EXPECT_EQ(shown["unchanged"], false);
      EXPECT_TRUE(shown["jpeg_base64"].is_string());
      EXPECT_EQ(shown["hash"].get<std::string>().size(), 16u);
      // Sending back the hash just received asks for the same frame again.
      Json same = Json::parse(
          panel("_panel_frame", {{"window", handed}, {"hash", shown["hash"]}})["text"].get<std::string>());
      EXPECT_EQ(same["unchanged"], true) << same.dump();
      EXPECT_TRUE(same["jpeg_base64"].is_null());
      // The user's own click in the panel goes first: agent input waits behind it.
      EXPECT_EQ(panel("_panel_input", {{"window", handed}, {"input", {{"type", "click"}, {"x", 300}, {"y", 500}}}}),
                Json({{"text", "ok"}}));
      Json listed = Json::parse(panel("_panel_windows", Json::object())["text"].get<std::string>());
      // Stops here on any other count, because the next line reads the first entry.
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_EQ(listed[0]["user_priority_active"], true);
      EXPECT_EQ(panel("_panel_open_in_chrome", {{"window", handed}}), Json({{"text", "ok"}}));
      // Once opened for the user, the window is no longer listed among the agent's, though it must
      // still exist, as checked further down.
      EXPECT_EQ(panel("_panel_windows", Json::object()), Json({{"text", "[]"}}));
      agent.send("go\n");
    }
  }
  // The output has ended, but the exit status is only known once the process is collected.
  int status = agent.wait();
  // Has to be cleared before the join, or the watcher would loop forever.
  watching = false;
  watch.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << last << "\n"
                                                            << read(data / "logs" / "brindlemor.log");
  // A clean exit is not enough: the script's last line must also say it got to its end.
  EXPECT_TRUE(last.starts_with("done:")) << last;
  EXPECT_EQ(pointer_moves.load(), 0) << "the user's pointer never moved";
  EXPECT_EQ(user.core_pointer(), pointer);

  const auto asked = page.paths();
  // Matches by prefix, so the click coordinates and any text typed later may vary.
  auto has = [&](std::string_view prefix) {
    return std::any_of(asked.begin(), asked.end(), [&](const std::string& p) { return p.starts_with(prefix); });
  };
  std::string all;
  for (const auto& p : asked) all += p + "\n";
  EXPECT_TRUE(has("/clicked?x=")) << "the page recorded the click\n" << all;
  // The page percent-encodes UTF-8, so é appears as its two bytes %C3%A9. Text beyond ASCII shows
  // that characters are not lost or split on the way.
  EXPECT_TRUE(has("/typed?v=h%C3%A9llo%20%ED%95%9C%EA%B8%80")) << "the typed text arrived whole";
  // Extends the text above, so it proves the later typing was added to the field and did not
  // replace it.
  EXPECT_TRUE(has("/typed?v=h%C3%A9llo%20%ED%95%9C%EA%B8%80%20d%C3%B6")) << "browser_do's typing arrived whole\n" << all;
  EXPECT_TRUE(has("/?second")) << "the second page loaded in the kept window";
  EXPECT_TRUE(has("/?in-place")) << "browser_do's open step loaded its page in the named window";
  EXPECT_TRUE(has("/?fresh")) << "browser_do's first open step opened its page";

  // The handed-over window is the user's now: still there, and on the screen.
  ASSERT_NE(handed, 0u);
  // XGetWindowAttributes returns 0 when it fails, and IsViewable means that the window and all its
  // ancestors are mapped.
  XWindowAttributes attributes{};
  EXPECT_NE(XGetWindowAttributes(user.d, handed, &attributes), 0) << "the window stays open";
  EXPECT_EQ(attributes.map_state, IsViewable);

  // The last window gone, the agent monitor goes at once (no idle time here).
  const std::string log = read(data / "logs" / "brindlemor.log");
  EXPECT_NE(log.find("chrome window opened id=0x"), std::string::npos) << log;
  // The monitor is removed by another process, so the check polls instead of looking once.
  EXPECT_TRUE(xtest::eventually([] { return xrandr_query().find("bm-agent") == std::string::npos; }))
      << xrandr_query();
  ::kill(service.pid, SIGTERM);
  // A normal exit with 0 shows the service handled SIGTERM itself; death by the signal would fail
  // WIFEXITED. Waiting also comes before the file check, so the service has finished its work by
  // then.
  int ended = service.wait();
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0);
  EXPECT_FALSE(fs::exists(data / "agent-windows.json")) << "no agent window is left listed";
}

}  // namespace
}  // namespace bm::app
