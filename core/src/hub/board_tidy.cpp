/*
 * Tells whether the to do column has to be tidied again by comparing a fingerprint of the
 * project's HEAD and its to do tickets with a saved one. Both commands collect the ticket stamps
 * and the commit id afresh. The check hands them to tidy_verdict together with the saved mark,
 * while the mark command writes a new fingerprint. The mark file is the only link between the two,
 * so a tidy counts only once the mark command has run after it.
 */
#include "hub/board_tidy.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <ostream>
#include <sstream>

#include "hub/hub_paths.h"
#include "hub/issue_store.h"
#include "reliability/process.h"
#include "system/json.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;

// The hub folder's last component for log lines; empty for a root or a trailing "..".
std::string hub_name(const fs::path& hub) {
  // A trailing slash makes the path's last part empty, so the parts are walked and blanks and dots
  // skipped: "/a/hub/" and "/a/hub/." both give "hub".
  std::string last;
  for (const auto& part : hub) {
    std::string text = part.string();
    if (text.empty() || text == ".") continue;
    last = text;
  }
  if (last == ".." || last == "/") return {};
  return system::utf8_lossy(last);
}

// The text before the first semicolon: the part of a fingerprint that describes the code.
std::string_view head_segment(std::string_view fingerprint) {
  return fingerprint.substr(0, std::min(fingerprint.find(';'), fingerprint.size()));
}

// Call this directly after the failed system call, since a later call may overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::vector<TidyStamp> to_do_stamps(const fs::path& hub) {
  std::vector<TidyStamp> stamps;
  for (const auto& issue : read_issues(hub))
    if (issue->status() == "todo") stamps.emplace_back(static_cast<std::uint64_t>(issue->id), issue->updated);
  return stamps;
}

std::string head_commit_id(const fs::path& project) {
  reliability::ChildCommand command;
  command.program = "git";
  command.args = {"-C", project.string(), "rev-parse", "HEAD"};
  // An inherited GIT_DIR would name another repository than the project's.
  command.env_remove = {"GIT_DIR"};
  auto ran = reliability::run_to_end(command);
  // A command that cannot run and one that exits with an error both give an empty id. The
  // fingerprint then has nothing after "head ", so two such runs still compare equal.
  if (!ran || !ran->success) return {};
  return std::string(system::trim(system::utf8_lossy(ran->stdout_bytes)));
}

std::string tidy_fingerprint(std::string_view head, std::vector<TidyStamp> stamps) {
  std::stable_sort(stamps.begin(), stamps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text = fmt::format("head {}", system::trim(head));
  for (const auto& [number, updated] : stamps) text += fmt::format(";{}@{:.3f}", number, updated);
  return text;
}

std::optional<std::string> read_tidy_mark(const fs::path& hub) {
  std::ifstream in(hub / kBoardTidyFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = parse_json(text.str());
  // A damaged mark counts as no mark, so the check answers due for a column with tickets instead
  // of failing.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("fingerprint");
  if (it == parsed->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::expected<void, std::error_code> write_tidy_mark(const fs::path& hub, std::string_view fingerprint) {
  std::error_code ec;
  fs::create_directories(hub, ec);
  if (ec) return std::unexpected(ec);
  const std::string body = Json{{"fingerprint", std::string(fingerprint)}}.dump();
  // The temporary file lies in the hub folder itself so that the rename stays within one directory
  // and readers see either the old mark or the new one. The process id keeps two processes from
  // writing to the same temporary file.
  const fs::path temp = hub / fmt::format(".{}.tmp.{}", kBoardTidyFile, ::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_error());
  // A write may take only part of the bytes, so the loop goes on from `done`; an interrupted call
  // is simply repeated.
  for (std::size_t done = 0; done < body.size();) {
    ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error is kept before closing, because close may change errno.
      auto failed = last_error();
      ::close(fd);
      return std::unexpected(failed);
    }
    done += static_cast<std::size_t>(n);
  }
  // Closing can report a write error that came late, so it is checked before the rename replaces
  // the good mark.
  if (::close(fd) != 0) return std::unexpected(last_error());
  fs::rename(temp, hub / kBoardTidyFile, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(ec);
  }
  return {};
}

TidyVerdict tidy_verdict(std::string_view head, const std::vector<TidyStamp>& stamps,
                         const std::optional<std::string>& stored) {
  // Tested before the saved mark, so an empty column is not due even when no tidy was ever marked.
  if (stamps.empty()) return {TidyVerdict::Kind::Empty, 0, {}};
  const std::string current = tidy_fingerprint(head, stamps);
  if (!stored) return {TidyVerdict::Kind::Due, stamps.size(), std::string(kNoTidyYet)};
  if (*stored == current) return {TidyVerdict::Kind::Fresh, stamps.size(), {}};
  // A moved HEAD is named even when the tickets changed too: the code is what a tidy
  // checks the tickets against.
  const bool same_code = head_segment(*stored) == head_segment(current);
  return {TidyVerdict::Kind::Due, stamps.size(), std::string(same_code ? kToDoChanged : kCodeMoved)};
}

bool board_tidy_check(const fs::path& project, const fs::path& hub, std::ostream& out) {
  const std::string name = hub_name(hub);
  const auto stamps = to_do_stamps(hub);
  const auto verdict = tidy_verdict(head_commit_id(project), stamps, read_tidy_mark(hub));
  switch (verdict.kind) {
    case TidyVerdict::Kind::Empty:
      system::log_line("board", fmt::format("tidy check in {}: to do is empty (exit 0)", name));
      out << "fresh: no ticket in to do\n" << std::flush;
      return false;
    case TidyVerdict::Kind::Fresh:
      system::log_line("board", fmt::format("tidy check in {}: {} to do tickets unchanged since the last tidy (exit 0)",
                                            name, verdict.count));
      out << fmt::format("fresh: {} to do tickets, neither they nor the code changed since the last tidy\n",
                         verdict.count)
          << std::flush;
      return false;
    // Leaves the switch for the report below, where the result is true; the log texts pair false
    // with exit 0 and true with exit 1.
    case TidyVerdict::Kind::Due:
      break;
  }
  system::log_line(
      "board", fmt::format("tidy check in {}: {} to do tickets due, {} (exit 1)", name, verdict.count, verdict.reason));
  out << fmt::format("due: {} to do tickets, {}\n", verdict.count, verdict.reason) << std::flush;
  return true;
}

bool board_tidy_mark(const fs::path& project, const fs::path& hub, std::ostream& out, std::ostream& err) {
  const std::string name = hub_name(hub);
  // The stamps are read now, not carried over from the check, so ticket edits made during the tidy
  // go into the mark and do not make the next check due.
  const auto stamps = to_do_stamps(hub);
  const std::string fingerprint = tidy_fingerprint(head_commit_id(project), stamps);
  if (auto written = write_tidy_mark(hub, fingerprint); !written) {
    const std::string why = written.error().message();
    system::log_line("board", fmt::format("tidy mark in {} could not be written: {}", name, why));
    err << fmt::format("could not write {}: {}\n", kBoardTidyFile, why) << std::flush;
    return true;
  }
  system::log_line("board", fmt::format("tidy marked in {}: {} to do tickets", name, stamps.size()));
  out << fmt::format("marked: {} to do tickets\n", stamps.size()) << std::flush;
  return false;
}

}  // namespace bm::hub
