// Grading and merging in the desktop program's place while it is hung or not running,
// handing the work back as soon as it answers again. One takeover at a time runs, each
// mission under the grading lock the desktop program takes too.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "merge/app_hang_watch.h"

namespace bm::merge {

// Always 0, the subcommand's exit status.
int run_takeover(const std::filesystem::path& data_dir);

// After an agent run that no desktop program watched: grades and merges its mission here
// unless a desktop program runs (or takeovers are switched off).
void takeover_after_appless_finish(const std::filesystem::path& data_dir, const std::filesystem::path& hub_dir,
                                   std::int64_t mission_id);

// The hang report, once per hang: the marker in `app-hang-sampled`, a thread sample where
// the system can take one, old samples removed, and one log line with what is known.
void report_hang(const std::filesystem::path& data_dir, const std::filesystem::path& sample_folder,
                 const AppAlive& alive, std::uint64_t silent);
// The last line of the app log (then its rotated part) that the process wrote, cut to 400
// characters; only each file's last 2 MiB is read.
std::optional<std::string> last_log_line_of(const std::filesystem::path& log_folder, std::uint32_t pid);
// Removes all but the newest `keep` samples of hangs; the number removed.
std::size_t prune_samples(const std::filesystem::path& sample_folder, std::size_t keep);
// True once no after-turn job of this process runs; false when the limit passed first.
bool wait_for_background_jobs(std::chrono::nanoseconds limit);

}  // namespace bm::merge
