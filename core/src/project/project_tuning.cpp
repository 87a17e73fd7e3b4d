/*
 * Reads and writes a project's merge settings, kept as small text files in its hub folder, and
 * finds the branches involved. The readers trim the file's text and fall back to a default when it
 * is missing or unknown, so they never report an error. The writers check the value first, then
 * pass it to store_hub_setting and log the change after it succeeded. Since a default is stored by
 * removing the file, the fallback in a reader and the default test in its writer must stay the
 * same value.
 */
#include "project/project_tuning.h"

#include <filesystem>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <optional>
#include <string>

#include "git/merge_target.h"
#include "git/output.h"
#include "git/protected.h"
#include "git/runner.h"
#include "hub/hub_folders.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

// Shared by reader and writer, so a value the writer accepts is one the reader recognises.
constexpr std::array<std::string_view, 4> kWaits = {"off", "5m", "10m", "30m"};
constexpr std::array<std::string_view, 3> kFinishes = {"merge", "pr", "push"};

// An unreadable file and a blank one both give an empty string, which the readers turn into their
// default.
std::string stored(const fs::path& hub_folder, std::string_view file) {
  auto text = system::posix::read_file(hub_folder / file);
  return text ? std::string(system::trim(*text)) : std::string();
}

template <std::size_t N>
std::string one_of(const std::string& value, const std::array<std::string_view, N>& words, std::string_view fallback) {
  for (auto word : words)
    if (value == word) return value;
  return std::string(fallback);
}

template <std::size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& words) {
  for (auto word : words)
    if (value == word) return true;
  return false;
}

std::string hub_name(const fs::path& hub_folder) { return hub_folder.filename().string(); }

}  // namespace

std::uint32_t read_stack_depth(const fs::path& hub_folder) {
  const std::string held = stored(hub_folder, "stack-depth");
  std::string_view text = held;
  // from_chars accepts no plus sign, so one is removed first: "+4" reads as 4, while "++4" still
  // fails and gives 8.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // The whole text must be digits: "4x" stops before its end and gives 8, as does a number too
  // large for 64 bits.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return 8;
  // A stored 8 needs no test of its own because it equals the fallback; 3 also ends up as 8.
  return value == 1 || value == 2 || value == 4 ? static_cast<std::uint32_t>(value) : 8;
}

std::string read_pass_wait(const fs::path& hub_folder) { return one_of(stored(hub_folder, "pass-wait"), kWaits, "10m"); }

std::string read_finish_mode(const fs::path& hub_folder) {
  return one_of(stored(hub_folder, "finish"), kFinishes, "merge");
}

std::optional<std::string> read_target_branch(const fs::path& hub_folder) { return git::merge_target(hub_folder); }

std::expected<void, std::string> store_hub_setting(const fs::path& hub_folder, std::string_view file,
                                                   std::string_view value, bool is_default) {
  fs::path path = hub_folder / file;
  if (is_default) {
    std::error_code ec;
    // Removing a file that does not exist is no error, so storing the default twice succeeds.
    fs::remove(path, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
  }
  system::AtomicWrite how;
  how.mode = 0666;
  how.private_folder = false;
  // The line feed added here is trimmed off again by the readers.
  auto written = system::write_file_atomic(path, fmt::format("{}\n", value), how);
  if (!written) return std::unexpected(written.error().text());
  return {};
}

std::expected<std::uint32_t, std::string> write_stack_depth(const fs::path& hub_folder, std::uint64_t depth) {
  // Checked at 64 bits, before the narrowing below; otherwise 4294967298 would turn into 2 and
  // pass.
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8)
    return std::unexpected(fmt::format("Unknown stack depth {}.", depth));
  auto saved = store_hub_setting(hub_folder, "stack-depth", std::to_string(depth), depth == 8);
  if (!saved) return std::unexpected(saved.error());
  system::log_line("hub", fmt::format("stack depth of {} is now {}", hub_name(hub_folder), depth));
  return static_cast<std::uint32_t>(depth);
}

std::expected<std::string, std::string> write_pass_wait(const fs::path& hub_folder, std::string_view raw) {
  std::string wait(system::trim(raw));
  if (!is_one_of(wait, kWaits)) return std::unexpected(fmt::format("Unknown merge line wait '{}'.", wait));
  // "10m" must match the fallback in read_pass_wait, because choosing it leaves no file behind.
  auto saved = store_hub_setting(hub_folder, "pass-wait", wait, wait == "10m");
  if (!saved) return std::unexpected(saved.error());
  system::log_line("hub", fmt::format("merge line wait of {} is now '{}'", hub_name(hub_folder), wait));
  return wait;
}

std::expected<std::string, std::string> write_finish_mode(const fs::path& hub_folder, std::string_view raw) {
  std::string finish(system::trim(raw));
  if (!is_one_of(finish, kFinishes)) return std::unexpected(fmt::format("Unknown finish mode '{}'.", finish));
  // "merge" is the fallback of read_finish_mode, so it too is stored as no file.
  auto saved = store_hub_setting(hub_folder, "finish", finish, finish == "merge");
  if (!saved) return std::unexpected(saved.error());
  system::log_line("hub", fmt::format("finish mode of {} is now '{}'", hub_name(hub_folder), finish));
  return finish;
}

std::string hub_work_branch(const fs::path& hub_folder) {
  auto folder = hub::read_folder_json(hub_folder);
  std::error_code ec;
  // A hub without a recorded path, or whose folder is gone, has no repository to ask, so the
  // default name is used.
  if (!folder || folder->path.empty() || !fs::is_directory(folder->path, ec)) return git::default_work_branch();
  return git::project_work_branch(folder->path);
}

std::string checked_out_branch(const fs::path& folder) {
  // On a detached HEAD symbolic-ref fails, quietly because of --quiet, and the result is empty. A
  // branch without commits still gives its name.
  auto head = git::run_git({"symbolic-ref", "--quiet", "--short", "HEAD"}, folder);
  return head.ok ? git::first_line(head) : std::string();
}

}  // namespace bm::project
