/*
 * Finds words in a worktree, first in the paths of a given list and then in the lines of files.
 * Name hits are ranked and capped, and the room they leave goes to git grep, whose output is
 * parsed as it arrives so that git can be ended early. If git cannot start or fails, the listed
 * files are read and scanned instead. Matching ignores case and takes the words literally on both
 * ways.
 */
#include "project/worktree_search.h"

#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fmt/format.h>

#include "git/command.h"
#include "project/worktree_file_io.h"
#include "project/worktree_paths.h"
#include "reliability/process_owner.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::project {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLineReadLimit = 65'536;

std::string hit_text(std::string_view line) {
  return std::string(system::utf8_first_chars(system::trim(system::utf8_lossy(line)), 200));
}

std::string last_component(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// One output line of git grep: path NUL number NUL text.
std::optional<FileHit> parse_grep_line(std::string_view line) {
  size_t first = line.find('\0');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = line.find('\0', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // A line without two NULs or with an unreadable number is dropped and the search goes on.
  auto number = system::parse_plus_unsigned<std::uint64_t>(line.substr(first + 1, second - first - 1));
  if (!number) return std::nullopt;
  return FileHit{system::utf8_lossy(line.substr(0, first)), *number, hit_text(line.substr(second + 1))};
}

// Line hits from git grep, stopping (and ending git) once `room` are found; none when git
// could not start or failed, so that the caller scans instead.
std::optional<std::vector<FileHit>> grep_lines(const fs::path& work, const std::string& words, std::size_t room) {
  // The -e keeps words that begin with a dash from being read as an option, -F takes them
  // literally, and -z puts the NULs between the fields that parse_grep_line looks for.
  auto command = git::git_command({"grep", "-z", "-n", "-I", "-i", "-F", "--untracked", "--no-color", "-e", words,
                                   "--", "."},
                                  work);
  command.stderr_mode = reliability::ChildCommand::Output::null;
  auto child = reliability::start_child(command);
  if (!child) return std::nullopt;
  std::vector<FileHit> hits;
  std::string line;
  bool skipping = false;  // the rest of a line longer than the read limit
  bool enough = room == 0;
  auto deadline = std::chrono::steady_clock::now() + git::git_time_limit();
  char buffer[16384];
  while (!enough) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // Running out of time counts as having enough: the hits found so far are returned, and no
      // slow scan is started on top.
      enough = true;
      break;
    }
    pollfd wait{child->out.get(), POLLIN, 0};
    // Waits a second at most, then the loop checks the deadline again.
    int ready = ::poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    ssize_t n = ::read(child->out.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (std::string_view rest(buffer, static_cast<size_t>(n)); !rest.empty() && !enough;) {
      size_t end = rest.find('\n');
      std::string_view piece = rest.substr(0, end);
      // Keeps the first 65,536 bytes of a line: with 60,000 held, a piece of 10,000 adds 5,536.
      // The rest is dropped up to the newline, and the hit is still made from the kept part.
      if (!skipping) line.append(piece.substr(0, kLineReadLimit - std::min(line.size(), kLineReadLimit)));
      if (line.size() >= kLineReadLimit && end == std::string_view::npos) skipping = true;
      if (end == std::string_view::npos) break;
      if (auto hit = parse_grep_line(line)) hits.push_back(std::move(*hit));
      line.clear();
      skipping = false;
      rest.remove_prefix(end + 1);
      enough = hits.size() >= room;
    }
  }
  // This must come before waitpid. Nobody reads the pipe any more, so git could block on a full
  // one and the wait would not end.
  if (enough) reliability::end_process_group(child->pid);
  int status = 0;
  while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Comes before the status check because a process ended on purpose does not exit normally, and
  // its hits still count.
  if (enough) return hits;
  // Git grep exits with 1 when nothing matches, which is a valid empty answer. Other codes, or
  // death by a signal, send the caller to the scan.
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1)) return std::nullopt;
  return hits;
}

// The words must arrive lower-cased, as only the line is lowered here. Files that are refused, too
// large, not UTF-8 or hold a NUL are passed over without an error.
std::vector<FileHit> scan_lines(const fs::path& work, const std::string& lowered, const std::vector<std::string>& files,
                                std::size_t room) {
  std::vector<FileHit> hits;
  for (const auto& path : files) {
    if (hits.size() >= room) break;
    auto file = classify_worktree_file(work, path);
    if (!file) continue;
    std::error_code ec;
    if (fs::file_size(*file, ec) > kTextLimit || ec) continue;
    auto bytes = read_file_bytes(*file);
    if (!bytes || !system::is_valid_utf8(*bytes) || bytes->find('\0') != std::string::npos) continue;
    std::uint64_t number = 0;
    std::string_view rest = *bytes;
    while (!rest.empty() && hits.size() < room) {
      std::string_view line = system::next_line(rest);
      ++number;
      if (system::to_lower(line).find(lowered) != std::string::npos) hits.push_back({path, number, hit_text(line)});
    }
  }
  return hits;
}

}  // namespace

std::vector<FileHit> search_worktree(const fs::path& work, std::string_view words, const std::vector<std::string>& files) {
  std::string query(system::trim(words));
  if (query.empty()) return {};
  std::string lowered = system::to_lower(query);
  std::vector<const std::string*> named;
  for (const auto& path : files)
    if (system::to_lower(path).find(lowered) != std::string::npos) named.push_back(&path);
  // Being stable, the sort keeps the list's order within both groups: for "foo", "src/foo.cpp"
  // moves ahead of "foo/a.cpp". The cut comes afterwards so that the better hits survive it.
  std::stable_sort(named.begin(), named.end(), [&](const std::string* a, const std::string* b) {
    bool a_name = system::to_lower(last_component(*a)).find(lowered) != std::string::npos;
    bool b_name = system::to_lower(last_component(*b)).find(lowered) != std::string::npos;
    return a_name && !b_name;
  });
  if (named.size() > kNameHitLimit) named.resize(kNameHitLimit);
  std::vector<FileHit> hits;
  for (const auto* path : named) hits.push_back({*path, std::nullopt, ""});
  // Name hits stop at 100, so lines have room for at least 100; with 3 name hits it is 197.
  std::size_t room = kHitLimit - hits.size();
  auto lines = grep_lines(work, query, room);
  if (!lines) lines = scan_lines(work, lowered, files, room);
  std::size_t name_count = hits.size();
  hits.insert(hits.end(), std::make_move_iterator(lines->begin()), std::make_move_iterator(lines->end()));
  // The hits were moved out one by one, which leaves the vector's size intact for the count.
  system::log_line("files", fmt::format("searched {}: {} name(s), {} line(s)", query, name_count, lines->size()));
  return hits;
}

}  // namespace bm::project
