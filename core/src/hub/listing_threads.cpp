#include "hub/listing_threads.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>

#include "system/host_load.h"

namespace bm::hub {
namespace {

constexpr std::size_t kWorkerStack = 512 * 1024;
std::atomic<std::size_t> g_processors_for_testing{0};

struct Chunk {
  const std::function<void(std::size_t, std::size_t)>* body;
  std::size_t begin;
  std::size_t end;
};

void* run_chunk(void* arg) {
  auto* chunk = static_cast<Chunk*>(arg);
  (*chunk->body)(chunk->begin, chunk->end);
  return nullptr;
}

std::size_t processors() {
  if (std::size_t forced = g_processors_for_testing.load()) return forced;
  return static_cast<std::size_t>(std::max(1, system::usable_processors()));
}

}  // namespace

std::size_t listing_threads(std::size_t files, std::size_t processors) {
  std::size_t chunks = (files + 127) / 128;
  return std::max<std::size_t>(1, std::min({std::min<std::size_t>(processors, 2), chunks}));
}

std::pair<std::size_t, std::size_t> read_in_halves(std::size_t files,
                                                   const std::function<void(std::size_t, std::size_t)>& body) {
  if (listing_threads(files, processors()) <= 1) {
    body(0, files);
    return {files, 0};
  }
  std::size_t split = files - files / 2;
  Chunk second{&body, split, files};
  pthread_attr_t attr;
  bool started = false;
  pthread_t worker{};
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_setstacksize(&attr, kWorkerStack);
    started = pthread_create(&worker, &attr, run_chunk, &second) == 0;
    pthread_attr_destroy(&attr);
  }
  body(0, split);
  if (started)
    pthread_join(worker, nullptr);
  else
    body(split, files);
  return {split, files - split};
}

void set_listing_processors_for_testing(std::optional<std::size_t> processors) {
  g_processors_for_testing = processors.value_or(0);
}

}  // namespace bm::hub
