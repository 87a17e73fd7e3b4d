#include "hub/mission_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "hub/cached_reads.h"
#include "system/unique_fd.h"

namespace bm::hub {
namespace {

constexpr std::uint64_t kSummaryEntryOverhead = 56;

}  // namespace

void run_parallel(std::size_t count, const std::function<void(std::size_t)>& body) {
  std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  threads = std::min(threads, (count + 63) / 64);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      while (true) {
        std::size_t start = next.fetch_add(64);
        if (start >= count) return;
        for (std::size_t i = start; i < std::min(count, start + 64); ++i) body(i);
      }
    });
  }
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
  system::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  std::string bytes;
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

std::vector<std::filesystem::path> list_json_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    if (path.extension() != ".json" || path.filename().native().starts_with(".")) continue;
    files.push_back(path);
  }
  return files;
}

void visit_listed_files(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files,
                        const std::function<void(std::size_t, const std::filesystem::path&, const FileStamp&)>& visit) {
  system::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  run_parallel(files.size(), [&](std::size_t i) {
    if (auto stamp = hub_file_stamp_at(dir.get(), files[i].filename().c_str())) visit(i, files[i], *stamp);
  });
}

std::shared_ptr<const MissionSummary> summarize_mission_file(const std::filesystem::path& hub_folder,
                                                             const std::filesystem::path& path,
                                                             std::optional<FileStamp> stamp,
                                                             std::atomic<std::uint64_t>& reads) {
  auto strict = [](std::string_view text) -> std::expected<MissionSummary, std::string> {
    auto wire = mission::decode_mission_wire(text);
    if (!wire) return std::unexpected(wire.error());
    return pack_mission_summary(std::move(*wire));
  };
  auto from_document = [](const Json& document) -> std::expected<MissionSummary, std::string> {
    auto wire = mission::mission_wire_from_document(document);
    if (!wire) return std::unexpected(wire.error());
    return pack_mission_summary(std::move(*wire));
  };
  auto weight = [](const MissionSummary& s) { return summary_memory_size(s) + kSummaryEntryOverhead; };
  return read_summary_cached<MissionSummary>(hub_folder, path, stamp, reads, strict, from_document, weight);
}

std::optional<mission::Mission> read_mission_cached(const std::filesystem::path& hub_folder,
                                                    const std::filesystem::path& path) {
  auto keep = [](const mission::Mission& m) { return m.status != "merged"; };
  auto shared = read_record_cached<mission::Mission>(hub_folder, path, std::nullopt, mission::decode_mission,
                                                     mission::mission_from_document, keep);
  if (!shared) return std::nullopt;
  return take_or_copy(std::move(shared));
}

std::optional<mission::Mission> read_mission_file(const std::filesystem::path& hub_folder, std::int64_t id) {
  return read_mission_cached(hub_folder, hub_folder / "missions" / (std::to_string(id) + ".json"));
}

}  // namespace bm::hub
