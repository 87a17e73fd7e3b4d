/*
 * Brings missions from two sources, the listing's summary and the full record, into one
 * MissionEntryView, so that the checks at the end work the same for both. A summary already offers
 * the fields by accessor; for a full record, several are looked up by key in its extra JSON and
 * checked for type. Views borrow text and the left work instead of copying them, so the source
 * must outlive its view.
 */
#include "project/mission_entry_view.h"

#include <cmath>
#include <limits>
#include <optional>

#include "project/mission_holders.h"

namespace bm::project {
namespace {

// An empty text stays present and differs from an absent one, which matters where mere presence is
// tested, as with `blocked` in waits_to_merge.
std::optional<std::string_view> text_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// NaN stands for an absent number in `updated_raw`; this turns it back into an empty optional.
std::optional<double> number_if_set(double value) {
  if (std::isnan(value)) return std::nullopt;
  return value;
}

// A number written as 5.0 is refused, not rounded. The unsigned check is needed because
// 9223372036854775808 is one above the signed maximum and would not survive the conversion.
std::optional<std::int64_t> integer_key(const system::ExtraKeys& extra, std::string_view key) {
  const Json* value = extra.find(key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return value->get<std::int64_t>();
}

// Takes whole numbers too, so 5 gives 5.0; text such as "5" gives none.
std::optional<double> number_key(const system::ExtraKeys& extra, std::string_view key) {
  const Json* value = extra.find(key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// An absent `paused` becomes false, while `finished`, `conflict` and `stuck` are copied as they
// stand and may stay unset.
void copy_record_fields(MissionEntryView& view, const hub::Mission& source) {
  view.id = static_cast<std::uint64_t>(source.id);
  view.updated_raw = source.updated.value_or(NAN);
  view.updated = number_if_set(view.updated_raw);
  view.lined = source.lined;
  view.blocked = text_of(source.blocked);
  view.directory = text_of(source.directory);
  view.branch = source.branch;
  view.base_directory = text_of(source.base_directory);
  view.base_branch = text_of(source.base_branch);
  view.finished = source.finished;
  view.conflict = source.conflict;
  view.stuck = source.stuck;
  view.paused = source.paused.value_or(false);
}

}  // namespace

MissionEntryView mission_entry_view(const hub::MissionSummary& entry) {
  MissionEntryView view;
  view.id = static_cast<std::uint64_t>(entry.id);
  view.updated_raw = entry.updated().value_or(NAN);
  view.updated = number_if_set(view.updated_raw);
  view.lined = entry.lined();
  view.blocked = entry.blocked();
  view.directory = entry.directory();
  view.branch = entry.branch();
  view.base_directory = entry.base_directory();
  view.base_branch = entry.base_branch();
  view.finished = entry.finished();
  view.conflict = entry.conflict();
  view.stuck = entry.stuck();
  view.paused = entry.paused().value_or(false);
  // The status stays unset only when the code is `other` and there is no text either; an unlisted
  // status with a text keeps that text.
  if (entry.status_code != hub::MissionStatus::other || !entry.status().empty()) view.status = entry.status();
  view.cleanup_pid = entry.cleanup_pid();
  view.cleanup_at = entry.cleanup_at();
  view.left_work_aged_at = entry.left_work_aged_at();
  view.blocked_at = entry.blocked_at();
  view.blocked_tries = entry.blocked_tries();
  // Points into the entry's own value, so the pointer is good only as long as the entry.
  view.left_work = entry.left_work() ? &*entry.left_work() : nullptr;
  view.merged_commit = entry.merged_commit();
  return view;
}

// Parses the left work into a member first, because the view stores a pointer to it. That pointer
// holds only while this object lives and stays in place.
MissionStateFields::MissionStateFields(const hub::Mission& record) {
  const auto& extra = record.extra;
  if (const Json* left = extra.find("leftWork")) m_left_work = hub::found_from_json(*left);

  MissionEntryView& view = m_view;
  copy_record_fields(view, record);
  view.status = std::string_view(record.status);
  view.cleanup_pid = integer_key(extra, "cleanupPid");
  view.cleanup_at = number_key(extra, "cleanupAt");
  // A negative value is dropped, since the cast would turn -1 into 18446744073709551615.
  if (auto aged = integer_key(extra, "leftWorkAgedAt"); aged && *aged >= 0)
    view.left_work_aged_at = static_cast<std::uint64_t>(*aged);
  view.blocked_at = number_key(extra, "blockedAt");
  view.blocked_tries = integer_key(extra, "blockedTries");
  view.left_work = m_left_work ? &*m_left_work : nullptr;
  const Json* merged = extra.find("mergedCommit");
  // The view keeps only whether there is a commit; an empty string or a value of another type
  // counts as none.
  view.merged_commit = merged && merged->is_string() && !merged->get_ref<const std::string&>().empty();
}

// Unset flags do not count as true: an unset `finished` rules the mission out, an unset `stuck`
// does not. Any `blocked` text, even an empty one, rules it out, and so does a missing status.
bool waits_to_merge(const MissionEntryView& view) {
  return view.status == "running" && view.finished == true && !view.paused && view.stuck != true && !view.blocked &&
         view.branch.has_value();
}

// Hands the decision to holder_alive, which gets the cleanup's process id and time from the view;
// a missing directory is passed as an empty text.
bool mission_cleanup_running(const MissionEntryView& view, double now) {
  MissionHolderView holder{static_cast<std::int64_t>(view.id), std::string(view.directory.value_or("")),
                           view.cleanup_pid, view.cleanup_at};
  return holder_alive(holder, now);
}

}  // namespace bm::project
