/*
 * Divides a run of files into contiguous chunks and has the caller's `read` handle them on at most
 * two threads at once. A small run is read directly on the calling thread. Otherwise the calling
 * thread tries to start a worker per chunk, then goes through the chunks in order, joining each
 * worker or reading the chunk itself if none started. The result has one flag per chunk, in chunk
 * order.
 */
#include "hub/listing_threads.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>

#include "system/host_load.h"
#include "system/threads.h"

namespace bm::hub {
namespace {

constexpr std::size_t kWorkerStack = 512 * 1024;
// 0 means no override, so the real processor count is used.
std::atomic<std::size_t> g_processors_for_testing{0};
std::atomic<bool> g_fail_starts{false};

struct Chunk {
  const std::function<void(std::size_t, std::size_t, std::size_t)>* read;
  std::size_t index = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool finished = false;
  system::JoinableThread thread;
};

void read_chunk(Chunk& chunk) {
  try {
    (*chunk.read)(chunk.index, chunk.begin, chunk.end);
    chunk.finished = true;
  } catch (...) {
    chunk.finished = false;  // its records are dropped; the other chunks carry on
  }
}

void start_worker(Chunk& chunk) {
  if (g_fail_starts.load()) return;
  if (auto started = system::spawn_joinable(nullptr, kWorkerStack, [&chunk] { read_chunk(chunk); }))
    chunk.thread = std::move(*started);
}

std::size_t processors() {
  if (std::size_t forced = g_processors_for_testing.load()) return forced;
  return static_cast<std::size_t>(std::max(1, system::usable_processors()));
}

}  // namespace

// One thread per started block of 128 files, capped at two: 128 files give 1, 129 give 2 when two
// processors are usable, and 0 files still give 1.
std::size_t listing_threads(std::size_t files, std::size_t processors) {
  std::size_t chunks = (files + 127) / 128;
  return std::max<std::size_t>(1, std::min({std::min<std::size_t>(processors, 2), chunks}));
}

std::vector<bool> read_in_chunks(std::size_t files,
                                 const std::function<void(std::size_t, std::size_t, std::size_t)>& read) {
  std::size_t workers = listing_threads(files, processors());
  if (workers <= 1) {
    read(0, 0, files);
    return {true};
  }
  // Rounded up so that no file is left over: 301 files on 2 workers give 151 each, and the clamp
  // below ends the second chunk at 301.
  std::size_t per_chunk = (files + workers - 1) / workers;
  // Sized once and never grown, because running workers hold references to its elements.
  std::vector<Chunk> chunks(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    Chunk& c = chunks[i];
    c.read = &read;
    c.index = i;
    c.begin = std::min(files, i * per_chunk);
    c.end = std::min(files, c.begin + per_chunk);
    start_worker(c);
  }
  std::vector<bool> finished;
  for (Chunk& c : chunks) {
    if (c.thread.joinable())
      c.thread.join();
    else
      read_chunk(c);
    // Read only after the join or the direct call, so the worker is no longer writing the flag.
    finished.push_back(c.finished);
  }
  return finished;
}

void set_listing_processors_for_testing(std::optional<std::size_t> processors) {
  g_processors_for_testing = processors.value_or(0);
}

void fail_worker_starts_for_testing(bool fail) { g_fail_starts = fail; }

}  // namespace bm::hub
