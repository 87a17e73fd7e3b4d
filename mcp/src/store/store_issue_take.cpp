/*
 * Gives an agent one issue from a hub's board, either a given number or the first readable one in
 * its queue. The choice, the change to the record and the write all happen while one TakeLock is
 * held, so a second take that waits on the lock reads the status the first one left. A given issue
 * has to pass refusal first; a queued one is accepted as take_queue offers it. Saving goes through
 * update_issue_record, which also keeps the work times and logs the move.
 */
#include "store/store_issue_take.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "store/store_issue_update.h"
#include "store/store_issues.h"
#include "store/store_selections.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

void log_issue(const std::string& line) { system::log_line("issue", line); }

// Holds the advisory lock for one take; the file itself stays, empty, for the next one.
class TakeLock {
 public:
  // Takes over the descriptor, which the destructor closes. The call blocks until the lock is
  // free, and a signal that interrupts the wait only starts it again.
  explicit TakeLock(int fd) : m_fd(fd) {
    // A lock that cannot be had does not stop the take; it then runs unguarded.
    while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~TakeLock() {
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
  }
  // A copy would unlock and close the same descriptor twice, and the first of the two would end
  // the guard early.
  TakeLock(const TakeLock&) = delete;
  TakeLock& operator=(const TakeLock&) = delete;

 private:
  int m_fd;
};

// Why the agent may not take this issue, or nothing when it may.
std::optional<std::string> refusal(const Json& issue, std::int64_t id, std::string_view agent) {
  const std::string* status = json_string_field(issue, "status");
  if (status && *status == "todo") {
    if (const Json* m = issue.contains("mission") ? &issue["mission"] : nullptr; m && m->is_number())
      return fmt::format("Issue #{} stands for mission {}, which its own agent works on.", id,
                         json_as_int(*m).value_or(0));
    if (const std::string* s = json_string_field(issue, "starting"))
      return fmt::format("Issue #{} is being handed to {}.", id, *s);
    const std::string* assignee = json_string_field(issue, "assignee");
    if (assignee && !assignee->empty() && *assignee != agent)
      return fmt::format("Issue #{} belongs to {}.", id, *assignee);
    return std::nullopt;
  }
  if (status && *status == "waiting") {
    const std::string* on = json_string_field(issue, "waitingOn");
    return fmt::format("Issue #{} is waiting{}. Move it back to todo once that is done.", id,
                       on ? " on: " + *on : std::string());
  }
  // Covers the remaining statuses, such as "Issue #7 is doing, not to do."; a missing status
  // leaves the word blank.
  return fmt::format("Issue #{} is {}, not to do.", id, status ? *status : std::string());
}

}  // namespace

[[nodiscard]] std::expected<std::optional<Json>, std::string> take_issue(const HubContext& ctx,
                                                                         std::optional<std::int64_t> number,
                                                                         std::string_view agent, TakeMode mode) {
  const fs::path folder = ctx.hub_dir / "issues";
  std::error_code ec;
  // The folder has to exist before the lock file can be opened in it; one that is already there is
  // no error.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  const fs::path lock_path = folder / ".take.lock";
  // Each take opens the file anew, and flock belongs to the open file, so two takes within one
  // process also wait for each other. O_CLOEXEC keeps a program started meanwhile from inheriting
  // the descriptor.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    log_issue(fmt::format("take lock could not be opened in {}: {}", ctx.hub_dir.filename().string(),
                          std::strerror(errno)));
    return std::unexpected(std::string("Could not take an issue: the board is locked."));
  }
  // Held until the function returns, on error paths too. Reading an issue above this line would
  // allow a choice based on a status that another take is about to change.
  TakeLock lock(fd);

  std::optional<Json> chosen;
  if (number) {
    chosen = read_issue_json(ctx, *number);
    if (!chosen) return std::unexpected(fmt::format("There is no issue #{}.", *number));
    const std::int64_t id = json_int_field(*chosen, "id");
    if (auto why = refusal(*chosen, id, agent)) {
      log_issue(fmt::format("#{} not taken by {}: {}", id, agent, *why));
      return std::unexpected(std::move(*why));
    }
  } else {
    for (const auto& entry : take_queue(ctx, agent)) {
      // An entry whose record can no longer be read is skipped and the next one tried, so one
      // missing file does not end the take.
      if ((chosen = read_issue_json(ctx, entry.id))) break;
    }
    if (!chosen) {
      log_issue(fmt::format("take by {}: nothing to do in {}", agent, ctx.hub_dir.filename().string()));
      // An empty optional is a success with nothing to hand out, unlike the error returned for a
      // given number that does not exist.
      return std::optional<Json>();
    }
  }
  if (mode == TakeMode::select_only) return chosen;

  Json issue = std::move(*chosen);
  const double now = now_since_2001();
  if (!json_number_field(issue, "workStarted")) stamp_work_started(std::nullopt, issue, now);
  json_put_str(issue, "status", "doing");
  json_put_str(issue, "assignee", agent);
  push_comment(issue, new_comment_object(agent, system::ui_is_korean() ? "이 이슈를 맡았습니다." : "Took this issue.",
                                         false, now));
  auto written = update_issue_record(ctx, issue, agent);
  if (!written) return std::unexpected(written.error());
  log_issue(fmt::format("#{} taken by {}{}", json_int_field(*written, "id"), agent,
                        number ? "" : " as the next to do"));
  return std::optional<Json>(std::move(*written));
}

}  // namespace bm::mcp
