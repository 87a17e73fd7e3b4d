/*
 * Reads the old outreach log line by line and passes each send to `record_mail_activity`, the same
 * path that new mail takes. Lines that do not parse are dropped without stopping the rest. Each
 * send carries a source built from its key, which keeps a repeated key from being recorded twice
 * on one contact. The mark file is checked first and written last, and while it exists the log is
 * not read.
 */
#include "crm/outreach.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <system_error>
#include <vector>

#include "crm/mail_activity.h"
#include "system/atomic_file.h"
#include "system/json_reader.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::crm {

namespace fs = std::filesystem;

namespace {

// Values as they stand in the log; `subject` and `agent` stay empty when a line lacks them.
struct Sent {
  std::string key;
  std::string email;
  std::string sent_at;
  std::string subject;
  std::string agent;
};

// One line of the log; nothing when a required key is missing, a listed key is given
// twice or holds another type, or the line is not one JSON object.
std::optional<Sent> read_sent(std::string_view line) {
  static constexpr std::array<std::string_view, 5> kKeys = {"key", "email", "sent_at", "subject", "agent"};
  system::JsonReader r(line);
  Sent sent;
  // Must keep the order of `kKeys`, since one index serves both, and indexes 0 to 2 are the
  // required keys checked at the end.
  std::string* fields[] = {&sent.key, &sent.email, &sent.sent_at, &sent.subject, &sent.agent};
  system::SeenKeys seen;
  if (r.peek() != '{' || !r.begin_object()) return std::nullopt;
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::nullopt;
    // A key result that holds nothing is the end of the object, unlike the failed read tested just
    // before.
    if (!*key) break;
    int index = system::key_index(kKeys, **key);
    if (index < 0) {
      if (!r.skip_value()) return std::nullopt;
      continue;
    }
    if (!seen.mark(index)) return std::nullopt;
    auto text = r.read_string();
    if (!text) return std::nullopt;
    *fields[index] = std::move(*text);
  }
  // `expect_end` also refuses a line with more text after the object.
  if (!r.expect_end() || !seen.has(0) || !seen.has(1) || !seen.has(2)) return std::nullopt;
  return sent;
}

// Reads exactly `count` decimal digits; a sign, a space or a range past the end gives nothing.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

fs::path outreach_log_file(const fs::path& folder) { return folder / "outreach" / "outreach.jsonl"; }
fs::path outreach_mark_file(const fs::path& folder) { return folder / "outreach" / ".moved-to-crm"; }

std::optional<std::int64_t> parse_sent_at(std::string_view t) {
  // 2024-05-01T10:20:30+09:00
  if (t.size() != 25 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
      (t[19] != '+' && t[19] != '-') || t[22] != ':')
    return std::nullopt;
  auto year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
  auto hour = digits(t, 11, 2), minute = digits(t, 14, 2), second = digits(t, 17, 2);
  auto off_hour = digits(t, 20, 2), off_minute = digits(t, 23, 2);
  if (!year || !month || !day || !hour || !minute || !second || !off_hour || !off_minute) return std::nullopt;
  // February has 29 here, and the leap-year test below refuses that day in other years. The month
  // is checked before it is used as an index.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*month < 1 || *month > 12 || *day < 1 || *day > kDays[*month - 1] || (*month == 2 && *day == 29 && !leap) ||
      *hour > 23 || *minute > 59 || *second > 59 || *off_hour > 23 || *off_minute > 59)
    return std::nullopt;
  // Local time minus the offset is UTC: 10:20:30+09:00 takes off 32400 seconds and gives 01:20:30,
  // so the example above yields 1714526430000.
  std::int64_t offset = (*off_hour * 3600 + *off_minute * 60) * (t[19] == '-' ? -1 : 1);
  std::int64_t seconds =
      system::days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
      *hour * 3600 + *minute * 60 + *second - offset;
  return seconds * 1000;
}

void absorb_outreach(const fs::path& folder, CrmStore& store) {
  std::error_code ec;
  if (fs::exists(outreach_mark_file(folder), ec)) return;
  // A log that cannot be read counts as empty.
  std::string text = system::posix::read_file(outreach_log_file(folder)).value_or(std::string());
  std::vector<Sent> sends;
  for (const std::string& line : system::lines_of(text))
    if (auto sent = read_sent(line)) sends.push_back(std::move(*sent));
  std::size_t recorded = 0;
  std::size_t made = 0;
  for (const Sent& sent : sends) {
    auto ms = parse_sent_at(sent.sent_at);
    // A send whose time does not parse is still recorded, dated now.
    double at = ms ? static_cast<double>(*ms) / 1000.0 - kUnixAt2001 : crm_now();
    // A send refused because the CRM is full is passed over like one already recorded.
    auto one = record_mail_activity(store, "sent", {sent.email, ""}, sent.subject, at, "outreach:" + sent.key,
                                    sent.agent, true, made);
    if (one && *one) ++recorded;
  }
  keep_newest_activities(store);
  // If the mark cannot be written, the next call reads the log again, and the "outreach:" sources
  // keep sends whose activities are still stored from being added twice.
  if (auto written = system::write_file_atomic(outreach_mark_file(folder), fmt::format("{}\n", recorded)); !written)
    system::log_line("crm", "outreach move mark not written: " + written.error().text());
  system::log_line("crm", fmt::format("outreach moved into the CRM: {} of {} send(s), {} contact(s) made", recorded,
                                      sends.size(), made));
}

}  // namespace bm::crm
