#include "stale_files.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "system/log.h"

namespace bm::app {

void sweep_stale_files(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  auto now = fs::file_time_type::clock::now();
  std::size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code entry_error;
    // Links are followed: a link to a day-old file goes itself; one to a folder stays.
    auto status = fs::status(it->path(), entry_error);
    if (entry_error || !fs::is_regular_file(status)) continue;
    auto changed = fs::last_write_time(it->path(), entry_error);
    if (entry_error || changed > now) continue;
    if (now - changed <= std::chrono::seconds(86'400)) continue;
    if (fs::remove(it->path(), entry_error)) ++removed;
  }
  if (removed) system::log_line("memory", fmt::format("swept {} stale file(s) from {}", removed, folder.string()));
}

}  // namespace bm::app
