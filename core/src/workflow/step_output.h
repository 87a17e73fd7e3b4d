#pragma once
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "system/unique_fd.h"

namespace bm::workflow {

// A step's output is bounded whatever it prints: past 131,072 bytes only the last
// 65,536 are kept, and the cut is remembered.
inline constexpr std::size_t kStepOutputBound = 131072;
inline constexpr std::size_t kStepOutputKept = 65536;

// What a step process printed so far, shared by the waiting spawner and the
// "step-output" thread that alone appends to it.
struct CaptureBuffer {
  std::mutex mutex;
  std::string bytes;       // guarded by mutex
  bool truncated = false;  // guarded by mutex
  std::atomic<bool> done{false};  // set by the spawner once it needs no more output

  // Appends a chunk under the bound.
  void append(std::string_view chunk);
  // The bytes and the truncated flag, taken out of the buffer.
  std::pair<std::string, bool> take();
};

// Reads the pipe in chunks of up to 16 KiB until its end, a read error, or a 50 ms
// wait without data once `done` is set; closes the pipe.
void drain_output_pipe(system::UniqueFd pipe, CaptureBuffer& buffer);
// Follows an output file that a detached step writes: opens it when it appears, reads
// what is added, and ends once `done` was set before a read that met its end.
void tail_output_file(const std::filesystem::path& path, CaptureBuffer& buffer);

// At most the last 65,536 bytes as text (invalid UTF-8 replaced), the cut moved forward
// to the next character; the flag is set when the text was cut.
std::pair<std::string, bool> keep_output_tail(std::string_view output, bool truncated);
// The whole file up to 131,072 bytes, else its last 131,072; empty when it cannot be read.
std::string read_output_file_tail(const std::filesystem::path& path);

// Three seconds after a helper agent was asked to end, kills its process group when it
// still leads one that is not ours; runs on a short "helper-kill" thread of its own.
void delayed_group_kill(int pid);

}  // namespace bm::workflow
