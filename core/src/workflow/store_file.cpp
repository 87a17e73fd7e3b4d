#include "workflow/store_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"

namespace bm::workflow {

namespace {

std::string folder_of(const std::filesystem::path& path) { return path.parent_path().string(); }

}  // namespace

[[nodiscard]] std::expected<void, std::string> write_store_file(const std::filesystem::path& path,
                                                                const std::function<void(system::JsonWriter&)>& write) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);  // a failure shows at the open

  std::string error;
  auto fd = system::posix::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!fd) {
    // Nothing was truncated, so the file (if any) stays as it was.
    error = fd.error().text();
  } else {
    system::JsonWriter out(fd->get(), system::kSlashedStyle);
    write(out);
    auto written = out.finish();
    int closed = ::close(fd->release());
    if (!written)
      error = written.error();
    else if (closed != 0)
      error = std::strerror(errno);
    if (!error.empty()) ::unlink(path.c_str());
  }
  if (error.empty()) return {};
  system::log_line("workflow",
                   fmt::format("could not save {} in {}: {}", path.filename().string(), folder_of(path), error));
  return std::unexpected(
      std::string(system::ui_is_korean() ? "workflow를 저장하지 못했습니다." : "The workflow could not be saved."));
}

std::optional<std::string> read_store_bytes(const std::filesystem::path& path) {
  auto bytes = system::posix::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

void log_unreadable(const std::filesystem::path& path, std::size_t size, std::string_view error) {
  system::log_line("workflow", fmt::format("could not read {} in {} ({} bytes): {}", path.filename().string(),
                                           folder_of(path), size, error));
}

}  // namespace bm::workflow
