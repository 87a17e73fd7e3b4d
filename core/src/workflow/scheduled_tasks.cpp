#include "workflow/scheduled_tasks.h"

#include <fcntl.h>
#include <fmt/format.h>

#include "system/posix.h"

namespace bm::workflow {
namespace fs = std::filesystem;

fs::path scheduled_tasks_path(const fs::path& data) { return data / "scheduled.json"; }

std::expected<void, std::string> append_scheduled_task(const fs::path& data, const Json& task) {
  std::error_code ec;
  fs::create_directories(data, ec);
  auto lock = system::posix::open(data / ".scheduled.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (!lock) return std::unexpected(lock.error().text());
  if (auto held = system::posix::lock_exclusive(lock->get()); !held) return std::unexpected(held.error().text());
  const fs::path path = scheduled_tasks_path(data);
  Json tasks = Json::array();
  if (auto text = system::posix::read_file(path)) {
    auto parsed = parse_json(*text);
    // The tasks stored are never dropped for one more: a damaged store stays for its owner to mend.
    if (!parsed || !parsed->is_array())
      return std::unexpected(fmt::format("The scheduled tasks in {} cannot be read, so none is added.", path.string()));
    tasks = std::move(*parsed);
  } else if (text.error().os_error != ENOENT) {
    return std::unexpected(text.error().text());
  }
  tasks.push_back(task);
  const fs::path temp = data / "scheduled.json.tmp";
  {
    auto fd = system::posix::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (!fd) return std::unexpected(fd.error().text());
    if (auto written = system::posix::write_all(fd->get(), tasks.dump()); !written)
      return std::unexpected(written.error().text());
  }
  if (auto moved = system::posix::rename(temp, path); !moved) return std::unexpected(moved.error().text());
  return {};
}

}  // namespace bm::workflow
