#include "hub/save_json.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "hub/hub_reads.h"
#include "hub/record_caches.h"
#include "system/log.h"
#include "system/unique_fd.h"

namespace bm::hub {
namespace {

std::atomic<std::uint64_t> g_save_counter{0};

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string failure(const std::filesystem::path& folder, const std::filesystem::path& target,
                    const std::string& error) {
  std::string label = short_path_label(target);
  system::log_line("hub", fmt::format("could not save {} in {}: {}", label, folder_label(folder), error));
  return fmt::format("Could not save {}.", label);
}

}  // namespace

std::uint64_t next_save_counter() { return g_save_counter.fetch_add(1); }

std::filesystem::path save_temp_path(const std::filesystem::path& target, std::uint64_t counter) {
  std::filesystem::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  std::string name = target.filename().string();
  return parent / fmt::format(".{}.{}.{}.tmp", name, ::getpid(), counter);
}

std::expected<SavedFile, std::string> save_file_bytes(const std::filesystem::path& folder, std::string_view bytes,
                                                      const std::filesystem::path& target) {
  std::filesystem::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(failure(folder, target, ec.message()));

  std::filesystem::path temp = save_temp_path(target, next_save_counter());
  SavedFile saved;
  {
    system::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(failure(folder, target, errno_text(errno)));
    if (auto w = write_all(fd.get(), bytes); !w) return std::unexpected(failure(folder, target, w.error()));
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) saved.stamp = stamp_from_stat(st);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(failure(folder, target, errno_text(error)));
  }
  invalidate_hub_cache(target);
  saved.bytes.assign(bytes);
  return saved;
}

std::expected<void, std::string> save_json_file(const std::filesystem::path& folder, const Json& value,
                                                const std::filesystem::path& target) {
  std::string text;
  try {
    text = value.dump();
  } catch (const Json::exception& e) {
    return std::unexpected(failure(folder, target, e.what()));
  }
  auto saved = save_file_bytes(folder, text, target);
  if (!saved) return std::unexpected(saved.error());
  return {};
}

}  // namespace bm::hub
