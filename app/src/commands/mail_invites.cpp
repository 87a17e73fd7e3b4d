/*
 * Turns the invite block at the end of a mail's text into a change of the calendar. The command at
 * the bottom hands a mail id to add_mail_invite_to_calendar, which loads the mail, parses it into
 * a MailInvite and takes one of three paths: remove the events sharing its UID when it is
 * cancelled, update the first of them when there is one, or add a new event. Removal comes before
 * the check against kept-out titles, so such a title cannot hold back a cancellation. Times pass
 * between the helpers as milliseconds since 1970.
 */
#include "commands/mail_invites.h"

#include <filesystem>
#include <fmt/format.h>

#include <cmath>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calendar/event_changes.h"
#include "calendar/event_times.h"
#include "calendar/file_lock.h"
#include "shell/args.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/time.h"
#include "task_frame.h"

namespace bm::app::commands {
namespace {

namespace fs = std::filesystem;
using shell::CommandResult;

constexpr std::int64_t kDayMs = 86400000;
constexpr std::int64_t kHourMs = 3600000;

// One code point of UTF-8 at `at`, moving `at` past it; invalid bytes read as themselves.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  // Needs `at` inside the text. The lead byte tells how many bytes follow and how many of its own
  // bits count: 0xEB gives two more bytes and keeps 0x0B, so EB 8B B5 becomes U+B2F5.
  unsigned char lead = static_cast<unsigned char>(text[at]);
  int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : 0;
  char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
  ++at;
  // A sequence cut short by the end of the text stops there, so `at` never passes the size.
  for (int i = 0; i < extra && at < text.size(); ++i, ++at) cp = (cp << 6) | (static_cast<unsigned char>(text[at]) & 0x3F);
  return cp;
}

// Drops blanks at the front only. The result is a suffix of the same storage, which lets
// issue_title_from_subject turn its length back into a byte position.
std::string_view leading_trimmed(std::string_view text) {
  std::string_view t = system::trim(text);
  return t.empty() ? t : text.substr(static_cast<std::size_t>(t.data() - text.data()));
}

// Lower-cased letters and digits only, so that titles compare by their words.
std::string normalize_title(std::string_view text) {
  std::string lower = system::to_lower(text);
  std::string out;
  // Each code point is copied as its original bytes, so "Plan B, 3pm" becomes "planb3pm".
  for (std::size_t at = 0; at < lower.size();) {
    std::size_t begin = at;
    char32_t cp = next_code_point(lower, at);
    if (system::is_alphanumeric_code_point(cp)) out.append(lower, begin, at - begin);
  }
  return out;
}

// The newest kept-out title that covers the text.
std::optional<calendar::Block> block_covering_title(std::string_view text, const std::vector<calendar::Block>& blocks) {
  // Walks from the back because the newest entries are expected last. Both sides are normalized
  // first, so punctuation and spacing make no difference.
  const std::string wanted = normalize_title(text);
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    const std::string kept = normalize_title(it->title);
    if (kept == wanted) return *it;
    // A partial match needs at least four characters and half the length of the title. "standup"
    // (7) covers "dailystandup" (12), since 14 >= 12, but not "standupwithdesignteam" (21).
    std::size_t kept_chars = system::utf8_char_count(kept);
    if (kept_chars >= 4 && kept_chars * 2 >= system::utf8_char_count(wanted) && wanted.find(kept) != std::string::npos)
      return *it;
  }
  return std::nullopt;
}

// The whole text must fit the format, since anything left over gives none; that is how a date with
// a time fails the date-only format. Fields the format does not name stay zero, so a bare date
// means midnight.
std::optional<std::tm> parse_parts(std::string_view text, const char* format) {
  std::tm parts{};
  std::string owned(text);
  const char* end = ::strptime(owned.c_str(), format, &parts);
  if (!end || *end != '\0') return std::nullopt;
  return parts;
}

std::optional<std::int64_t> local_ms(std::tm parts) {
  // With -1 mktime itself decides whether summer time holds on that date. A zero would claim
  // standard time and shift summer times by an hour.
  parts.tm_isdst = -1;
  std::time_t at = std::mktime(&parts);
  if (at == -1) return std::nullopt;
  return static_cast<std::int64_t>(at) * 1000;
}

// A wall-clock time in a named zone of the system's zone database; none for a name the
// database does not know.
std::optional<std::int64_t> zone_ms(const std::tm& parts, std::string_view zone) {
  // The name becomes part of a path: joining an absolute one would replace the base directory, and
  // ".." would climb out of it. An empty name also gives none, which sends the caller on to local
  // time.
  if (zone.empty() || zone.front() == '/' || zone.find("..") != std::string_view::npos) return std::nullopt;
  auto bytes = system::posix::read_file(fs::path("/usr/share/zoneinfo") / std::string(zone));
  if (!bytes) return std::nullopt;
  auto compiled = system::parse_tzif(*bytes);
  if (!compiled) return std::nullopt;
  // The wall clock is first counted as though it were UTC; subtracting the zone's offset then
  // gives the real instant.
  const std::int64_t wall = system::days_from_civil(parts.tm_year + 1900, static_cast<unsigned>(parts.tm_mon + 1),
                                                    static_cast<unsigned>(parts.tm_mday)) * 86400 +
                            parts.tm_hour * 3600 + parts.tm_min * 60;
  // The offset at the guessed instant, looked up once more from where it points.
  auto first = system::zone_offset(*compiled, wall);
  if (!first) return std::nullopt;
  // The second lookup matters near a clock change. For 03:30 in New York on 2024-03-10 the first
  // gives -5 h, which points to 08:30 UTC; there the offset is already -4 h, so the result is
  // 07:30 UTC.
  auto second = system::zone_offset(*compiled, wall - *first);
  return (wall - second.value_or(*first)) * 1000;
}

// None means the key is absent, while a key with nothing after its colon gives an empty string.
std::optional<std::string> block_value(const std::vector<std::pair<std::string, std::string>>& lines,
                                       std::string_view key) {
  for (const auto& [k, v] : lines)
    if (k == key) return v;
  return std::nullopt;
}

std::string mail_reference(std::int64_t id) { return fmt::format("mail:{}", id); }

}  // namespace

// Tries the strictest form first: a bare date (local midnight, whole day), then a time ending in "
// UTC", then a time with a zone in brackets, then plain local time.
std::optional<std::pair<std::int64_t, bool>> parse_invite_time(std::string_view raw) {
  std::string_view value = system::trim(raw);
  if (auto day = parse_parts(value, "%Y-%m-%d")) {
    auto at = local_ms(*day);
    if (!at) return std::nullopt;
    return std::pair{*at, true};
  }
  std::string_view time = value;
  std::string_view zone;
  // For "2024-05-03 09:00 (Asia/Seoul)" the bracket is found at 16 of 29 characters, so the zone
  // is the 10 characters from 18 and the time is the first 16.
  if (auto open = value.find(" ("); open != std::string_view::npos && value.ends_with(')')) {
    zone = value.substr(open + 2, value.size() - open - 3);
    time = value.substr(0, open);
  }
  if (time.size() >= 4 && time.ends_with(" UTC")) {
    auto parts = parse_parts(time.substr(0, time.size() - 4), "%Y-%m-%d %H:%M");
    if (!parts) return std::nullopt;
    // Counted by hand from the calendar day, because mktime would read the parts as local time.
    std::int64_t days = system::days_from_civil(parts->tm_year + 1900, static_cast<unsigned>(parts->tm_mon + 1),
                                                static_cast<unsigned>(parts->tm_mday));
    return std::pair{(days * 86400 + parts->tm_hour * 3600 + parts->tm_min * 60) * 1000, false};
  }
  auto parts = parse_parts(time, "%Y-%m-%d %H:%M");
  if (!parts) return std::nullopt;
  // A missing or unknown zone does not fail the invite; the time is then read in the zone of this
  // machine.
  if (auto in_zone = zone_ms(*parts, zone)) return std::pair{*in_zone, false};
  auto at = local_ms(*parts);
  if (!at) return std::nullopt;
  return std::pair{*at, false};
}

std::string issue_title_from_subject(const mail::MailMessage& message) {
  static constexpr std::string_view kPrefixes[] = {"re", "fwd", "fw", "aw", "답장", "전달"};
  std::string subject(system::trim(message.subject));
  // Each pass strips one prefix and starts over, so "Re: FWD : Plan" goes to "FWD : Plan" and then
  // "Plan". The loop ends on a pass that strips nothing.
  for (bool again = true; again;) {
    again = false;
    const std::string lower = system::to_lower(subject);
    for (std::string_view prefix : kPrefixes) {
      if (!lower.starts_with(prefix)) continue;
      // The lower-cased copy keeps the byte places of these prefixes' letters.
      std::string_view rest = leading_trimmed(std::string_view(lower).substr(prefix.size()));
      // The colon is what makes it a prefix: "Retro: notes" starts with "re" but goes on with
      // "tro", so it stays whole.
      if (!rest.starts_with(':')) continue;
      // The rest is a suffix of the lower-cased copy, so the difference in length is the colon's
      // position: for "re : x" it is 6 - 3 = 3.
      std::size_t colon = lower.size() - rest.size();
      subject = std::string(leading_trimmed(std::string_view(subject).substr(colon + 1)));
      again = true;
      break;
    }
  }
  if (subject.empty()) return system::ui_is_korean() ? "메일에서 만든 이슈" : "Issue from a mail";
  return subject;
}

std::optional<MailInvite> parse_mail_invite(const mail::MailMessage& message) {
  const std::string_view body = message.body_text;
  auto marker = body.find("[Calendar Invite]");
  if (marker == std::string_view::npos) return std::nullopt;
  std::string_view rest = body.substr(marker);
  auto line_end = rest.find('\n');
  rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 1);
  std::vector<std::pair<std::string, std::string>> lines;
  // Reads "key: value" lines until one has no colon, which a blank line also ends. Splitting at
  // the first colon keeps the one inside "09:00", and the first value of a repeated key wins.
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    line = system::trim(line);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) break;
    std::string key(line.substr(0, colon));
    if (!block_value(lines, key)) lines.emplace_back(key, std::string(system::trim(line.substr(colon + 1))));
  }
  // The start is the one value an invite cannot do without; without a readable one the mail counts
  // as holding no invite.
  auto start_text = block_value(lines, "start");
  if (!start_text) return std::nullopt;
  auto start = parse_invite_time(*start_text);
  if (!start) return std::nullopt;
  MailInvite invite;
  auto summary = block_value(lines, "summary");
  invite.title = summary && !summary->empty() ? *summary : issue_title_from_subject(message);
  invite.start = start->first;
  invite.all_day = start->second;
  // The default length stands unless the block gives an end later than the start. A timed start at
  // 09:00 with an end of 08:00 therefore ends at 10:00.
  invite.end = invite.start + (invite.all_day ? kDayMs : kHourMs);
  if (auto end_text = block_value(lines, "end"))
    if (auto end = parse_invite_time(*end_text); end && end->first > invite.start) invite.end = end->first;
  invite.uid = block_value(lines, "uid");
  invite.location = block_value(lines, "location").value_or("");
  // Either the method or the status can cancel, in any letter case. The status must be the whole
  // word "cancelled".
  std::string method = system::to_lower_ascii(block_value(lines, "method").value_or(""));
  if (method.size() > 5 && method.starts_with("cancel"))
    invite.cancelled = true;
  else
    invite.cancelled = system::to_lower_ascii(block_value(lines, "status").value_or("")) == "cancelled";
  return invite;
}

std::expected<CalendarAddOutcome, std::string> add_mail_invite_to_calendar(const fs::path& data, std::int64_t id,
                                                                           std::string_view author,
                                                                           std::optional<std::int64_t> remind) {
  auto message = mail::read_mail_message(data, id, false);
  if (!message) return std::unexpected(fmt::format("There is no mail {}.", id));
  auto invite = parse_mail_invite(*message);
  if (!invite) return std::unexpected(fmt::format("Mail {} holds no calendar invite.", id));
  // The note ends with the mail's reference on its own line, both for a new event and for an
  // updated one.
  const std::string note =
      invite->location.empty() ? mail_reference(id) : fmt::format("{}\n{}", invite->location, mail_reference(id));
  // Exact UID matches first, then the separately kept times of a repeating invite.
  std::vector<calendar::Event> same_uid;
  // The order matters below, as the front event is the one updated. For the UID "abc", "abc#2"
  // counts as a kept time but "abcd" does not. Without a UID the list stays empty and nothing can
  // be matched.
  if (invite->uid && !system::trim(*invite->uid).empty()) {
    const std::string uid(system::trim(*invite->uid));
    std::vector<calendar::Event> later;
    for (auto& event : calendar::calendar_events(data)) {
      if (!event.uid) continue;
      if (*event.uid == uid) same_uid.push_back(event);
      else if (event.uid->starts_with(uid + "#")) later.push_back(event);
    }
    same_uid.insert(same_uid.end(), later.begin(), later.end());
  }
  // Finding nothing to remove still counts as success, with a count of 0. A failed removal returns
  // at once and leaves the earlier removals in place.
  if (invite->cancelled) {
    std::size_t removed = 0;
    for (const auto& event : same_uid) {
      auto gone = calendar::remove_calendar_event(data, event.id, author);
      if (!gone) return std::unexpected(gone.error());
      ++removed;
    }
    system::log_line("mail", fmt::format("mail {} is a cancelled invite: {} event(s) of its UID removed", id, removed));
    return CalendarAddOutcome{CalendarAddOutcome::Kind::removed, std::nullopt, removed};
  }
  // Stops updates as well as additions.
  if (auto block = block_covering_title(invite->title, calendar::kept_out_titles(data)))
    return std::unexpected(fmt::format("Not added: the user kept this out of the calendar, \"{}\".", block->title));
  if (!same_uid.empty()) {
    const std::string event_id = same_uid.front().id;
    std::optional<calendar::Event> changed;
    std::pair<std::string, std::string> previous;
    auto saved = calendar::change_calendar(
        data,
        [&](calendar::CalendarStore& store) -> std::expected<void, std::string> {
          // same_uid holds copies read earlier, so the event is looked up again by its id in the
          // store being changed; if it has gone since, the change fails.
          for (auto& event : store.events) {
            if (event.id != event_id) continue;
            previous = {event.title, event.note};
            // The edits go to a copy that replaces the event only after its title passes
            // validation, so a refused title leaves the store's event as it was.
            calendar::Event copy = event;
            copy.title = invite->title;
            copy.start = calendar::calendar_from_ms(invite->start);
            copy.end = calendar::calendar_from_ms(invite->end);
            copy.all_day = invite->all_day;
            copy.note = note;
            // Without a new reminder the event keeps the one it has.
            if (remind) copy.remind = remind;
            copy.updated = calendar::calendar_now();
            if (auto valid = calendar::validate_event_title(copy); !valid) return std::unexpected(valid.error());
            event = copy;
            changed = std::move(copy);
            return {};
          }
          return std::unexpected(fmt::format("There is no event \"{}\".", event_id));
        },
        [&] {
          system::log_line("calendar", fmt::format("event {} updated by {}", event_id,
                                                   author.empty() ? std::string("the user") : std::string(author)));
        });
    if (!saved) return std::unexpected(saved.error());
    system::log_line("mail", fmt::format("mail {} invite already on the calendar by its UID: event {} updated", id, event_id));
    return CalendarAddOutcome{CalendarAddOutcome::Kind::updated, std::move(changed), 0};
  }
  // Storing the UID with the event is what lets a later mail update or cancel it.
  auto added = calendar::add_calendar_event(data, invite->title, invite->start, invite->end, invite->all_day, note,
                                            author, remind, invite->uid);
  if (!added) return std::unexpected(added.error());
  system::log_line("mail", fmt::format("mail {} invite added to the calendar: event {}{}", id, added->id,
                                       invite->uid ? "" : " (no UID)"));
  return CalendarAddOutcome{CalendarAddOutcome::Kind::added, std::move(*added), 0};
}

namespace {

// Passes an empty author, which the update log words as "the user", and no reminder.
CommandResult mail_add_to_calendar(const Json& args) {
  auto id = shell::required_arg<std::int64_t>(args, "id", "mail_add_to_calendar");
  if (!id) return std::unexpected(id.error());
  return run_body("mail_add_to_calendar", {.reports = false}, [id = *id]() -> CommandResult {
    auto outcome = add_mail_invite_to_calendar(system::data_dir(), id, "", std::nullopt);
    if (!outcome) return std::unexpected(outcome.error());
    using Kind = CalendarAddOutcome::Kind;
    // Must come before the event is dereferenced, because a removal carries none.
    if (outcome->kind == Kind::removed)
      return Json{{"kind", "cancelled"}, {"title", ""}, {"startMs", 0}, {"allDay", false}, {"removed", outcome->removed}};
    const calendar::Event& event = *outcome->event;
    return Json{{"kind", outcome->kind == Kind::added ? "added" : "updated"},
                {"title", event.title},
                {"startMs", calendar::calendar_to_ms(event.start)},
                {"allDay", event.all_day},
                {"removed", 0}};
  });
}

const shell::CommandRow kRows[] = {
    {"mail_add_to_calendar", "id", mail_add_to_calendar},
};

}  // namespace

// The span points into a static array, so it stays valid for the whole run.
std::span<const shell::CommandRow> mail_invite_commands() { return kRows; }

}  // namespace bm::app::commands
