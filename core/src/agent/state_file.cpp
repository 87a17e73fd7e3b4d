/*
 * Replaces, reads and timestamps state files, turning the results of the system helpers into plain
 * text or an empty value.
 */
#include "agent/state_file.h"

#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "system/atomic_file.h"
#include "system/posix.h"

namespace bm::agent {

[[nodiscard]] std::expected<void, std::string> replace_state_file(const std::filesystem::path& target, std::string_view text) {
  auto temp = target;
  // The process id keeps two programs that replace the same target apart: "state.json" written by
  // process 812 goes through "state.json.812" first.
  temp += "." + std::to_string(::getpid());
  auto written =
      system::write_file_atomic(target, text, {.mode = 0666, .private_folder = false, .durable = false, .temp = temp});
  if (!written) return std::unexpected(written.error().text());
  return {};
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  auto bytes = system::posix::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

double unix_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  double seconds = std::chrono::duration<double>(since).count();
  return seconds < 0 ? 0.0 : seconds;
}

}  // namespace bm::agent
