/*
 * Reads mission files, either as plain bytes or through the shared record caches. Both byte
 * readers open a descriptor and leave the reading to read_open_file, while the cached readers hand
 * decoders and a weighing or keeping rule to the cache templates. A failure on any of these paths
 * comes back as an empty result, without its reason.
 */
#include "hub/mission_files.h"

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "hub/cached_reads.h"
#include "hub/hub_paths.h"
#include "system/posix.h"
#include "system/unique_fd.h"

namespace bm::hub {
namespace {

constexpr std::uint64_t kSummaryEntryOverhead = 56;

}  // namespace

namespace {

// No descriptor gives none, but an empty file gives an empty string, so a caller can tell the two
// apart.
std::optional<std::string> read_open_file(const system::UniqueFd& fd) {
  if (!fd) return std::nullopt;
  struct stat st {};
  std::string bytes;
  // The size is only a hint that spares reallocations: the loop reads to the real end, so a file
  // that has grown or reports size 0 still comes in whole.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal broke in before any byte was read, so the same read is tried again.
      if (errno == EINTR) continue;
      // What was read so far is dropped, so that half a file never passes for a whole one.
      return std::nullopt;
    }
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
  return read_open_file(system::posix::open(path, O_RDONLY).value_or(system::UniqueFd()));
}

std::optional<std::string> read_file_bytes_at(int folder_fd, const char* name) {
  // The name is resolved against the open folder; only the new descriptor is owned here, and
  // folder_fd stays the caller's.
  return read_open_file(system::UniqueFd(::openat(folder_fd, name, O_RDONLY | O_CLOEXEC)));
}

std::shared_ptr<const MissionSummary> summarize_mission_file(const std::filesystem::path& hub_folder,
                                                             const std::filesystem::path& path,
                                                             std::optional<FileStamp> stamp,
                                                             std::atomic<std::uint64_t>& reads) {
  auto strict = [](std::string_view text) -> std::expected<MissionSummary, std::string> {
    auto wire = hub::decode_mission_wire(text);
    if (!wire) return std::unexpected(wire.error());
    return pack_mission_summary(std::move(*wire));
  };
  auto from_document = [](const Json& document) -> std::expected<MissionSummary, std::string> {
    auto wire = hub::mission_wire_from_document(document);
    if (!wire) return std::unexpected(wire.error());
    return pack_mission_summary(std::move(*wire));
  };
  auto weight = [](const MissionSummary& s) { return summary_memory_size(s) + kSummaryEntryOverhead; };
  return read_summary_cached<MissionSummary>(hub_folder, path, stamp, reads, strict, from_document, weight);
}

std::optional<hub::Mission> read_mission_cached(const std::filesystem::path& hub_folder,
                                                    const std::filesystem::path& path) {
  // The rule only decides what the cache keeps; a merged mission is still returned to the caller.
  auto keep = [](const hub::Mission& m) { return m.status != "merged"; };
  auto shared = read_record_cached<hub::Mission>(hub_folder, path, std::nullopt, hub::decode_mission,
                                                     hub::mission_from_document, keep);
  if (!shared) return std::nullopt;
  return take_or_copy(std::move(shared));
}

std::optional<hub::Mission> read_mission_file(const std::filesystem::path& hub_folder, std::int64_t id) {
  return read_mission_cached(hub_folder, mission_file(hub_folder, id));
}

}  // namespace bm::hub
