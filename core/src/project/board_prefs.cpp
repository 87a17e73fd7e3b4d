/*
 * Keeps two one-word choices in files of the data folder and checks them against fixed word lists
 * in both directions. A setter refuses an unlisted word before touching the disk, and a getter
 * turns an unlisted or unreadable one into "all". Both pairs share the same read and write
 * helpers, so they differ only in file name and word list.
 */
#include "project/board_prefs.h"

#include <fmt/format.h>

#include <array>
#include <fstream>
#include <optional>
#include <span>
#include <system_error>

#include "system/atomic_file.h"
#include "system/log.h"

namespace bm::project {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> kFilters = {"all", "mine", "suggested"};
constexpr std::array<std::string_view, 8> kAssignees = {"all",  "me",    "TAV",    "Grok",
                                                        "Voru", "Codex", "Claude", "Antigravity"};

// Compares exactly, so case and surrounding spaces matter: "Me" is refused where "me" is listed.
bool allowed(std::span<const std::string_view> words, std::string_view value) {
  for (std::string_view word : words)
    if (word == value) return true;
  return false;
}

// Returns the file's bytes untrimmed. A file that cannot be opened gives no value, while an empty
// one gives an empty string.
std::optional<std::string> stored(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string read_pref(const fs::path& file, std::span<const std::string_view> words) {
  auto text = stored(file);
  // The whole content must equal a listed word, so "mine" followed by a line feed reads as "all".
  if (!text || !allowed(words, *text)) return "all";
  return *text;
}

// Through a sibling and a rename, so a reader sees the old word or the new one.
[[nodiscard]] std::expected<void, std::string> write_pref(const fs::path& data, std::string_view name, std::string_view value) {
  fs::path file = data / name;
  // An unchanged word is neither written nor logged again.
  if (stored(file) == std::string(value)) return {};
  // The temporary file lies in the same folder as its target, which keeps the rename within one
  // directory.
  auto written = system::write_file_atomic(
      file, value,
      {.mode = 0666, .private_folder = false, .durable = false, .temp = data / fmt::format("{}.part", name)});
  if (!written) return std::unexpected(fmt::format("could not save {}: {}", name, written.error().text()));
  system::log_line("board", fmt::format("{} kept for the next time: {}", name, value));
  return {};
}

}  // namespace

std::string board_filter_pref(const fs::path& data) { return read_pref(data / "board-filter", kFilters); }
std::string board_assignee_pref(const fs::path& data) { return read_pref(data / "board-assignee", kAssignees); }

[[nodiscard]] std::expected<void, std::string> set_board_filter_pref(const fs::path& data, std::string_view value) {
  if (!allowed(kFilters, value)) return std::unexpected(std::string("Filter must be one of: all, mine, suggested."));
  return write_pref(data, "board-filter", value);
}

[[nodiscard]] std::expected<void, std::string> set_board_assignee_pref(const fs::path& data, std::string_view value) {
  if (!allowed(kAssignees, value)) return std::unexpected(std::string("Assignee must be all, me or an agent's name."));
  return write_pref(data, "board-assignee", value);
}

}  // namespace bm::project
