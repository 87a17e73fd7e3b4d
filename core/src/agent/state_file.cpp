#include "agent/state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "system/posix.h"

namespace bm::agent {

std::expected<void, std::string> replace_state_file(const std::filesystem::path& target, std::string_view text) {
  std::error_code ec;
  if (target.has_parent_path()) {
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  auto temp = target;
  temp += "." + std::to_string(::getpid());
  auto fail = [&](const system::IoError& error) -> std::expected<void, std::string> {
    (void)system::posix::unlink(temp);
    return std::unexpected(error.text());
  };
  {
    auto fd = system::posix::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (!fd) return std::unexpected(fd.error().text());
    if (auto written = system::posix::write_all(fd->get(), text); !written) return fail(written.error());
  }
  if (auto renamed = system::posix::rename(temp, target); !renamed) return fail(renamed.error());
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
