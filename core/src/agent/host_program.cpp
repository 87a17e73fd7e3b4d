// The program's side of the host: its output into the screen model and to the
// viewer, keystrokes into its terminal, its end and the end of its process group.
#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "agent/host.h"
#include "agent/host_socket.h"
#include "agent/host_state.h"
#include "system/atomic_file.h"
#include "system/log.h"

namespace bm::agent {
namespace {

constexpr auto kOutputStampEvery = std::chrono::seconds(5);
constexpr auto kGroupGrace = std::chrono::seconds(2);
constexpr uint16_t kExitScreenLines = 40;

std::string wall_clock_text() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  double seconds = std::chrono::duration<double>(since).count();
  return fmt::format("{}", seconds > 0 ? seconds : 0.0);
}

void write_state_file(const std::string& folder, const char* name, std::string_view content) {
  (void)system::write_file_atomic(std::filesystem::path(folder) / name, content);
}

}  // namespace

void host_log(const HostState& state, std::string_view message) {
  system::log_line("host", fmt::format("{}: {}", state.session_id, message));
}

void bump_generation(HostState& state) {
  if (++state.generation == 0) state.generation = 1;
}

void release_memory_now() { ::malloc_trim(0); }

void write_size_file(const std::string& folder, unsigned cols, unsigned rows) {
  write_state_file(folder, "size", fmt::format("{} {}", cols, rows));
}

void write_to_program(HostState& state, std::string_view bytes) {
  if (!state.master || bytes.empty()) return;
  state.input.append(bytes);
  flush_program_input(state);
}

void flush_program_input(HostState& state) {
  if (state.master) (void)write_backlog(state.master.get(), state.input);
}

std::size_t pump_program_output(HostState& state, OutputBuffer& buffer) {
  if (!state.master) return 0;
  // A pseudo-terminal hands out at most its line buffer (4 KiB) a read and refills it
  // while the host is busy, so each read is taken into the model at once (the next is
  // then ready) and the round's frames go to the viewer in one send.
  char* base = buffer.data();
  std::size_t used = 0;
  std::size_t total = 0;
  while (state.master && used + kFrameHeader + kReadChunk <= OutputBuffer::kBytes) {
    ssize_t got;
    do {
      got = ::read(state.master.get(), base + used + kFrameHeader, kReadChunk);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) {
      // End of file, or EIO once the last holder of the terminal's other side is gone.
      state.master.reset();
      state.input.clear();
      break;
    }
    auto n = static_cast<std::size_t>(got);
    write_frame_header(base + used, FrameKind::Output, static_cast<uint32_t>(n));
    std::string_view bytes(base + used + kFrameHeader, n);
    used += kFrameHeader + n;
    total += n;

    std::string answers = state.probe.scan(bytes, static_cast<bool>(state.viewer), state.dark_palette);
    if (!answers.empty()) {
      write_to_program(state, answers);
      host_log(state, "answered startup color probe before viewer attach");
    }
    state.screen.feed(bytes);
    bump_generation(state);
  }
  if (total == 0) return 0;
  send_viewer_frames(state, std::string_view(base, used));

  auto now = HostClock::now();
  if (!state.last_output_stamp || now - *state.last_output_stamp >= kOutputStampEvery) {
    state.last_output_stamp = now;
    write_state_file(state.session_folder, "output", wall_clock_text());
  }
  return total;
}

void note_program_end(HostState& state, int wait_status, OutputBuffer& buffer) {
  if (state.master) {
    set_nonblocking(state.master.get());
    while (state.master && pump_program_output(state, buffer) != 0) {
    }
  }
  state.exit_code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  state.ended = true;
  bump_generation(state);
  // What the program last showed, as plain text, is kept before its exit code: whoever
  // sees `exit` can tell the user why a program ended at once.
  std::string shown;
  for (const auto& line : state.screen.tail_lines(kExitScreenLines)) {
    shown += line;
    shown += '\n';
  }
  write_state_file(state.session_folder, "exit-screen", shown);
  write_state_file(state.session_folder, "exit", std::to_string(state.exit_code));
  host_log(state, fmt::format("program ended with exit code {}, screen {}x{}", state.exit_code, state.screen.cols(),
                              state.screen.rows()));
  if (state.viewer) send_exit_code(state);
}

void end_program_group(HostState& state) {
  if (state.ended) return;
  ::kill(-state.program, SIGHUP);
  ::kill(-state.program, SIGTERM);
  auto deadline = HostClock::now() + kGroupGrace;
  for (;;) {
    pid_t reaped = ::waitpid(state.program, nullptr, WNOHANG);
    if (reaped != 0) break;  // reaped, or an error such as no such child
    if (HostClock::now() >= deadline) {
      ::kill(-state.program, SIGKILL);
      while (::waitpid(state.program, nullptr, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  state.ended = true;
}

}  // namespace bm::agent
