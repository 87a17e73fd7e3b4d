/*
 * Collects a step's output under a fixed memory bound and turns it into text. One reader loop,
 * over a pipe or a growing file, appends raw chunks to a CaptureBuffer while another thread waits
 * for the process, sets done and takes the bytes once the reader has ended. The functions that
 * read or cut a tail need no buffer, so they also serve output that is already on disk.
 */
#include "workflow/step_output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/threads.h"

namespace bm::workflow {
namespace {

constexpr std::size_t kChunk = 16384;
constexpr auto kPause = std::chrono::milliseconds(50);

}  // namespace

void CaptureBuffer::append(std::string_view chunk) {
  std::lock_guard lock(mutex);
  bytes.append(chunk);
  // Cutting down to half the bound, not to the bound itself, keeps the costly front erase rare.
  // With 131,000 bytes held, a chunk of 16,384 makes 147,384; the first 81,848 go and 65,536 stay.
  if (bytes.size() > kStepOutputBound) {
    bytes.erase(0, bytes.size() - kStepOutputKept);
    truncated = true;
  }
}

// The bytes are moved out while the flag stays set, so take is meant to be called once, after the
// reader has ended.
std::pair<std::string, bool> CaptureBuffer::take() {
  std::lock_guard lock(mutex);
  return {std::move(bytes), truncated};
}

void drain_output_pipe(system::UniqueFd pipe, CaptureBuffer& buffer) {
  char chunk[kChunk];
  for (;;) {
    pollfd ready{pipe.get(), POLLIN, 0};
    int n = ::poll(&ready, 1, static_cast<int>(kPause.count()));
    if (n == 0) {
      // The done flag alone does not end the loop; a quiet 50 ms must come with it, so data
      // already in the pipe is still read. Waiting for end of file instead could hang while a
      // background child holds the write end.
      if (buffer.done.load()) break;
      continue;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    ssize_t got = ::read(pipe.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    buffer.append(std::string_view(chunk, static_cast<std::size_t>(got)));
  }
  pipe.reset();
}

void tail_output_file(const std::filesystem::path& path, CaptureBuffer& buffer) {
  system::UniqueFd file;
  char chunk[kChunk];
  for (;;) {
    const bool done = buffer.done.load();
    if (!file) {
      auto opened = system::posix::open(path, O_RDONLY);
      // The step may not have created the file yet, so the open is retried until done; a file that
      // never appears leaves the buffer empty.
      if (!opened) {
        if (done) break;
        std::this_thread::sleep_for(kPause);
        continue;
      }
      file = std::move(*opened);
    }
    ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // The descriptor keeps its position, so after meeting the end a later read returns just what
    // was added since.
    if (got > 0) {
      buffer.append(std::string_view(chunk, static_cast<std::size_t>(got)));
      continue;
    }
    // The flag was read before this read met the end: all the step wrote is in.
    if (done) break;
    std::this_thread::sleep_for(kPause);
  }
}

std::pair<std::string, bool> keep_output_tail(std::string_view output, bool truncated) {
  if (output.size() <= kStepOutputKept) return {system::utf8_lossy(output), truncated};
  // For 70,000 bytes the cut starts at 4,464. If that byte and the next are continuation bytes it
  // moves to 4,466, and 65,534 bytes remain.
  std::size_t cut = output.size() - kStepOutputKept;
  // Continuation bytes (10xxxxxx) belong to the character before the cut.
  while (cut < output.size() && (static_cast<unsigned char>(output[cut]) & 0xC0) == 0x80) ++cut;
  return {system::utf8_lossy(output.substr(cut)), true};
}

std::string read_output_file_tail(const std::filesystem::path& path) {
  auto fd = system::posix::open(path, O_RDONLY);
  if (!fd) return {};
  auto status = system::posix::fstat(fd->get());
  if (!status) return {};
  off_t size = status->st_size;
  if (size > static_cast<off_t>(kStepOutputBound)) {
    if (::lseek(fd->get(), size - static_cast<off_t>(kStepOutputBound), SEEK_SET) < 0) return {};
  }
  std::string bytes;
  if (!system::posix::append_until_end(fd->get(), bytes)) return {};
  // The file may grow between fstat and the read, so the bound is applied again to what actually
  // arrived.
  if (bytes.size() > kStepOutputBound) bytes.erase(0, bytes.size() - kStepOutputBound);
  return bytes;
}

void delayed_group_kill(int pid) {
  auto started = system::spawn_detached("helper-kill", 65536, [pid] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // For 0, getpgid would answer for the caller, and a kill aimed at group 1 would reach every
    // process.
    if (pid < 2 || pid == ::getpid()) return;
    pid_t group = ::getpgid(pid);
    // After the wait the process may be gone, which makes getpgid return -1, or may no longer lead
    // a group; neither case is signalled.
    if (group != pid || group == ::getpgrp()) return;
    ::kill(-group, SIGKILL);
  });
  if (!started) system::log_line("workflow", "helper agent " + std::to_string(pid) + " not watched: " + started.error());
}

}  // namespace bm::workflow
