// `browser_open` of a page served on 127.0.0.1 to its first state (a fresh Chromium
// window on the agent monitor of a private Xorg, captured and encoded as JPEG; the window
// closed after each run), against Chromium's own headless screenshot of the same page at
// the same size. Both start Chromium cold. Runs in a PID namespace of its own, so the
// only Chromium it sees is its own. Prints the ratio; asserts no time.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "browser/chrome_driver.h"
#include "ratio_reporter.h"
#include "reliability/process.h"
#include "support/xorg_dummy.h"

namespace {

namespace fs = std::filesystem;

// Both benchmarks share one setup, built on first use: a wrapper script named chromium, a private
// display and a small HTTP server thread that hands out this page. main first replaces itself with
// the same binary under unshare, and an environment variable marks the second pass, the one that
// measures. The browser_open side stops its clock while it closes the window and waits for
// Chromium to end, so that each iteration begins without a running browser.
constexpr const char* kPage =
    "<html><head><title>bench page</title></head><body style='font:24px sans-serif'>"
    "<h1>Agent page</h1><p>Some text to draw.</p></body></html>";

struct Setup {
  std::unique_ptr<bm::testing::XorgDummyDisplay> xorg;
  fs::path root;
  std::string url;
  int listener = -1;
};

// Handles one connection at a time until accept fails. The request is read once and not parsed, so
// any path, a favicon's included, gets the same page.
void serve(int listener) {
  for (;;) {
    int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) return;
    char buffer[4096];
    (void)!::recv(client, buffer, sizeof buffer, 0);
    std::string body = kPage;
    // The length comes from the body itself, and the connection closes after each reply, so the
    // client knows where the page ends.
    std::string reply = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", body.size(),
        body);
    (void)!::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(client);
  }
}

// The static's initialiser runs once, on the first call. Order matters inside: the environment is
// set before the display, the server thread and the browsers that rely on it.
Setup& setup() {
  static Setup s = [] {
    Setup made;
    made.root = fs::temp_directory_path() / fmt::format("bm-bench-browser-{}", ::getpid());
    fs::create_directories(made.root / "bin");
    ::setenv("HOME", (made.root / "home").c_str(), 1);
    ::setenv("BRINDLEMOR_HOME", (made.root / "home" / ".brindlemor").c_str(), 1);
    ::setenv("BRINDLEMOR_VIRTUAL_DISPLAY_IDLE_SECS", "never", 1);
    {
      // The enclosing block closes the script before it is run; Linux refuses to execute a file
      // that is still open for writing.
      std::ofstream script(made.root / "bin" / "chromium");
      // exec makes the browser take over the shell's process, and "$@" hands on the caller's
      // options. The fixed profile folder means a new start could be passed to a Chromium still
      // running on it, so the earlier one has to be gone.
      script << "#!/bin/sh\nexec /usr/lib/chromium/chromium --no-sandbox --no-first-run --disable-gpu "
                "--password-store=basic --user-data-dir="
             << (made.root / "profile").string() << " \"$@\"\n";
    }
    fs::permissions(made.root / "bin" / "chromium", fs::perms::owner_all);
    ::setenv("PATH", ((made.root / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    made.xorg = std::make_unique<bm::testing::XorgDummyDisplay>();
    ::setenv("DISPLAY", made.xorg->display().c_str(), 1);
    made.listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the kernel picks a free one; getsockname then writes it into the
    // same structure for the URL.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    (void)!::bind(made.listener, reinterpret_cast<sockaddr*>(&address), length);
    (void)!::listen(made.listener, 16);
    ::getsockname(made.listener, reinterpret_cast<sockaddr*>(&address), &length);
    made.url = fmt::format("http://127.0.0.1:{}/", ntohs(address.sin_port));
    // The detached thread blocks in accept for as long as the process lives.
    std::thread(serve, made.listener).detach();
    return made;
  }();
  return s;
}

void BM_BrowserOpenToFirstState(benchmark::State& state) {
  auto& s = setup();
  if (s.xorg->display().empty()) return state.SkipWithError("Xorg did not start");
  auto driver = bm::browser::new_chrome_driver(std::nullopt);
  for (auto _ : state) {
    // A reply without a picture counts as a failure, since the first state includes the capture.
    auto opened = bm::browser::run_browser_tool(*driver, "browser_open", bm::Json{{"url", s.url}}, "bench", std::nullopt);
    if (!opened || !opened->image) return state.SkipWithError(opened ? "no picture" : opened.error().c_str());
    state.PauseTiming();
    for (auto id : bm::browser::agent_window_ids(*driver)) (void)bm::browser::close_agent_window(*driver, id, false);
    // The next run starts Chromium cold, as the headless one does (this process is the
    // namespace's first and reaps no one, so ended Chromiums stay as zombies).
    bm::reliability::ChildCommand wait;
    wait.program = "sh";
    // The states R, S and D leave out zombies, which would otherwise keep this loop going until
    // the 60 second limit; -x matches the whole process name.
    wait.args = {"-c", "while pgrep -r RSD -x chromium >/dev/null; do sleep 0.05; done"};
    (void)bm::reliability::wait_with_timeout(wait, std::chrono::seconds(60), false);
    state.ResumeTiming();
  }
  bm::browser::remove_display_now(driver->display_keeper, "bench");
}

void BM_ChromiumHeadlessScreenshot(benchmark::State& state) {
  auto& s = setup();
  const fs::path shot = s.root / "headless.png";
  for (auto _ : state) {
    bm::reliability::ChildCommand command;
    // PATH puts the wrapper first, so this side starts with the same browser options as the other.
    command.program = "chromium";
    command.args = {"--headless", "--screenshot=" + shot.string(), "--window-size=1400,860", s.url};
    auto ran = bm::reliability::wait_with_timeout(command, std::chrono::seconds(120), false);
    if (!ran || !fs::exists(shot)) return state.SkipWithError("headless screenshot failed");
  }
}

// Real time is used because the work happens in other processes, whose CPU time this one would not
// count. The iteration count and clock become part of the name that main gives to the reporter.
BENCHMARK(BM_BrowserOpenToFirstState)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ChromiumHeadlessScreenshot)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("BM_BENCH_IN_PID_NAMESPACE")) {
    // --fork makes the child the first process of the new namespace, and --mount-proc gives it a
    // matching /proc, so pgrep sees just the processes in there.
    std::vector<std::string> args = {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "env",
                                     "BM_BENCH_IN_PID_NAMESPACE=1", fs::read_symlink("/proc/self/exe").string()};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    // These pointers refer into the strings of args, so they are taken only once args has stopped
    // growing.
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execvp("unshare", raw.data());
    // Reached only when execvp fails; on success this process image is gone.
    return 127;
  }
  benchmark::Initialize(&argc, argv);
  // The names must equal the registered ones with their suffixes, or the reporter has no pair to
  // compare.
  bm::bench::RatioReporter reporter(
      {{"browser_open to first state / Chromium headless screenshot", "BM_BrowserOpenToFirstState/iterations:3/real_time",
        "BM_ChromiumHeadlessScreenshot/iterations:3/real_time"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(setup().root, ec);
  return 0;
}
