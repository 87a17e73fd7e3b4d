// The companion's MCP server: process start to the `initialize` answer, and tool
// calls per second on one running server (issue_list, issue_get), each against a
// program that only echoes lines (cat, the floor); and appends to the polish record
// past its trim size against appends to a small one; first the server's resident memory
// after initialize and tools/list against 8 MB. Prints the ratios; asserts nothing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/ipc_owner.h"
#include "ratio_reporter.h"
#include "system/polish_log.h"
#include "system/json.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string zor_program() {
  if (const char* given = std::getenv("BM_ZOR")) return given;
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "brindlemor-zor").string();
}

// A private data folder with a session that owns a hub of 50 issues.
// The folder goes when the run ends.
struct Session {
  fs::path root, data, ipc;
  Session() {
    std::string pattern = (fs::temp_directory_path() / "bm-mcp-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    data = root / "data";
    ipc = data / "sessions" / "s1" / "ipc";
    fs::path hub = data / "hub" / "demo-0000abcd";
    fs::create_directories(ipc);
    fs::create_directories(hub / "issues");
    for (int i = 1; i <= 50; ++i) {
      std::ofstream(hub / "issues" / (std::to_string(i) + ".json"))
          << bm::Json{{"id", i}, {"title", "Issue " + std::to_string(i)}, {"status", i % 3 ? "todo" : "doing"}}.dump();
    }
    fs::create_directories(bm::agent::ipc_owner_path(data, ipc).parent_path());
    std::ofstream(bm::agent::ipc_owner_path(data, ipc)) << bm::Json{{"directory", hub.string()}, {"author", "bench"}}.dump();
    ::setenv("BRINDLEMOR_HOME", data.c_str(), 1);
    ::setenv("HOME", pattern.c_str(), 1);
    ::unsetenv("BRINDLEMOR_HELPER");
  }
  ~Session() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

Session& session() {
  static Session s;
  return s;
}

// A child on two pipes; ends when its input closes.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
  }
  ~Child() {
    ::close(m_in);
    ::close(m_out);
    int status;
    ::waitpid(m_pid, &status, 0);
  }
  pid_t pid() const { return m_pid; }
  void send(const std::string& line) {
    std::string bytes = line + "\n";
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t n = ::write(m_in, bytes.data() + done, bytes.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
  }
  std::string read_line() {
    while (true) {
      if (auto end = m_buffer.find('\n'); end != std::string::npos) {
        std::string line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        return line;
      }
      char chunk[65536];
      ssize_t n = ::read(m_out, chunk, sizeof chunk);
      if (n <= 0) std::abort();
      m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t m_pid = -1;
  int m_in = -1, m_out = -1;
  std::string m_buffer;
};

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";
const std::string kToolsList = R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})";
const std::string kToolCall = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"issue_list"}})";
const std::string kIssueGet =
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"issue_get","arguments":{"id":7}}})";

std::vector<std::string> mcp_command() { return {zor_program(), "mcp"}; }
std::vector<std::string> echo_command() { return {"/bin/cat"}; }

void start_to_initialize(benchmark::State& state, std::vector<std::string> (*command)()) {
  session();
  ::unsetenv("ZOR_IPC_DIR");
  for (auto _ : state) {
    Child child(command());
    child.send(kInitialize);
    benchmark::DoNotOptimize(child.read_line());
  }
}

void calls(benchmark::State& state, const std::string& request, std::vector<std::string> (*command)()) {
  ::setenv("ZOR_IPC_DIR", session().ipc.c_str(), 1);
  Child child(command());
  for (auto _ : state) {
    child.send(request);
    benchmark::DoNotOptimize(child.read_line());
  }
  state.SetItemsProcessed(state.iterations());
}

void tool_calls(benchmark::State& state, std::vector<std::string> (*command)()) { calls(state, kToolCall, command); }
void issue_get_calls(benchmark::State& state, std::vector<std::string> (*command)()) {
  calls(state, kIssueGet, command);
}

// One polish record entry per iteration, the record first filled to `bytes` with 4,500
// lines: under both trim limits below 300,001 bytes, and past the size limit (but not
// the line limit, so it is never cut and stays that large) above it.
void polish_appends(benchmark::State& state) {
  fs::path data = session().data / ("polish-" + std::to_string(state.range(0)));
  fs::create_directories(data / "logs");
  {
    std::ofstream out(data / "logs" / "polish.jsonl", std::ios::binary | std::ios::trunc);
    std::string line(static_cast<std::size_t>(state.range(0) / 4500) - 1, 'x');
    for (int i = 0; i < 4500; ++i) out << line << '\n';
  }
  bm::system::PolishLogEntry entry;
  entry.at = "2026-01-01T00:00:00+00:00";
  entry.kind = "polish";
  entry.chars = 40;
  for (auto _ : state) bm::system::append_polish_log(data, entry);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(start_to_initialize, mcp, mcp_command)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(start_to_initialize, echo, echo_command)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(tool_calls, mcp, mcp_command)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(tool_calls, echo, echo_command)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(issue_get_calls, mcp, mcp_command)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(issue_get_calls, echo, echo_command)->Unit(benchmark::kMicrosecond)->UseRealTime();
// 200,000 and 310,000 bytes: below and above the trim size. 400 appends stay under
// the 5,000-line limit, so neither record is cut while it is measured.
BENCHMARK(polish_appends)->Arg(200000)->Arg(310000)->Iterations(400)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The resident memory of a session's server once it answered initialize and tools/list,
// from its /proc status; 0 when it cannot be read.
long session_rss_kb() {
  ::setenv("ZOR_IPC_DIR", session().ipc.c_str(), 1);
  Child child(mcp_command());
  child.send(kInitialize);
  (void)child.read_line();
  child.send(kToolsList);
  (void)child.read_line();
  std::ifstream status("/proc/" + std::to_string(child.pid()) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  long rss = session_rss_kb();
  std::printf("MCP session resident memory after initialize and tools/list: %ld kB, %.2f of 8 MB\n", rss,
              static_cast<double>(rss) / 8192.0);
  int code = bm::bench::run_with_ratios(
      argc, argv,
      {{"start to initialize answer, mcp / echo", "start_to_initialize/mcp/real_time", "start_to_initialize/echo/real_time"},
       {"tool call round trip, mcp / echo", "tool_calls/mcp/real_time", "tool_calls/echo/real_time"},
       {"issue_get round trip, mcp / echo", "issue_get_calls/mcp/real_time", "issue_get_calls/echo/real_time"},
       {"polish append, above / below the trim size", "polish_appends/310000/iterations:400/real_time",
        "polish_appends/200000/iterations:400/real_time"}});
  std::error_code ec;
  fs::remove_all(session().data.parent_path(), ec);
  return code;
}
