/*
 * Carries out scheduled tasks that have come due, and turns a channel message into such a task. A
 * pass first repairs the store, then takes each due task through claim, run and finish, while the
 * runner decides which tasks this program handles and how. The reminder path stores a message task
 * with the original message as its reply target, which post_scheduled_message can later post.
 */
#include "workflow/scheduled_run.h"

#include <fmt/format.h>
#include <optional>

#include "calendar/google_times.h"
#include "hub/channel_messages.h"
#include "hub/channel_post.h"
#include "hub/hub_folders.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::workflow {
namespace fs = std::filesystem;

// A claim put back to waiting can be judged missed in the same pass: a task claimed at its time
// and found 13 hours later is put back, marked missed, and so not run.
std::vector<std::string> run_due_scheduled(const fs::path& data, std::int64_t now, const ScheduledRunner& runner) {
  (void)put_back_stale_claims(data, now);
  (void)mark_missed_tasks(data, now);
  std::vector<std::string> ran;
  for (const auto& due : due_scheduled_items(read_scheduled_file(data), now)) {
    // Asked before the claim, so a task this program does not handle stays waiting in the file.
    if (!runner.carries(due)) continue;
    // The list may be out of date by now, so the claim checks the task again under the lock. The
    // claimed copy is what runs, including a text changed since the list was read.
    auto claimed = claim_due_entry(data, due.id, now);
    if (!claimed) continue;
    ScheduledOutcome outcome = runner.run(*claimed);
    finish_scheduled_entry(data, claimed->id, outcome.succeeded, outcome.result, outcome.mission);
    ran.push_back(claimed->id);
  }
  if (!ran.empty()) {
    std::string ids;
    for (const auto& id : ran) ids += (ids.empty() ? "" : ", ") + id;
    system::log_line("schedule", fmt::format("{} scheduled task(s) run: {}", ran.size(), ids));
  }
  return ran;
}

bool posts_scheduled_message(const ScheduledItem& item) { return item.kind == "message" && !item.wake; }

ScheduledOutcome post_scheduled_message(const fs::path& data, const ScheduledItem& item) {
  std::error_code ec;
  // With the error code passed in, a folder that cannot be examined counts as gone instead of
  // throwing.
  if (item.project.empty() || !fs::is_directory(item.project, ec))
    return {.succeeded = false, .result = fmt::format("The project folder {} is gone.", item.project), .mission = std::nullopt};
  const fs::path hub = hub::hub_dir_for_project(item.project, data);
  hub::ChannelPost post;
  if (item.reply) post.reply_to = static_cast<std::uint64_t>(*item.reply);
  const std::string author = item.author.empty() ? (system::ui_is_korean() ? "나" : "Me") : item.author;
  const std::string channel = item.channel.value_or("general");
  auto posted = hub::post_channel_line(hub, channel, author, item.text, post);
  if (!posted) return {.succeeded = false, .result = posted.error(), .mission = std::nullopt};
  return {.succeeded = true, .result = fmt::format("posted to #{} as message {}", channel, posted->id), .mission = std::nullopt};
}

std::expected<std::string, std::string> schedule_message_reminder(const fs::path& hub, const fs::path& data,
                                                                  const fs::path& project, std::string_view channel,
                                                                  std::uint64_t id, std::int64_t at,
                                                                  std::int64_t now) {
  const bool korean = system::ui_is_korean();
  auto message = hub::find_channel_message(hub, channel, id);
  if (!message) return std::unexpected(std::string(korean ? "메시지를 찾을 수 없습니다." : "The message cannot be found."));
  // A reminder asked for a moment already gone comes back at the next tick.
  ScheduledItem item = new_scheduled_item(at < now ? now : at, "message", now);
  item.project = project.string();
  item.channel = std::string(channel);
  item.reply = static_cast<std::int64_t>(id);
  item.author = korean ? "나" : "Me";
  // The prefix counts towards the 4000 characters add_scheduled_entry keeps, so "Reminder: "
  // leaves 3990 for the message.
  item.text = (korean ? "다시 알림: " : "Reminder: ") + message->text;
  // The clamped time passes the check on past times, but one 400 days or more ahead is still
  // refused here.
  auto added = add_scheduled_entry(data, std::move(item), now);
  if (!added) return std::unexpected(added.error());
  system::log_line("channel", fmt::format("message {} of {} comes back at {} as task {}", id, channel,
                                          calendar::rfc3339_utc_offset(added->at * 1000), added->id));
  return added->id;
}

}  // namespace bm::workflow
