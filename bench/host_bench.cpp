// The terminal host: bytes per second from a program through the host to an attached
// viewer against the same program writing into a plain pseudo-terminal read here (the
// floor), for agent-like coloured output and for a plain log; resident memory per
// hosted session; and the keystroke round trip through the host and a program that
// echoes in raw mode. Prints the throughput ratio of each stream.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/host_frame.h"
#include "agent/host_socket.h"
#include "ratio_reporter.h"
#include "reliability/process.h"
#include "system/unique_fd.h"

namespace {

namespace fs = std::filesystem;
using namespace bm::agent;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kStreamBytes = 16 << 20;

fs::path scratch() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "bm-host-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return folder;
}

// Agent-like output: coloured status lines with some wide characters.
const fs::path& agent_stream_file() {
  static const fs::path path = [] {
    fs::path file = scratch() / "stream.txt";
    std::ofstream out(file, std::ios::binary);
    std::size_t written = 0;
    for (int i = 0; written < kStreamBytes; ++i) {
      std::string line =
          fmt::format("\x1b[3{}m{:>6}\x1b[0m compiling module \xE4\xB8\x80\xE4\xBA\x8C, tests pass\n", i % 8, i);
      out << line;
      written += line.size();
    }
    return file;
  }();
  return path;
}

// A build log as `cat` shows it: plain ASCII lines of varied length, no escapes.
const fs::path& log_stream_file() {
  static const fs::path path = [] {
    fs::path file = scratch() / "log.txt";
    std::ofstream out(file, std::ios::binary);
    std::size_t written = 0;
    for (int i = 0; written < kStreamBytes; ++i) {
      std::string line = fmt::format("[{:>7}] cc -O2 -c src/module_{}.cpp -o build/module_{}.o{}\n", i, i % 97, i % 97,
                                     std::string(static_cast<std::size_t>(i % 40), ' ') + "ok");
      out << line;
      written += line.size();
    }
    return file;
  }();
  return path;
}

// Argument 0 runs the agent-like stream, 1 the plain log.
const fs::path& stream_file(const benchmark::State& state) {
  return state.range(0) == 0 ? agent_stream_file() : log_stream_file();
}

std::string zor_program() {
  if (const char* given = std::getenv("BM_ZOR")) return given;
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "brindlemor-zor").string();
}

// The program both runs use: waits for a line, then writes the whole file.
std::vector<std::string> writer_command(const fs::path& file) {
  return {"/bin/sh", "-c", "read go; exec cat \"$0\"", file.string()};
}

struct Hosted {
  std::string socket;
  pid_t daemon = -1;
};

std::optional<Hosted> start_hosted(const std::string& name, const std::vector<std::string>& command) {
  fs::path folder = scratch() / name;
  fs::create_directories(folder);
  bm::reliability::ChildCommand start;
  start.program = zor_program();
  start.args = {"host", (folder / "sock").string(), folder.string(), "120", "40", "--"};
  start.args.insert(start.args.end(), command.begin(), command.end());
  auto run = bm::reliability::wait_with_timeout(start, std::chrono::seconds(20), false);
  if (!run || run->code != 0) return std::nullopt;
  Hosted hosted{(folder / "sock").string()};
  std::ifstream(folder / "host.pid") >> hosted.daemon;
  return hosted;
}

// Whether the process runs (a zombie nobody reaped has ended).
bool alive(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Removing the sockets ends the hosts; waits for all of them together.
void end_hosted(const std::vector<Hosted>& sessions) {
  for (const auto& hosted : sessions) ::unlink(hosted.socket.c_str());
  for (const auto& hosted : sessions)
    for (int i = 0; i < 1000 && alive(hosted.daemon); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// A started host with a viewer connected; none, with the run marked, on a failure.
std::optional<std::pair<Hosted, bm::system::UniqueFd>> start_attached(benchmark::State& state, const std::string& name,
                                                                      const std::vector<std::string>& command) {
  auto hosted = start_hosted(name, command);
  if (!hosted) {
    state.SkipWithError("the host did not start");
    return std::nullopt;
  }
  auto viewer = connect_unix(hosted->socket);
  if (!viewer) {
    state.SkipWithError("no viewer connection");
    end_hosted({*hosted});
    return std::nullopt;
  }
  return std::make_pair(*hosted, std::move(*viewer));
}

// Reads frames off a viewer socket without keeping their payloads; counts Output bytes.
class FrameSkimmer {
 public:
  explicit FrameSkimmer(int fd) : m_fd(fd) {}

  // Reads until a frame of the kind arrives; false when the host closes first.
  bool until(char kind) {
    for (;;) {
      if (m_seen == kind) {
        m_seen = 0;
        return true;
      }
      ssize_t got = ::recv(m_fd, m_buffer, sizeof m_buffer, 0);
      if (got <= 0) return false;
      skim(std::string_view(m_buffer, static_cast<std::size_t>(got)), kind);
    }
  }
  // Reads until an Output frame holds the byte.
  bool until_output_byte(char byte) {
    for (;;) {
      if (m_found) {
        m_found = false;
        return true;
      }
      ssize_t got = ::recv(m_fd, m_buffer, sizeof m_buffer, 0);
      if (got <= 0) return false;
      m_wanted = byte;
      skim(std::string_view(m_buffer, static_cast<std::size_t>(got)), 0);
    }
  }
  std::size_t output_bytes = 0;
  std::size_t output_frames = 0;

 private:
  void skim(std::string_view bytes, char kind) {
    while (!bytes.empty()) {
      if (m_left == 0) {
        std::size_t need = kFrameHeader - m_header.size();
        m_header.append(bytes.substr(0, need));
        bytes.remove_prefix(std::min(need, bytes.size()));
        if (m_header.size() < kFrameHeader) return;
        m_kind = m_header[0];
        m_left = get_be32(std::string_view(m_header).substr(1));
        m_header.clear();
        if (m_kind == kind && kind != 0) m_seen = kind;
        if (m_kind == 'O') ++output_frames;
        continue;
      }
      std::size_t take = std::min<std::size_t>(m_left, bytes.size());
      if (m_kind == 'O') {
        output_bytes += take;
        if (m_wanted && bytes.substr(0, take).find(m_wanted) != std::string_view::npos) m_found = true;
      }
      m_left -= take;
      bytes.remove_prefix(take);
    }
  }

  int m_fd;
  char m_buffer[65536];
  std::string m_header;
  char m_kind = 0;
  std::size_t m_left = 0;
  char m_seen = 0;
  char m_wanted = 0;
  bool m_found = false;
};

// Seconds of processor time the process has used, user and system.
double cpu_seconds(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(stat, line)) return 0;
  auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 0; fields >> field; ++i)
    if (i == 11 || i == 12) ticks += std::stod(field);  // utime, stime
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void BM_HostThroughput(benchmark::State& state) {
  int round = 0;
  double busy = 0, wall = 0, bytes = 0, frames = 0;
  for (auto _ : state) {
    auto attached = start_attached(state, fmt::format("through-{}", round++), writer_command(stream_file(state)));
    if (!attached) return;
    auto& [hosted, viewer] = *attached;
    FrameSkimmer skimmer(viewer.get());
    skimmer.until('H');
    double cpu_before = cpu_seconds(hosted.daemon);
    (void)send_all(viewer.get(), encode_frame(FrameKind::Input, "go\n"));
    auto began = Clock::now();
    bool ended = skimmer.until('X');
    double took = std::chrono::duration<double>(Clock::now() - began).count();
    state.SetIterationTime(took);
    busy += cpu_seconds(hosted.daemon) - cpu_before;
    wall += took;
    bytes += skimmer.output_bytes;
    frames += skimmer.output_frames;
    if (!ended) state.SkipWithError("the host closed before the exit code");
    viewer.reset();
    end_hosted({hosted});
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(stream_file(state))));
  // How much of the time the host itself was working: near 1, it is the bottleneck.
  if (wall > 0) state.counters["host_busy"] = busy / wall;
  // The host's processor time per run: steadier than the ratios on a loaded machine.
  if (state.iterations() > 0) state.counters["host_cpu_ms"] = 1000 * busy / static_cast<double>(state.iterations());
  // Bytes the host read from the terminal at a time (at most 4096).
  if (frames > 0) state.counters["bytes_per_read"] = bytes / frames;
}

void BM_PlainPtyFloor(benchmark::State& state) {
  auto words = writer_command(stream_file(state));
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  char buffer[4096];
  for (auto _ : state) {
    winsize size{};
    size.ws_col = 120;
    size.ws_row = 40;
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    bm::system::UniqueFd owned(master);
    (void)!::write(master, "go\n", 3);
    auto began = Clock::now();
    for (;;) {
      ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
    ::waitpid(pid, nullptr, 0);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(stream_file(state))));
}

// Kibibytes of one process's memory from smaps_rollup ("Rss", "Pss").
double memory_kib(pid_t pid, const std::string& key) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1));
  return 0;
}

void BM_HostMemoryPerSession(benchmark::State& state) {
  constexpr int kSessions = 8;
  for (auto _ : state) {
    std::vector<Hosted> sessions;
    for (int i = 0; i < kSessions; ++i) {
      // A screenful and a full history, then quiet: what an idle agent session holds.
      auto hosted =
          start_hosted(fmt::format("memory-{}", i),
                       {"/bin/sh", "-c", "seq -f 'line %g of the history, some text' 1 3000; exec sleep 600"});
      if (!hosted) {
        state.SkipWithError("the host did not start");
        return;
      }
      sessions.push_back(*hosted);
    }
    // Long enough for every host to read its output and go idle (it trims then).
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    double rss = 0, pss = 0;
    for (const auto& s : sessions) {
      rss += memory_kib(s.daemon, "Rss");
      pss += memory_kib(s.daemon, "Pss");
    }
    state.counters["rss_kib_per_session"] = rss / kSessions;
    state.counters["pss_kib_per_session"] = pss / kSessions;
    end_hosted(sessions);
  }
}

void BM_KeystrokeRoundTrip(benchmark::State& state) {
  auto attached = start_attached(state, "keys", {"/bin/sh", "-c", "stty raw -echo; exec cat"});
  if (!attached) return;
  auto& [hosted, viewer] = *attached;
  FrameSkimmer skimmer(viewer.get());
  skimmer.until('H');
  // Until the program is in raw mode: a key comes back once cat reads it.
  std::string key = encode_frame(FrameKind::Input, "k");
  (void)send_all(viewer.get(), key);
  skimmer.until_output_byte('k');
  for (auto _ : state) {
    auto began = Clock::now();
    (void)send_all(viewer.get(), key);
    if (!skimmer.until_output_byte('k')) {
      state.SkipWithError("the host closed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
  }
  viewer.reset();
  end_hosted({hosted});
}

BENCHMARK(BM_HostThroughput)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainPtyFloor)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HostMemoryPerSession)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  // The host logs; its log goes into the scratch folder, never the user's data folder.
  ::setenv("HOME", scratch().c_str(), 1);
  ::setenv("BRINDLEMOR_HOME", (scratch() / "data").c_str(), 1);
  int status = bm::bench::run_with_ratios(
      argc, argv,
      {{"agent output: bytes per second through the host / plain pty", "BM_PlainPtyFloor/0/iterations:5/manual_time",
        "BM_HostThroughput/0/iterations:5/manual_time"},
       {"plain log: bytes per second through the host / plain pty", "BM_PlainPtyFloor/1/iterations:5/manual_time",
        "BM_HostThroughput/1/iterations:5/manual_time"}});
  std::error_code ignored;
  fs::remove_all(scratch(), ignored);
  return status;
}
