// The terminal screen model on typical agent output: feeding against a plain UTF-8
// decoding pass over the same bytes (the baseline), and compaction of a full
// 1000-column screen against copying its grid (the baseline), with the memory an idle
// screen keeps. Prints each ratio after the run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/screen_cell.h"
#include "agent/screen_model.h"
#include "agent/screen_packed.h"
#include "ratio_reporter.h"

namespace {

using bm::agent::Screen;

// Appends whole rounds until the size is reached, so the result can run past `bytes` by part of a
// round. The text depends only on `bytes`, which keeps runs comparable.
std::string agent_output(size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) {
    out += fmt::format("\x1b[3{}m{:>5}\x1b[0m  ", i % 8, i);
    out += "compiling module \xE4\xB8\x80\xE4\xBA\x8C and checking the tests\r\n";
    if (i % 10 == 0) out += "\x1b[1;32m\xE2\x9C\x94 passed\x1b[0m \xF0\x9F\x91\x8D\r\n";
    // Moves up and erases the line just finished, then writes over it in reverse video, so this
    // round adds no net line.
    if (i % 25 == 0) out += "\x1b[2K\r\x1b[1A\x1b[2K\x1b[7mprogress 42%\x1b[27m\r\n";
  }
  return out;
}

const std::string& stream() {
  static const std::string s = agent_output(1 << 20);
  return s;
}

// Cuts fall at fixed offsets and may split an escape sequence or a UTF-8 character between two
// feeds; substr shortens the last piece.
void feed_in_reads(Screen& screen, const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); i += 4096) screen.feed(std::string_view(bytes).substr(i, 4096));
}

void BM_ScreenFeed(benchmark::State& state) {
  for (auto _ : state) {
    // A new screen per pass starts each feed from the same state; its construction is part of the
    // measured time.
    Screen screen(200, 50);
    feed_in_reads(screen, stream());
    benchmark::DoNotOptimize(screen.cursor_y());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream().size()));
}

void BM_Utf8DecodeBaseline(benchmark::State& state) {
  for (auto _ : state) {
    uint64_t sum = 0;
    const std::string& s = stream();
    // The loop has no step of its own: next_scalar has to move i forward.
    for (size_t i = 0; i < s.size();) sum += bm::agent::next_scalar(s, i);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream().size()));
}

Screen full_screen() {
  Screen screen(1000, 1000);
  // A numbered line takes 64 bytes, so 120,000 bytes give well over 1,000 lines, more than the
  // screen has rows.
  feed_in_reads(screen, agent_output(1000 * 120));
  return screen;
}

void BM_ScreenCompact(benchmark::State& state) {
  Screen screen = full_screen();
  size_t grid_bytes = size_t{screen.cols()} * screen.rows() * sizeof(bm::agent::Cell);
  bm::agent::PackScratch scratch;
  std::vector<bm::agent::Cell> grid;
  for (uint16_t y = 0; y < screen.rows(); ++y) {
    auto row = screen.row_cells(y);
    grid.insert(grid.end(), row.begin(), row.end());
  }
  // Packed once outside the timed loop, only to learn the size for the counters.
  auto packed = bm::agent::pack_grid(grid.data(), screen.rows(), screen.cols(), scratch);
  size_t packed_bytes = packed.bytes.size() + packed.rows.size() * sizeof(packed.rows[0]);
  for (auto _ : state) {
    state.PauseTiming();
    // Fed with the clock stopped, so that each timed compact starts from a live screen.
    screen.feed(" ");  // live again
    state.ResumeTiming();
    screen.compact();
  }
  state.counters["grid_bytes"] = static_cast<double>(grid_bytes);
  state.counters["dormant_bytes"] = static_cast<double>(packed_bytes);
  state.counters["idle_memory_ratio"] = static_cast<double>(packed_bytes) / static_cast<double>(grid_bytes);
}

void BM_GridCopyBaseline(benchmark::State& state) {
  // The cell count has to match full_screen's 1000 x 1000, or the ratio compares different amounts
  // of work.
  std::vector<bm::agent::Cell> from(1000 * 1000, bm::agent::kBlankCell), to(1000 * 1000);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * sizeof(bm::agent::Cell));
    benchmark::ClobberMemory();
  }
}

// Times are reported in each benchmark's own unit, so both sides of a ratio need the same one.
BENCHMARK(BM_ScreenFeed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8DecodeBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridCopyBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The names must equal the registered ones; a pair with a side that did not run, say through a
  // filter, prints no ratio.
  return bm::bench::run_with_ratios(
      argc, argv,
      {{"BM_ScreenFeed / BM_Utf8DecodeBaseline", "BM_ScreenFeed", "BM_Utf8DecodeBaseline"},
       {"BM_ScreenCompact / BM_GridCopyBaseline", "BM_ScreenCompact", "BM_GridCopyBaseline"}});
}
