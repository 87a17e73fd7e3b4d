/*
 * Schedules a reminder that brings a stored mail back at a chosen time. The command checks its
 * arguments, rounds the time down to seconds and tests its range, then calls remind_about_mail,
 * which refuses past times, appends a waiting task and returns its id. The task stores UTC stamps;
 * the local offset serves only the wording of the error and the log line. remind_about_mail does
 * not test the range itself, so a caller has to do so first.
 */
#include "commands/mail_reminders.h"

#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "mail/mail_actions.h"
#include "mail/store.h"
#include "shell/args.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "task_frame.h"
#include "workflow/scheduled_tasks.h"

namespace bm::app::commands {
namespace fs = std::filesystem;
namespace {

// Lets a choice of the current minute through: at 10:00:45 a due time of 10:00:00 is 45 seconds
// old and still accepted.
constexpr std::int64_t kGraceSeconds = 60;
// Days from 1970 of the first and past the last day of the years -262143 to 262142.
constexpr std::int64_t kFirstDay = -96465658;
constexpr std::int64_t kPastLastDay = 95026601;

std::string utc_stamp(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (!::gmtime_r(&t, &parts)) return {};
  char text[40];
  // strftime returns the length written, or 0 if it does not fit, so a failure gives an empty
  // string.
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts));
}

// Shifting the instant before gmtime_r yields the wall clock of that offset whatever the process's
// own zone: 0 with 32400 reads "1970-01-01 09:00".
std::string minute_in_offset(std::int64_t seconds, long offset) {
  std::time_t t = static_cast<std::time_t>(seconds + offset);
  std::tm parts{};
  if (!::gmtime_r(&t, &parts)) return {};
  char text[40];
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts));
}

std::string task_id(std::int64_t now_ns) {
  std::uint64_t h = static_cast<std::uint64_t>(now_ns) * 0x9E3779B97F4A7C15ULL;
  h ^= static_cast<std::uint64_t>(static_cast<std::uint32_t>(::getpid())) << 17;
  // Keeps the top 24 bits, which fill exactly six hex digits with leading zeros.
  return fmt::format("{:06x}", static_cast<unsigned>((h >> 40) & 0xFFFFFF));
}

// Seconds east of UTC at the given instant rather than now, so a reminder across a clock change
// shows the right hour. A failed conversion falls back to 0, which is UTC.
long local_offset(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (!::localtime_r(&t, &parts)) return 0;
  return parts.tm_gmtoff;
}

shell::CommandResult mail_remind(const Json& args) {
  auto id = shell::required_arg<std::int64_t>(args, "id", "mail_remind");
  if (!id) return std::unexpected(id.error());
  auto at_ms = shell::required_arg<std::int64_t>(args, "atMs", "mail_remind");
  if (!at_ms) return std::unexpected(at_ms.error());
  // Rounds down for times before 1970 too: -1500 ms divides to -1 with a remainder, so it becomes
  // -2.
  std::int64_t seconds = *at_ms / 1000 - (*at_ms % 1000 < 0 ? 1 : 0);
  if (!reminder_day_in_range(seconds)) return std::unexpected(std::string("That is no time."));
  return run_body("mail_remind", {.reports = false}, [id = *id, seconds]() -> shell::CommandResult {
    auto task = remind_about_mail(system::data_dir(), id, seconds, local_offset(seconds), "", "");
    if (!task) return std::unexpected(task.error());
    return Json(*task);
  });
}

const shell::CommandRow kRows[] = {
    {"mail_remind", "id,atMs", mail_remind},
};

}  // namespace

std::expected<std::string, std::string> remind_about_mail(const fs::path& data, std::int64_t id,
                                                          std::int64_t due_seconds, long offset,
                                                          std::string_view project, std::string_view author) {
  // The mail must exist before anything is written; its subject and sender go into the reminder's
  // text.
  auto m = mail::read_mail_message(data, id, false);
  if (!m) return std::unexpected(fmt::format("There is no mail {}.", id));
  const auto now = std::chrono::system_clock::now();
  const std::int64_t now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (due_seconds < now_seconds - kGraceSeconds)
    return std::unexpected(
        fmt::format("That time has passed ({}). Give a time to come.", minute_in_offset(due_seconds, offset)));
  const bool korean = system::ui_is_korean();
  std::string subject(system::trim(m->subject));
  if (subject.empty()) subject = korean ? "(제목 없음)" : "(No subject)";
  const std::string sender = mail::mail_sender_line(*m);
  const std::string text =
      fmt::format("{}: {} ({})\nmail:{}", korean ? "메일 다시 보기" : "Back to this mail", subject, sender, id);
  // Nanoseconds since 1970 fit in 64 bits until the year 2262.
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const std::string task = task_id(now_ns);
  Json entry = {{"id", task},
                {"at", utc_stamp(due_seconds)},
                {"kind", "remind"},
                {"text", text},
                {"project", std::string(project)},
                {"author", std::string(author)},
                {"made", utc_stamp(now_seconds)},
                {"state", "waiting"}};
  // The log line and the id follow only once the task is stored.
  if (auto added = workflow::append_scheduled_task(data, entry); !added) return std::unexpected(added.error());
  system::log_line("mail", fmt::format("mail {} comes back at {}: reminder task {}", id,
                                       minute_in_offset(due_seconds, offset), task));
  return task;
}

bool reminder_day_in_range(std::int64_t seconds) {
  // Division cuts toward zero, so a negative remainder takes one more day off: second -1 belongs
  // to day -1, not day 0, while -86400 is exactly day -1.
  std::int64_t day = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
  return day >= kFirstDay && day < kPastLastDay;
}

std::span<const shell::CommandRow> mail_reminder_commands() { return kRows; }

}  // namespace bm::app::commands
