// A mail's calendar invite put on the calendar, kept current by its UID, or taken off
// when it is cancelled. The invite is read back from the "[Calendar Invite]" block the
// mail store keeps at the end of the mail's text.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "calendar/calendar_events.h"
#include "mail/store.h"
#include "shell/dispatcher.h"

namespace bm::app::commands {

struct MailInvite {
  std::string title;
  std::string location;
  std::optional<std::string> uid;
  std::int64_t start = 0;  // ms since 1970
  std::int64_t end = 0;
  bool all_day = false;
  bool cancelled = false;
};

// A time value of the block: ms since 1970 and whether it is a whole day.
std::optional<std::pair<std::int64_t, bool>> parse_invite_time(std::string_view value);
std::optional<MailInvite> parse_mail_invite(const mail::MailMessage& message);
// The subject without its stacked reply and forward prefixes; never empty.
std::string issue_title_from_subject(const mail::MailMessage& message);

struct CalendarAddOutcome {
  enum class Kind { added, updated, removed } kind = Kind::added;
  std::optional<calendar::Event> event;
  std::size_t removed = 0;
};
[[nodiscard]] std::expected<CalendarAddOutcome, std::string> add_mail_invite_to_calendar(
    const std::filesystem::path& data, std::int64_t id, std::string_view author, std::optional<std::int64_t> remind);

std::span<const shell::CommandRow> mail_invite_commands();

}  // namespace bm::app::commands
