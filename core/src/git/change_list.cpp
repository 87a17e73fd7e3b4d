/*
 * Lists a repository's uncommitted changes with a state letter and line counts for each file.
 * Git's status gives the paths and a diff against HEAD gives the counts; the two are joined by
 * path. New files the diff does not cover are counted from disk, through a cache keyed by path and
 * checked by size and modification time. The parsers expect NUL-separated output without renames,
 * so the git options and the parsing must change together.
 */
#include "git/change_list.h"

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "git/output.h"
#include "git/runner.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::git {
namespace {

// Files above this size are not read and get no count, which bounds the work for each file.
constexpr std::uint64_t kMaxCountedBytes = 1'048'576;
constexpr std::size_t kBinaryProbeBytes = 8'192;
constexpr std::size_t kCountedFiles = 400;

struct Counts {
  std::optional<std::uint64_t> added;
  std::optional<std::uint64_t> removed;
};

// A numstat count: decimal digits with an optional "+"; "-" (binary), empty text, any
// other character or an overflow give none.
std::optional<std::uint64_t> parse_count(std::string_view field) {
  // from_chars takes no leading plus, so it is removed first. A lone "+" leaves empty text and
  // gives none.
  if (field.starts_with('+')) field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The end test refuses trailing characters: "12x" parses as 12 but stops before the "x".
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

// Maps each path to its counts. The record "3, tab, 1, tab, src/a.c" gives 3 added and 1 removed
// for "src/a.c"; a record with fewer than two tabs is skipped.
std::map<std::string, Counts> parse_numstat(std::string_view output) {
  std::map<std::string, Counts> counts;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\0', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view record = output.substr(start, end - start);
    start = end + 1;
    size_t first = record.find('\t');
    if (first == std::string_view::npos) continue;
    // Only the first two tabs separate fields, so a tab inside the path stays part of it.
    size_t second = record.find('\t', first + 1);
    if (second == std::string_view::npos) continue;
    counts[std::string(record.substr(second + 1))] = {parse_count(record.substr(0, first)),
                                                      parse_count(record.substr(first + 1, second - first - 1))};
  }
  return counts;
}

std::optional<std::uint64_t> count_lines_of_bytes(std::string_view bytes) {
  // A NUL within the first 8,192 bytes marks the content as binary; one further on does not.
  if (bytes.substr(0, kBinaryProbeBytes).find('\0') != std::string_view::npos) return std::nullopt;
  if (!system::is_valid_utf8(bytes)) return std::nullopt;
  std::uint64_t lines = static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  // A last line without a line feed still counts, while empty content has 0 lines.
  if (!bytes.empty() && bytes.back() != '\n') ++lines;
  return lines;
}

}  // namespace

std::optional<ModTime> modification_time(const struct stat& info) {
  // Nanoseconds outside one second make no valid time, so none is given instead of a wrapped
  // value.
  if (info.st_mtim.tv_nsec < 0 || info.st_mtim.tv_nsec >= 1'000'000'000) return std::nullopt;
  return ModTime{static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
}

std::optional<std::string> repo_root(const std::filesystem::path& dir) {
  GitOutput output = run_git({"rev-parse", "--show-toplevel"}, dir);
  if (!output.ok) return std::nullopt;
  std::string line = first_line(output);
  if (line.empty()) return std::nullopt;
  return line;
}

// Splits status output into a two-character code and a path. " M a.c" gives " M" and "a.c", the
// third character being a space. Anything under four characters cannot hold a path and is skipped.
std::vector<std::pair<std::string, std::string>> porcelain_records(std::string_view status_output) {
  std::vector<std::pair<std::string, std::string>> records;
  size_t start = 0;
  while (start < status_output.size()) {
    size_t end = status_output.find('\0', start);
    if (end == std::string_view::npos) end = status_output.size();
    std::string_view piece = status_output.substr(start, end - start);
    start = end + 1;
    if (piece.size() < 4) continue;
    records.emplace_back(std::string(piece.substr(0, 2)), std::string(piece.substr(3)));
  }
  return records;
}

std::optional<std::uint64_t> count_file_lines(const std::filesystem::path& abs_path) {
  auto info = system::posix::stat(abs_path);
  if (!info) return std::nullopt;
  std::uint64_t size = static_cast<std::uint64_t>(info->st_size);
  std::optional<ModTime> modified = modification_time(*info);
  const std::string key = abs_path.string();

  ReviewCacheEntry cached = review_cache_lookup(key);
  // A cached count holds only while size and modification time both match, so either change leads
  // to a new count.
  if (cached.line_count && cached.size == size && cached.modified == modified) return *cached.line_count;

  std::optional<std::uint64_t> result;
  if (size <= kMaxCountedBytes) {
    if (auto bytes = system::posix::read_file(abs_path)) result = count_lines_of_bytes(*bytes);
  }
  // The size and time stored were taken before the read. A file changed during the read should
  // therefore not match at the next lookup and gets counted again.
  review_cache_store(key, [&](ReviewCacheEntry& entry) {
    entry.size = size;
    entry.modified = modified;
    entry.line_count = result;
  });
  return result;
}

std::optional<std::vector<ChangedFile>> list_changes(const std::string& root) {
  // Without optional locks status does not write a refreshed index, so it keeps out of the way of
  // other git commands. Untracked files are listed one by one, not as a folder, and --no-renames
  // keeps one path to a record.
  GitOutput status =
      run_git({"--no-optional-locks", "status", "--porcelain=v1", "-z", "--untracked-files=all", "--no-renames"}, root);
  if (!status.ok) return std::nullopt;
  // In a repository without a commit this fails and simply gives no counts.
  GitOutput numstat = run_git({"--no-optional-locks", "diff", "HEAD", "--numstat", "-z", "--no-renames"}, root);
  std::map<std::string, Counts> counts = parse_numstat(numstat.stdout_text);

  auto records = porcelain_records(status.stdout_text);
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.second < b.second; });

  std::vector<ChangedFile> files;
  files.reserve(records.size());
  for (auto& [code, path] : records) {
    ChangedFile file;
    bool untracked = false;
    bool is_new = false;
    // The order decides mixed codes. "AD", added and then deleted from the work tree, becomes 'D',
    // and an unmerged "UU" falls through to 'M'. The letter 'U' here means untracked, not git's
    // unmerged.
    if (code == "??") {
      file.state = 'U';
      untracked = true;
    } else if (code.find('D') != std::string::npos) {
      file.state = 'D';
    } else if (code[0] == 'A') {
      file.state = 'A';
      is_new = true;
    } else {
      file.state = 'M';
    }
    auto found = counts.find(path);
    bool has_counts = found != counts.end();
    // Reads from disk only for the first 400 entries in path order; later untracked files are
    // listed without counts. An added file normally has diff counts and is read only when the diff
    // gave none, as before the first commit.
    if (files.size() < kCountedFiles && (untracked || (is_new && !has_counts))) {
      if (auto lines = count_file_lines(std::filesystem::path(root) / path)) {
        file.added = *lines;
        file.removed = 0;
      }
    } else if (has_counts) {
      file.added = found->second.added;
      file.removed = found->second.removed;
    }
    // Moved only now, because the lookup and the line count above still needed the path.
    file.path = std::move(path);
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace bm::git
