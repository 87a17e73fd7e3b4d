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
    // Links are not followed: only plain files of the folder itself go.
    if (!it->is_regular_file(entry_error) || it->is_symlink(entry_error)) continue;
    auto changed = it->last_write_time(entry_error);
    if (entry_error || now - changed <= std::chrono::seconds(86'400)) continue;
    if (fs::remove(it->path(), entry_error)) ++removed;
  }
  if (removed) system::log_line("memory", fmt::format("swept {} stale file(s) from {}", removed, folder.string()));
}

}  // namespace bm::app
