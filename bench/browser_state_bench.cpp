// `browser_state` of an open agent window (placement checked, the window captured and
// encoded as JPEG, its title and address read, the address over the accessibility bus)
// against a DevTools screenshot (Page.captureScreenshot as JPEG over Chromium's debugging
// pipe) of the same page in a window of the same size, on the same private Xorg and
// accessibility bus. Runs in a PID namespace of its own, so the only Chromiums it sees are
// its own. Prints the ratio; asserts no time.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "browser/chrome_driver.h"
#include "ratio_reporter.h"
#include "support/local_http_server.h"
#include "support/session_bus.h"
#include "support/xorg_dummy.h"
#include "system/json.h"

namespace {

namespace fs = std::filesystem;

// One setup opens the same page in two Chromiums on one display: an agent window owned by the
// driver and a second browser controlled over DevToolsPipe. Setup stops at the first failed step
// and stores a message, which both benchmarks test before they touch anything else. Each benchmark
// then repeats a single request against its open window, so browser startup stays outside the
// measurement. main enters a fresh PID namespace, runs the pair and takes the pieces down in
// order, browsers before the display they draw on.
constexpr const char* kPage =
    "<html><head><title>bench page</title></head><body style='font:24px sans-serif'>"
    "<h1>Agent page</h1><p>Some text to draw.</p></body></html>";

// Chromium with its debugging pipe on fds 3 and 4: NUL-ended JSON both ways.
class DevToolsPipe {
 public:
  // Forks the browser with one pipe for each direction. If a pipe cannot be made, the members keep
  // -1 and the destructor has no process to end.
  DevToolsPipe(const fs::path& chromium, const fs::path& profile, const std::string& url, int width, int height) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(to[0], 3);
      ::dup2(from[1], 4);
      // Closes the leftover ends, since a copy of a write end kept in the child would stop
      // end-of-file from being seen. Numbers up to 4 are spared because 3 and 4 are now the
      // debugging pipe.
      for (int fd : {to[0], to[1], from[0], from[1]})
        if (fd > 4) ::close(fd);
      std::string size = fmt::format("--window-size={},{}", width, height);
      std::string dir = "--user-data-dir=" + profile.string();
      ::execl(chromium.c_str(), chromium.c_str(), "--remote-debugging-pipe", size.c_str(), dir.c_str(), "--new-window",
              url.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    // This side writes commands to the first pipe and reads answers from the second; the child's
    // ends were closed just above.
    m_out = to[1];
    m_in = from[0];
  }
  // Waits for the browser after SIGTERM, so it has ended before main removes the folder that holds
  // its profile.
  ~DevToolsPipe() {
    if (m_out >= 0) ::close(m_out);
    if (m_in >= 0) ::close(m_in);
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }

  // Sends one command and reads messages up to its answer.
  std::optional<bm::Json> call(const std::string& method, bm::Json params, const std::string& session = {}) {
    // Each command takes the next id, starting at 1, which is how its answer is told apart from
    // other messages.
    bm::Json message{{"id", ++m_id}, {"method", method}, {"params", std::move(params)}};
    // Left out for commands to the browser itself; commands to a page carry the session they were
    // attached under.
    if (!session.empty()) message["sessionId"] = session;
    std::string text = message.dump();
    // The NUL marks the end of the message, so it has to be part of the bytes written and counted.
    text.push_back('\0');
    if (::write(m_out, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return std::nullopt;
    for (;;) {
      auto next = read_message();
      if (!next) return std::nullopt;
      // Parsing without exceptions turns bad text into a discarded value, which is not an object
      // and is skipped.
      auto parsed = bm::Json::parse(*next, nullptr, false);
      // Events have no id and read as -1, so they are passed over. A refusal does carry the id and
      // is returned like a success; callers have to look inside it.
      if (parsed.is_object() && parsed.value("id", -1) == m_id) return parsed;
    }
  }

 private:
  // Returns one message at a time and reads more only when the buffer holds no complete one. With
  // "A", NUL, "B" buffered it returns A and keeps B for the next call.
  std::optional<std::string> read_message() {
    for (;;) {
      if (auto end = m_buffer.find('\0'); end != std::string::npos) {
        std::string message = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        return message;
      }
      char chunk[65536];
      ssize_t n = ::read(m_in, chunk, sizeof chunk);
      // Zero means the browser closed its end and a negative value an error; both end the wait,
      // and call then returns nothing.
      if (n <= 0) return std::nullopt;
      m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t m_pid = -1;
  int m_out = -1, m_in = -1;
  int m_id = 0;
  std::string m_buffer;
};

struct Setup {
  fs::path root;
  std::unique_ptr<bm::testing::XorgDummyDisplay> xorg;
  bm::testing::SessionBus bus;
  std::unique_ptr<bm::testing::LocalHttpServer> server;
  std::shared_ptr<bm::browser::ChromeDriver> driver;
  std::uint32_t window = 0;
  int width = 0, height = 0;
  std::unique_ptr<DevToolsPipe> devtools;
  std::string devtools_session;
  // Empty when setup got through. Otherwise the members after the failed step are still at their
  // defaults and must not be used.
  std::string error;
};

// Built once, on the first call, and shared by both benchmarks and main's cleanup. Each stage
// needs the ones before it: the display before the bus and browsers, the server before the page is
// opened, the agent window before its size can be copied.
Setup& setup() {
  static Setup s = [] {
    Setup made;
    made.root = fs::temp_directory_path() / fmt::format("bm-bench-browser-state-{}", ::getpid());
    fs::create_directories(made.root / "bin");
    ::setenv("HOME", (made.root / "home").c_str(), 1);
    ::setenv("BRINDLEMOR_HOME", (made.root / "home" / ".brindlemor").c_str(), 1);
    ::setenv("BRINDLEMOR_VIRTUAL_DISPLAY_IDLE_SECS", "never", 1);
    ::setenv("BM_SOURCE_DIR", BM_SOURCE_ROOT, 0);
    const fs::path chromium = made.root / "bin" / "chromium";
    {
      // Accessibility switched on, as on a desktop where the address field can be read.
      std::ofstream script(chromium);
      // No profile is fixed here, because two browsers run side by side through this script and
      // the DevTools one passes its own folder.
      script << "#!/bin/sh\nexport ACCESSIBILITY_ENABLED=1\nexec /usr/lib/chromium/chromium --no-sandbox "
                "--no-first-run --disable-gpu --password-store=basic --force-renderer-accessibility \"$@\"\n";
    }
    fs::permissions(chromium, fs::perms::owner_all);
    ::setenv("PATH", ((made.root / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    made.xorg = std::make_unique<bm::testing::XorgDummyDisplay>();
    if (made.xorg->display().empty()) {
      made.error = "Xorg did not start";
      return made;
    }
    ::setenv("DISPLAY", made.xorg->display().c_str(), 1);
    ::setenv("XDG_SESSION_TYPE", "x11", 1);
    made.bus = bm::testing::start_session_bus(
        made.root / "bus", fs::path(BM_SOURCE_ROOT) / "tests/support/a11y_session.sh", "accessibility bus");
    ::setenv("XDG_RUNTIME_DIR", (made.root / "bus" / "run").c_str(), 1);
    made.server = std::make_unique<bm::testing::LocalHttpServer>(
        [](const bm::testing::HttpSeen&) { return bm::testing::http_answer(200, kPage, "text/html"); });
    const std::string url = made.server->base_url() + "/page";
    made.driver = bm::browser::new_chrome_driver(std::nullopt);
    auto opened =
        bm::browser::run_browser_tool(*made.driver, "browser_open", bm::Json{{"url", url}}, "bench", std::nullopt);
    if (!opened) {
      made.error = "browser_open: " + opened.error();
      return made;
    }
    auto ids = bm::browser::agent_window_ids(*made.driver);
    // Exactly one window is required, so that the size read below belongs to the window being
    // measured.
    if (ids.size() != 1) {
      made.error = "no agent window";
      return made;
    }
    made.window = *ids.begin();
    auto views = bm::browser::list_agent_windows(*made.driver);
    made.width = static_cast<int>(views.at(0).width);
    made.height = static_cast<int>(views.at(0).height);
    // Takes the agent window's width and height, so both sides capture a picture of comparable
    // size.
    made.devtools =
        std::make_unique<DevToolsPipe>(chromium, made.root / "devtools-profile", url, made.width, made.height);
    // Asked of the browser as a whole, with no session, because none exists until a page target is
    // attached.
    auto targets = made.devtools->call("Target.getTargets", bm::Json::object());
    std::string target;
    if (targets)
      for (const auto& info : (*targets)["result"]["targetInfos"])
        if (info.value("type", "") == "page") target = info.value("targetId", "");
    // Flat mode lets page commands travel over the same pipe, marked with a session id, instead of
    // being wrapped in other messages. With no page found, the call is skipped and the result is
    // empty.
    auto attached = target.empty() ? std::nullopt
                                   : made.devtools->call("Target.attachToTarget",
                                                         bm::Json{{"targetId", target}, {"flatten", true}});
    if (!attached) {
      made.error = "no DevTools page to attach to";
      return made;
    }
    made.devtools_session = (*attached)["result"].value("sessionId", "");
    return made;
  }();
  return s;
}

void BM_BrowserState(benchmark::State& state) {
  auto& s = setup();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  // Names the window opened in setup, so each iteration reads the same one.
  const bm::Json args{{"window", s.window}};
  for (auto _ : state) {
    auto shot = bm::browser::run_browser_tool(*s.driver, "browser_state", args, "bench", std::nullopt);
    if (!shot || !shot->image) return state.SkipWithError(shot ? "no picture" : shot.error().c_str());
    // A reply without the address would mean less work was done, so it stops the benchmark and
    // does not count as a fast run.
    if (shot->text.find("url: http") == std::string::npos)
      return state.SkipWithError(("no address read: " + shot->text).c_str());
    benchmark::DoNotOptimize(shot->image->first.data());
  }
}

void BM_DevToolsScreenshot(benchmark::State& state) {
  auto& s = setup();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  for (auto _ : state) {
    auto shot = s.devtools->call("Page.captureScreenshot", bm::Json{{"format", "jpeg"}}, s.devtools_session);
    // A refusal has no result; indexing then adds a null value, in which contains finds no data,
    // and the benchmark stops.
    if (!shot || !(*shot)["result"].contains("data")) return state.SkipWithError("no DevTools screenshot");
    benchmark::DoNotOptimize(shot->size());
  }
}

// Both sides use the same settings, and the resulting suffix has to match the names given in main.
BENCHMARK(BM_BrowserState)->Apply(bm::bench::median_of_five);
BENCHMARK(BM_DevToolsScreenshot)->Apply(bm::bench::median_of_five);

}  // namespace

int main(int argc, char** argv) {
  // The variable is set by the env command below, so the second pass skips this block and does not
  // start itself again.
  if (!std::getenv("BM_BENCH_IN_PID_NAMESPACE")) {
    std::vector<std::string> args = {"unshare",
                                     "--pid",
                                     "--fork",
                                     "--mount-proc",
                                     "--kill-child",
                                     "env",
                                     "BM_BENCH_IN_PID_NAMESPACE=1",
                                     fs::read_symlink("/proc/self/exe").string()};
    // The caller's own options are appended, so benchmark flags reach the second pass.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    // execvp needs a null pointer to mark the end of the arguments.
    raw.push_back(nullptr);
    ::execvp("unshare", raw.data());
    return 127;
  }
  // The exit code is kept until after the cleanup, which runs whatever the outcome.
  int code =
      bm::bench::run_with_median_ratios(argc, argv,
                                        {{"browser_state / DevTools screenshot", "BM_BrowserState/repeats:5/real_time",
                                          "BM_DevToolsScreenshot/repeats:5/real_time"}});
  // Setup may have stopped early, so the steps below check for a driver and a bus, and reset does
  // nothing on an empty pointer.
  auto& s = setup();
  if (s.driver) {
    for (auto id : bm::browser::agent_window_ids(*s.driver))
      (void)bm::browser::close_agent_window(*s.driver, id, false);
    bm::browser::remove_display_now(s.driver->display_keeper, "bench");
  }
  // The DevTools browser goes first, while the server and display it uses are still up; its
  // destructor waits for it to end.
  s.devtools.reset();
  s.server.reset();
  if (s.bus.stdin_fd >= 0) ::close(s.bus.stdin_fd);
  // The negative number in the kill signals the whole process group, which reaches the bus's
  // helpers as well as its first process; waitpid then collects that first process.
  if (s.bus.pid > 0) {
    ::kill(-s.bus.pid, SIGTERM);
    ::waitpid(s.bus.pid, nullptr, 0);
  }
  // The display goes last, after the browsers that were connected to it.
  s.xorg.reset();
  std::error_code ec;
  fs::remove_all(s.root, ec);
  return code;
}
