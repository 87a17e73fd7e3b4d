/*
 * Stores which files a user has marked as viewed, in one JSON file per marks folder. Setting a
 * mark rereads the whole file, changes one entry and replaces the file, so nothing is cached
 * between calls. The read and write functions take no lock themselves: a caller that combines them
 * must hold the shared mutex from before the read until after the write, or a change made in
 * between is lost.
 */
#include "git/viewed_marks.h"

#include <fmt/format.h>
#include <optional>
#include <unistd.h>

#include <system_error>

#include "git/change_list.h"
#include "git/output.h"
#include "system/atomic_file.h"
#include "system/expected.h"
#include "system/json.h"
#include "system/json_reader.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMarksFile = "review-marks.json";

[[nodiscard]] std::expected<ViewedMarks, std::string> parse_marks(std::string_view text) {
  system::JsonReader reader(text);
  ViewedMarks marks;
  BM_TRY(reader.begin_object());
  for (;;) {
    auto repo = reader.next_key();
    if (!repo) return std::unexpected(repo.error());
    if (!*repo) break;
    auto& files = marks[std::string(**repo)];
    files.clear();  // a repeated key keeps its last object
    BM_TRY(reader.begin_object());
    for (;;) {
      auto path = reader.next_key();
      if (!path) return std::unexpected(path.error());
      if (!*path) break;
      std::string name(**path);
      std::string hash;
      hash = BM_TRY(reader.read_string());
      files[std::move(name)] = std::move(hash);
    }
  }
  BM_TRY(reader.expect_end());
  return marks;
}

}  // namespace

std::mutex& viewed_marks_mutex() {
  static std::mutex mutex;
  return mutex;
}

ViewedMarks read_viewed_marks(const fs::path& folder) {
  auto bytes = system::posix::read_file(folder / kMarksFile);
  // A missing file, invalid UTF-8 and a parse error all give an empty map, so callers cannot tell
  // them from "no marks yet".
  if (!bytes || !system::is_valid_utf8(*bytes)) return {};
  auto marks = parse_marks(*bytes);
  return marks ? std::move(*marks) : ViewedMarks{};
}

void write_viewed_marks(const fs::path& folder, ViewedMarks marks, const std::string& current_key) {
  for (auto it = marks.begin(); it != marks.end();) {
    // A failed stat counts as gone. The current repository is exempt and can only be dropped for
    // having no marks.
    bool gone = it->first != current_key && !system::posix::stat(it->first).has_value();
    if (it->second.empty() || gone) {
      it = marks.erase(it);
    } else {
      ++it;
    }
  }
  Json object = Json::object();
  for (const auto& [repo, files] : marks) {
    Json inner = Json::object();
    for (const auto& [path, hash] : files) inner[path] = hash;
    object[repo] = std::move(inner);
  }
  fs::path target = folder / kMarksFile;
  std::error_code error;
  fs::create_directories(folder, error);
  std::string failure;
  // When the folder cannot be made the write is not tried, and the first failure is the one
  // logged.
  if (error) {
    failure = error.message();
  } else if (auto written = system::write_file_atomic(target, system::json_text(object)); !written) {
    failure = written.error().text();
  }
  if (!failure.empty()) {
    system::log_line("changes", fmt::format("could not keep the viewed marks in {}: {}", target.string(), failure));
  }
}

[[nodiscard]] std::expected<void, std::string> set_viewed_mark(const fs::path& marks_folder, const fs::path& dir,
                                                 const std::string& path, const std::optional<std::string>& hash) {
  // Resolved before the lock is taken, so other holders do not wait for the repository lookup.
  auto root = repo_root(dir);
  if (!root) return std::unexpected("not a repository");
  std::string key = plain_path_string(*root);
  bool set = hash && !hash->empty();

  std::lock_guard lock(viewed_marks_mutex());
  ViewedMarks marks = read_viewed_marks(marks_folder);
  // Creates an empty entry even when a mark is being cleared; write_viewed_marks drops it again if
  // it stays empty.
  auto& files = marks[key];
  if (set) {
    files[path] = *hash;
  } else {
    files.erase(path);
  }
  write_viewed_marks(marks_folder, std::move(marks), key);
  system::log_line("changes", fmt::format("{} in {} marked as {}viewed", path, key, set ? "" : "not "));
  return {};
}

}  // namespace bm::git
