#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <ostream>

#include "merge/app_hang_watch.h"
#include "server/server.h"
#include "sim/bench_serve.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "system/version.h"
#include "tools/workflow_start.h"

namespace bm::mcp {
namespace {

constexpr std::size_t kBlock = 4096;

void release_memory_now(const ServerUpkeep& upkeep) {
  if (upkeep.release_memory)
    upkeep.release_memory();
  else
    ::malloc_trim(0);
}

bool held(const ServerUpkeep& upkeep) {
  return (upkeep.folders_cached && upkeep.folders_cached()) ||
         (upkeep.workflow_runs_running && upkeep.workflow_runs_running());
}

bool runs_left(const ServerUpkeep& upkeep) { return upkeep.workflow_runs_running && upkeep.workflow_runs_running(); }

void reap(const ServerUpkeep& upkeep) {
  if (upkeep.reap_workflow_runs) upkeep.reap_workflow_runs();
}

std::size_t evict(const ServerUpkeep& upkeep) { return upkeep.evict_idle_folders ? upkeep.evict_idle_folders() : 0; }

// Waits up to the idle time for input; true when it came (or the wait failed, which
// the read then reports).
bool input_within(int in_fd, int ms) {
  for (;;) {
    pollfd watch{in_fd, POLLIN, 0};
    int ready = ::poll(&watch, 1, ms);
    if (ready < 0 && errno == EINTR) continue;
    return ready != 0;
  }
}

// While folders are cached or workflow runs are alive, input is awaited in
// slices so they can be reaped and evicted; with nothing held the read blocks.
// Memory freed by the requests served is given back once the input stays quiet, not
// after every request: a busy agent's calls then cost no trim each.
void await_input(int in_fd, const ServerUpkeep& upkeep, bool& trim_due) {
  if (trim_due) {
    if (input_within(in_fd, static_cast<int>(upkeep.idle_trim.count()))) return;
    release_memory_now(upkeep);
    trim_due = false;
  }
  while (held(upkeep)) {
    pollfd watch{in_fd, POLLIN, 0};
    int ready = ::poll(&watch, 1, static_cast<int>(upkeep.idle_wait.count()));
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) return;  // the read will report it
    if (ready < 0) continue;
    reap(upkeep);
    std::size_t evicted = evict(upkeep);
    if (evicted > 0 || !runs_left(upkeep)) release_memory_now(upkeep);
  }
}

// Reads one block; 0 at the end of input, -1 on a read error.
ssize_t read_block(int in_fd, char* block) {
  for (;;) {
    ssize_t n = ::read(in_fd, block, kBlock);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Handles one whole line. A line that is not UTF-8 is answered like any other bad
// line: ending here would take the agent's tools away for the rest of its session.
void serve_line(ServerState& state, std::string& line, std::ostream& out, const ServerUpkeep& upkeep,
                bool& trim_due) {
  std::string_view text = line;
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  if (handle_line(state, text, out)) {
    out << '\n';
    out.flush();
    out.clear();  // a failed write is not the loop's end; the next request is read
  }
  // A line that grew the buffer past one block gives its memory back.
  if (line.capacity() > kBlock) {
    std::string().swap(line);
  } else {
    line.clear();
  }
  reap(upkeep);
  evict(upkeep);
  trim_due = true;
}

}  // namespace

void serve_lines(ServerState& state, int in_fd, std::ostream& out, const ServerUpkeep& upkeep) {
  std::array<char, kBlock> block;
  std::size_t begin = 0, end = 0;  // the unread part of block
  std::string line;
  bool trim_due = false;
  for (;;) {
    if (begin == end) {
      await_input(in_fd, upkeep, trim_due);
      ssize_t n = read_block(in_fd, block.data());
      if (n <= 0) {
        // The rest of the input is a line of its own.
        if (!line.empty()) serve_line(state, line, out, upkeep, trim_due);
        return;
      }
      begin = 0;
      end = static_cast<std::size_t>(n);
    }
    std::string_view unread(block.data() + begin, end - begin);
    auto feed = unread.find('\n');
    if (feed == std::string_view::npos) {
      line.append(unread);
      begin = end;
      continue;
    }
    line.append(unread.substr(0, feed + 1));
    begin += feed + 1;
    serve_line(state, line, out, upkeep, trim_due);
  }
}

int mcp_serve(std::span<const std::string>, int in_fd, std::ostream& out, const ServerUpkeep& upkeep) {
  // A closed output must not kill the session: writes fail and are ignored.
  // Children started from here must get the default action back.
  ::signal(SIGPIPE, SIG_IGN);

  ServerState state;
  state.ipc = open_ipc_context();
  std::string started = "server started";
  if (!state.ipc) started += " (outside the app)";
  started += " (brindlemor-zor ";
  started += system::kVersion;
  started += " stdio)";
  system::log_line("mcp", started);

  serve_lines(state, in_fd, out, upkeep);

  system::log_line("mcp", "server ended: the agent closed its input");
  if (upkeep.write_held_telemetry) {
    std::size_t written = upkeep.write_held_telemetry();
    system::log_line("telemetry", "mcp exit: " + std::to_string(written) + " held key(s) written");
  }
  // The wait for mail changes follows in the entry, which runs it for every
  // mode that may leave them.
  return 0;
}

int mcp_command(const Invocation& call) {
  // Every session's server watches the desktop program; the takeover it may start is
  // this same executable.
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) merge::start_app_hang_watch(system::data_dir(), self);
  // The app tools offer the simulated bench form when BRINDLEMOR_ZOR_SIM is "1".
  sim::install_default_sim_app();
  // Run children started by workflow_run are reaped while the server waits for input.
  ServerUpkeep upkeep;
  upkeep.workflow_runs_running = workflow_runs_pending;
  upkeep.reap_workflow_runs = reap_finished_workflow_runs;
  return mcp_serve(call.args, call.io.in_fd, call.io.out, upkeep);
}

}  // namespace bm::mcp
