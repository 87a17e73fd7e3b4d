// What the host daemon's single thread owns, shared by its process and socket halves.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/host_frame.h"
#include "agent/host_input.h"
#include "agent/host_probe.h"
#include "agent/screen_model.h"
#include "system/unique_fd.h"

namespace bm::agent {

using HostClock = std::chrono::steady_clock;

inline constexpr std::size_t kReadChunk = 4096;
// Reads of one poll round: a program writing fast leaves more than one read's worth.
inline constexpr std::size_t kReadsPerRound = 16;

// Output of one poll round. Each read lands behind room for its frame header, so the
// round's chunks go to the viewer as one send of Output frames without a copy.
class OutputBuffer {
 public:
  static constexpr std::size_t kBytes = kReadsPerRound * (kFrameHeader + kReadChunk);
  char* data() {
    if (!m_bytes) m_bytes = std::make_unique_for_overwrite<char[]>(kBytes);
    return m_bytes.get();
  }
  // Given back while the host is idle.
  void release() { m_bytes.reset(); }

 private:
  std::unique_ptr<char[]> m_bytes;
};

struct HostState {
  HostState(uint16_t cols, uint16_t rows) : screen(cols, rows) {}

  Screen screen;
  system::UniqueFd master;  // non-blocking, so a program that does not read never stalls the host
  InputBacklog input;       // viewer bytes the program's terminal has not taken yet
  bool input_held = false;  // the viewer waits while the backlog is full
  pid_t program = -1;       // leads its own session and process group
  system::UniqueFd viewer;
  std::string pending;  // viewer bytes that are not a whole frame yet
  std::string session_folder;
  std::string session_id;
  uint64_t generation = 1;
  bool ended = false;
  int exit_code = 0;
  bool exit_delivered = false;
  std::optional<HostClock::time_point> end_deadline;
  bool dark_palette = false;
  ColorProbe probe;
  std::optional<HostClock::time_point> last_output_stamp;
};

void host_log(const HostState& state, std::string_view message);
void bump_generation(HostState& state);
void release_memory_now();

// Process half.
// Reads what the terminal holds, up to a round's worth; the bytes read (0: none or closed).
std::size_t pump_program_output(HostState& state, OutputBuffer& buffer);
void end_program_group(HostState& state);
void note_program_end(HostState& state, int wait_status, OutputBuffer& buffer);
// Queues the bytes behind any still waiting and writes what the terminal takes now.
void write_to_program(HostState& state, std::string_view bytes);
// Writes more of the waiting input once the terminal has room.
void flush_program_input(HostState& state);

// Socket half.
bool send_viewer_frame(HostState& state, FrameKind kind, std::string_view payload);
// Sends whole frames already laid out one after another, in one go.
void send_viewer_frames(HostState& state, std::string_view frames);
void send_exit_code(HostState& state);
void accept_client(HostState& state, int listener);
void read_viewer(HostState& state);
void drop_viewer(HostState& state, std::string_view error);

}  // namespace bm::agent
