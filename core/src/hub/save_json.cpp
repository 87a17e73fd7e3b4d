/*
 * Saves hub files by atomic replacement. save_json_file turns the value into text and hands it to
 * save_file_bytes, which writes, takes the stamp and drops the cached entry; failures of either
 * step go through one helper that logs and words the message.
 */
#include "hub/save_json.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "hub/hub_reads.h"
#include "hub/record_caches.h"
#include "system/atomic_file.h"
#include "system/json_writer.h"
#include "system/log.h"

namespace bm::hub {
namespace {

std::atomic<std::uint64_t> g_save_counter{0};

// The detailed error goes only to the log; the caller gets the short sentence with the label.
std::string failure(const std::filesystem::path& folder, const std::filesystem::path& target,
                    const std::string& error) {
  std::string label = short_path_label(target);
  system::log_line("hub", fmt::format("could not save {} in {}: {}", label, folder_label(folder), error));
  return fmt::format("Could not save {}.", label);
}

}  // namespace

std::uint64_t next_save_counter() { return g_save_counter.fetch_add(1); }

// The temporary stays in the target's own folder because a rename cannot cross file systems. The
// pid separates processes and the counter separates saves within one: a/b.json with pid 12 and
// counter 3 gives a/.b.json.12.3.tmp.
std::filesystem::path save_temp_path(const std::filesystem::path& target, std::uint64_t counter) {
  std::filesystem::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  std::string name = target.filename().string();
  return parent / fmt::format(".{}.{}.{}.tmp", name, ::getpid(), counter);
}

[[nodiscard]] std::expected<SavedFile, std::string> save_file_bytes(const std::filesystem::path& folder, std::string_view bytes,
                                                      const std::filesystem::path& target) {
  // No flush: hub records are rewritten on every change, and a crash costs the last one.
  std::filesystem::path placed = target.has_parent_path() ? target : std::filesystem::path(".") / target;
  // Zeroed so that, if it is never filled in, the regular-file test below fails and no stamp is
  // given.
  struct stat st {};
  auto written = system::write_file_atomic(placed, bytes,
                                           {.mode = 0666,
                                            .private_folder = false,
                                            .durable = false,
                                            .temp = save_temp_path(target, next_save_counter()),
                                            .written = &st});
  if (!written) return std::unexpected(failure(folder, target, written.error().text()));
  SavedFile saved;
  if (S_ISREG(st.st_mode) && st.st_size > 0) saved.stamp = stamp_from_stat(st);
  // Dropped only after the new file is in place; dropping it earlier would let a concurrent reader
  // cache the old contents again.
  invalidate_hub_cache(target);
  saved.bytes.assign(bytes);
  return saved;
}

[[nodiscard]] std::expected<void, std::string> save_json_file(const std::filesystem::path& folder, const Json& value,
                                                const std::filesystem::path& target) {
  auto text = system::json_text_checked(value);
  if (!text) return std::unexpected(failure(folder, target, text.error()));
  auto saved = save_file_bytes(folder, *text, target);
  if (!saved) return std::unexpected(saved.error());
  return {};
}

}  // namespace bm::hub
