/*
 * Finds the program the crash guard can be run from and leaves the marker by which the guard knows
 * an orderly end.
 */
#include "reliability/crash_marker.h"

#include <optional>
#include <string>

#include "system/atomic_file.h"

namespace bm::reliability {

std::optional<std::filesystem::path> companion_program_beside(const std::filesystem::path& executable) {
  auto companion = executable;
  companion.replace_filename("brindlemor-zor");
  // The paths are compared as text; when they are equal, the caller is itself the companion.
  if (companion == executable) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(companion, ec)) return std::nullopt;
  return companion;
}

system::IoResult<void> write_clean_exit_marker(const std::filesystem::path& folder, pid_t pid) {
  return system::write_file_atomic(folder / "clean-exit", std::to_string(pid));
}

}  // namespace bm::reliability
