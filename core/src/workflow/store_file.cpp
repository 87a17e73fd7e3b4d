/*
 * Saves, reads, removes and lists the files of the workflow store. A save streams JSON into a
 * temporary file and renames it over the target only after writing and closing both succeeded, so
 * each step guards the next. Failure details go to the "workflow" log through log_names, while the
 * caller of a failed save gets a short sentence in the interface language.
 */
#include "workflow/store_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "hub/hub_folders.h"
#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/temp_path.h"
#include "system/text.h"

namespace bm::workflow {

namespace {

// The path as the log names it: relative to the base folder, and the base by its name.
std::pair<std::string, std::string> log_names(const std::filesystem::path& path, const std::filesystem::path& base) {
  // For /p/key/runs/3.json with base /p/key this gives "runs/3.json" and "key"; without a base,
  // "3.json" and "runs". A path outside the base is named by its file name alone, so no "../"
  // reaches the log.
  std::filesystem::path folder = base.empty() ? path.parent_path() : base;
  std::filesystem::path relative = path.lexically_relative(folder);
  if (relative.empty() || relative.native().starts_with("..")) relative = path.filename();
  return {system::utf8_lossy(relative.generic_string()), system::utf8_lossy(folder.filename().string())};
}

}  // namespace

[[nodiscard]] std::expected<void, std::string> write_store_file(const std::filesystem::path& path,
                                                                const std::function<void(system::JsonWriter&)>& write,
                                                                const std::filesystem::path& base) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);  // a failure shows at the open

  // Doubles as the state of the save: while it is empty, nothing has failed.
  std::string error;
  // The temporary file must be in the target's folder, because rename replaces a file atomically
  // only within one file system.
  const std::filesystem::path temp = system::temp_path_beside(path);
  auto fd = system::posix::open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!fd) {
    error = fd.error().text();
  } else {
    system::JsonWriter out(fd->get(), system::kSlashedStyle);
    write(out);
    auto written = out.finish();
    // release gives up ownership first, so the descriptor is not closed a second time. The result
    // counts because some file systems report a failed write only at close.
    int closed = ::close(fd->release());
    if (!written)
      error = written.error();
    else if (closed != 0)
      error = std::strerror(errno);
    else if (auto renamed = system::posix::rename(temp, path); !renamed)
      error = renamed.error().text();
    // Covers a failed rename too, where the temporary file is complete but still under its own
    // name.
    if (!error.empty()) ::unlink(temp.c_str());
  }
  if (error.empty()) return {};
  auto [relative, folder] = log_names(path, base);
  system::log_line("workflow", fmt::format("could not save {} in {}: {}", relative, folder, error));
  return std::unexpected(
      std::string(system::ui_is_korean() ? "workflow를 저장하지 못했습니다." : "The workflow could not be saved."));
}

// An empty file gives an empty string, not nullopt, so callers can tell it from one that cannot be
// read.
std::optional<std::string> read_store_bytes(const std::filesystem::path& path) {
  auto bytes = system::posix::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

void log_unreadable(const std::filesystem::path& path, std::size_t size, std::string_view error,
                    const std::filesystem::path& base) {
  auto [relative, folder] = log_names(path, base);
  system::log_line("workflow", fmt::format("could not read {} in {} ({} bytes): {}", relative, folder, size, error));
}

std::expected<void, std::string> remove_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  // An entry that disappears during the removal has reached the wanted state, so it counts as
  // success.
  if (!ec || ec == std::errc::no_such_file_or_directory) return {};
  std::string text = fmt::format("could not remove {}: {}", path.string(), ec.message());
  system::log_line("workflow", text);
  return std::unexpected(std::move(text));
}

std::vector<std::int64_t> sorted_dir_names(const std::filesystem::path& folder) {
  std::vector<std::int64_t> numbers;
  for (const auto& [number, path] : hub::numbered_json_files(folder)) numbers.push_back(number);
  // Sorted as numbers, so 2 comes before 10, which an order by file name would reverse.
  std::ranges::sort(numbers);
  return numbers;
}

}  // namespace bm::workflow
