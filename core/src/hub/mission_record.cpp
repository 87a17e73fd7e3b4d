/*
 * Turns mission JSON into records and back. Tables pair each key with a member or a reader
 * function, and generic readers walk them; `Mission` and `Criterion` also carry the extra keys,
 * while `MissionWire` is a slimmer form that boils criteria, merge commit and finish marker down
 * to counts and flags. Already parsed documents are written out as text and decoded again, so both
 * routes obey the same rules. Only whole missions are encoded here, and encode_mission has to be
 * kept in line with the mission table by hand.
 */
#include "hub/mission_record.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "system/expected.h"
#include "system/json_record_table.h"
#include "system/json_writer.h"

namespace bm::hub {

using system::JsonReader;
template <typename T>
using Result = JsonReader::Result<T>;

namespace {

using system::member;
using system::member_with;
using enum system::Presence;

// Declared ahead because the tables below name these readers before their bodies appear.
[[nodiscard]] Result<std::vector<Criterion>> read_criteria(JsonReader& r);
[[nodiscard]] Result<CriteriaTally> read_tally(JsonReader& r);
[[nodiscard]] Result<bool> read_merged_commit(JsonReader& r);
[[nodiscard]] Result<void> read_left_work(JsonReader& r, MissionWire& w);
[[nodiscard]] Result<void> read_finished_as(JsonReader& r, MissionWire& w);

// push_criterion writes these keys by hand, so a new row needs a matching line there.
constexpr auto kCriterionTable = system::record_table<Criterion>({
    {"id", member<&Criterion::id>, required},
    {"text", member<&Criterion::text>, required},
    {"check", member<&Criterion::check>},
    {"passed", member<&Criterion::passed>},
    {"output", member<&Criterion::output>},
    {"seconds", member<&Criterion::seconds>},
});

// A key with a row here is read into its member and not into `extra`, so a row that encode_mission
// does not write would be lost on the next save. The number of rows also fixes the size of
// kMissionKeys.
constexpr auto kMissionTable = system::record_table<Mission>({
    {"id", member<&Mission::id>, required},
    {"title", member<&Mission::title>, required},
    {"goal", member<&Mission::goal>, required},
    {"status", member<&Mission::status>, required},
    {"statusBeforeWait", member<&Mission::status_before_wait>},
    {"waitingOn", member<&Mission::waiting_on>},
    {"criteria", member_with<&Mission::criteria, read_criteria>},
    {"directory", member<&Mission::directory>},
    {"branch", member<&Mission::branch>},
    {"baseDirectory", member<&Mission::base_directory>},
    {"baseBranch", member<&Mission::base_branch>},
    {"agent", member<&Mission::agent>},
    {"finished", member<&Mission::finished>},
    {"grader", member<&Mission::grader>},
    {"lined", member<&Mission::lined>},
    {"summary", member<&Mission::summary>},
    {"commit", member<&Mission::commit>},
    {"conflict", member<&Mission::conflict>},
    {"blocked", member<&Mission::blocked>},
    {"stuck", member<&Mission::stuck>},
    {"queued", member<&Mission::queued>},
    {"paused", member<&Mission::paused>},
    {"graded", member<&Mission::graded>},
    {"regrades", member<&Mission::regrades>},
    {"sentBack", member<&Mission::sent_back>},
    {"hookProblem", member<&Mission::hook_problem>},
    {"created", member<&Mission::created>},
    {"updated", member<&Mission::updated>},
});

// The row order is the order of the array form.
constexpr auto kWireTable = system::record_table<MissionWire>({
    {"id", member<&MissionWire::id>, required},
    {"title", member<&MissionWire::title>, required},
    {"displayTitle", member<&MissionWire::display_title>},
    {"goal", member<&MissionWire::goal>, required},
    {"status", member<&MissionWire::status>, required},
    {"waitingOn", member<&MissionWire::waiting_on>},
    {"criteria", member_with<&MissionWire::criteria, read_tally>},
    {"directory", member<&MissionWire::directory>},
    {"branch", member<&MissionWire::branch>},
    {"baseDirectory", member<&MissionWire::base_directory>},
    {"baseBranch", member<&MissionWire::base_branch>},
    {"agent", member<&MissionWire::agent>},
    {"finished", member<&MissionWire::finished>},
    {"lined", member<&MissionWire::lined>},
    {"conflict", member<&MissionWire::conflict>},
    {"blocked", member<&MissionWire::blocked>},
    {"stuck", member<&MissionWire::stuck>},
    {"queued", member<&MissionWire::queued>},
    {"paused", member<&MissionWire::paused>},
    {"created", member<&MissionWire::created>},
    {"updated", member<&MissionWire::updated>},
    {"bot", member<&MissionWire::bot>},
    {"memoryWait", member<&MissionWire::memory_wait>},
    {"cleanupPid", member<&MissionWire::cleanup_pid>},
    {"cleanupAt", member<&MissionWire::cleanup_at>},
    {"mergedCommit", member_with<&MissionWire::merged_commit, read_merged_commit>},
    {"leftWork", read_left_work},
    {"leftWorkAgedAt", member<&MissionWire::left_work_aged_at>},
    {"blockedAt", member<&MissionWire::blocked_at>},
    {"blockedTries", member<&MissionWire::blocked_tries>},
    {"finishedAs", read_finished_as},
});

// The array form of `Found` is [folder, files].
constexpr auto kFoundTable = system::record_table<Found>({
    {"folder", member<&Found::folder>, required},
    {"files", member_with<&Found::files, system::read_string_array>, required},
});

// One key only, for callers who need just the check out of a criterion.
constexpr auto kCriterionCheckTable = system::record_table<CriterionCheck>({
    {"check", member<&CriterionCheck::check>},
});

[[nodiscard]] Result<Criterion> read_criterion(JsonReader& r) {
  Criterion c;
  BM_TRY((system::read_record_object<kCriterionTable, &Criterion::extra>(r, c)));
  return c;
}

[[nodiscard]] Result<std::vector<Criterion>> read_criteria(JsonReader& r) {
  // A null list reads as an empty one, and encode_mission then writes it back as an empty array.
  if (r.take_null()) return std::vector<Criterion>{};
  return system::read_array_of(r, read_criterion);
}

// Takes the object form only; read_wire is the one that also accepts an array.
[[nodiscard]] Result<void> read_mission(JsonReader& r, Mission& m) {
  return system::read_record_object<kMissionTable, &Mission::extra>(r, m);
}

// Counts criteria as they stream past, without building them. A list of {"id":1,"passed":true} and
// {"id":2} gives total 2 and passed 1; a null list gives 0 of 0.
[[nodiscard]] Result<CriteriaTally> read_tally(JsonReader& r) {
  CriteriaTally tally;
  if (r.take_null()) return tally;
  BM_TRY(r.begin_array());
  while (true) {
    bool more = false;
    more = BM_TRY(r.next_element());
    if (!more) return tally;
    std::optional<bool> passed;
    // In array form a criterion holds at most the passed flag: [true] counts as passed, [] as not
    // passed, and a second element is an error.
    if (r.peek() == '[') {
      BM_TRY(r.begin_array());
      more = BM_TRY(r.next_element());
      if (more) {
        passed = BM_TRY(r.read_opt_bool());
        more = BM_TRY(r.next_element());
        if (more) return std::unexpected(r.error("invalid length 2, expected struct Shape with 1 element"));
      }
    } else {
      BM_TRY(r.begin_object());
      bool seen = false;
      while (true) {
        std::optional<std::string_view> key;
        key = BM_TRY(r.next_key());
        if (!key) break;
        // Other keys are skipped unchecked, so a criterion without its text is still counted here
        // although read_criterion would refuse it.
        if (*key != "passed") {
          BM_TRY(r.skip_value());
          continue;
        }
        // A separate flag is needed because a null `passed` leaves the value empty, and a repeat
        // after null must still be refused.
        if (seen) return std::unexpected(r.error(system::duplicate_field("passed")));
        seen = true;
        passed = BM_TRY(r.read_opt_bool());
      }
    }
    // Both counts stop at 65535 instead of wrapping round; the criteria after that are still read,
    // so that the reader reaches the end of the list.
    if (tally.total < 65535) ++tally.total;
    if (passed.value_or(false) && tally.passed < 65535) ++tally.passed;
  }
}

// Only whether there is a commit is kept: null and an empty string both give false.
[[nodiscard]] Result<bool> read_merged_commit(JsonReader& r) {
  std::optional<std::string> text;
  text = BM_TRY(r.read_opt_string());
  return text && !text->empty();
}

// Writes straight into the record, as its table row has no member: null clears the field, and
// anything else must decode as a `Found`.
[[nodiscard]] Result<void> read_left_work(JsonReader& r, MissionWire& w) {
  if (r.take_null()) {
    w.left_work.reset();
    return {};
  }
  Found found;
  found = BM_TRY(read_found(r));
  w.left_work = std::move(found);
  return {};
}

// Only whether a value is there counts.
[[nodiscard]] Result<void> read_finished_as(JsonReader& r, MissionWire& w) {
  // take_null consumes the value only when it is null; any other value must be skipped, or the
  // reader would not stand at the next key.
  w.finished_as = !r.take_null();
  if (w.finished_as) BM_TRY(r.skip_value());
  return {};
}

// The first character picks the form. In an array the values are matched by position, so moving
// rows of kWireTable changes what such input means.
[[nodiscard]] Result<void> read_wire(JsonReader& r, MissionWire& w) {
  if (r.peek() == '[') return system::read_record_array<kWireTable>(r, w, "MissionWire");
  return system::read_record_object<kWireTable>(r, w);
}

// Decodes one value and insists that nothing follows it, so trailing text fails the whole decode.
template <typename T, typename Read>
[[nodiscard]] std::expected<T, std::string> decode_whole(std::string_view text, Read&& read) {
  JsonReader reader(text);
  T value;
  value = BM_TRY(read(reader));
  BM_TRY(reader.expect_end());
  return value;
}

// Floats keep their fraction in mission files (5.0 stays 5.0).
void push_opt_f64(system::JsonWriter& w, std::string_view key, const std::optional<double>& v) {
  // An absent number leaves out the key too, instead of writing null.
  if (!v) return;
  w.key(key);
  w.floating(*v);
}

void push_criterion(system::JsonWriter& w, const Criterion& c) {
  w.begin_object();
  w.key("id");
  w.integer(c.id);
  w.key("text");
  w.string(c.text);
  w.entry_if("check", c.check);
  w.entry_if("passed", c.passed);
  w.entry_if("output", c.output);
  push_opt_f64(w, "seconds", c.seconds);
  // Extra keys come after the named ones; the table's keys are passed along so the writer knows
  // which are already taken care of.
  w.entries(c.extra, kCriterionTable.keys());
  w.end_object();
}

}  // namespace

// The 28 must match the rows of kMissionTable and changes with them.
const std::array<std::string_view, 28> kMissionKeys = kMissionTable.keys();

// Seconds since the Unix epoch less 978307200, with the fraction kept: Unix time 978307210.5 gives
// 10.5. Stored mission times compare only with values on this same scale.
double mission_time_now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before the Unix epoch is pinned to the epoch itself.
  if (nanos < 0) return -978307200.0;
  // Whole seconds and the remainder are converted apart, because a present-day count of
  // nanoseconds is too large for a double to hold exactly.
  return static_cast<double>(nanos / 1'000'000'000) + static_cast<double>(nanos % 1'000'000'000) / 1e9 - 978307200.0;
}

// Accepts both forms: {"folder":"a","files":["b"]} and ["a",["b"]] give the same result.
[[nodiscard]] Result<Found> read_found(JsonReader& r) {
  Found found;
  if (r.peek() == '[')
    BM_TRY(system::read_record_array<kFoundTable>(r, found, "Found"));
  else
    BM_TRY(system::read_record_object<kFoundTable>(r, found));
  return found;
}

// Goes through text so that the strict reader applies; a value of the wrong shape gives none, and
// the reason is dropped.
std::optional<Found> found_from_json(const Json& value) {
  auto found = decode_whole<Found>(system::json_text(value), read_found);
  if (!found) return std::nullopt;
  return std::move(*found);
}

[[nodiscard]] Result<CriterionCheck> read_criterion_check(JsonReader& r) {
  CriterionCheck c;
  if (r.peek() == '[')
    BM_TRY(system::read_record_array<kCriterionCheckTable>(r, c, "CriterionCheck"));
  else
    BM_TRY(system::read_record_object<kCriterionCheckTable>(r, c));
  return c;
}

// Works like found_from_json, so a failed decode cannot be told from another by the caller.
std::optional<CriterionCheck> criterion_check_from_json(const Json& value) {
  auto check = decode_whole<CriterionCheck>(system::json_text(value), read_criterion_check);
  if (!check) return std::nullopt;
  return std::move(*check);
}

[[nodiscard]] Result<std::vector<Criterion>> read_criterion_list(JsonReader& r) {
  // Unlike a mission's own criteria, a request's list is never null and never the array form.
  if (r.peek() != '[') return std::unexpected(r.type_error("a sequence"));
  return system::read_array_of(r, [](JsonReader& reader) -> Result<Criterion> {
    // Checked for each element before read_criterion sees it, so the error names the expected
    // struct.
    if (reader.peek() != '{') return std::unexpected(reader.type_error("struct Criterion"));
    return read_criterion(reader);
  });
}

// Requires the keys marked `required` in kMissionTable; a file that lacks one gives an error, not
// a partly filled mission.
[[nodiscard]] std::expected<Mission, std::string> decode_mission(std::string_view text) {
  return system::decode_record_text<Mission>(text, read_mission);
}

[[nodiscard]] std::expected<MissionWire, std::string> decode_mission_wire(std::string_view text) {
  return system::decode_record_text<MissionWire>(text, read_wire);
}

// A parsed document has no repeated keys left, so its compact text decodes strictly
// exactly when the document converts by the record's rules.
[[nodiscard]] std::expected<Mission, std::string> mission_from_document(const Json& document) {
  return decode_mission(system::json_text(document));
}

// Takes the same route through text as mission_from_document, but with the wire's table.
[[nodiscard]] std::expected<MissionWire, std::string> mission_wire_from_document(const Json& document) {
  return decode_mission_wire(system::json_text(document));
}

// Keys come out in the order of kMissionTable. The four required fields and `criteria` are written
// every time, the list even when empty; optional fields appear only when set, so reading and
// saving adds no nulls.
std::string encode_mission(const Mission& m) {
  system::JsonWriter w;
  w.begin_object();
  w.key("id");
  w.integer(m.id);
  w.key("title");
  w.string(m.title);
  w.key("goal");
  w.string(m.goal);
  w.key("status");
  w.string(m.status);
  w.entry_if("statusBeforeWait", m.status_before_wait);
  w.entry_if("waitingOn", m.waiting_on);
  w.key("criteria");
  w.begin_array();
  for (const Criterion& c : m.criteria) push_criterion(w, c);
  w.end_array();
  w.entry_if("directory", m.directory);
  w.entry_if("branch", m.branch);
  w.entry_if("baseDirectory", m.base_directory);
  w.entry_if("baseBranch", m.base_branch);
  w.entry_if("agent", m.agent);
  w.entry_if("finished", m.finished);
  w.entry_if("grader", m.grader);
  push_opt_f64(w, "lined", m.lined);
  w.entry_if("summary", m.summary);
  w.entry_if("commit", m.commit);
  w.entry_if("conflict", m.conflict);
  w.entry_if("blocked", m.blocked);
  w.entry_if("stuck", m.stuck);
  w.entry_if("queued", m.queued);
  w.entry_if("paused", m.paused);
  w.entry_if("graded", m.graded);
  w.entry_if("regrades", m.regrades);
  w.entry_if("sentBack", m.sent_back);
  w.entry_if("hookProblem", m.hook_problem);
  push_opt_f64(w, "created", m.created);
  push_opt_f64(w, "updated", m.updated);
  // Keys this record has no member for are written last, which carries them through a read and a
  // save.
  w.entries(m.extra, kMissionKeys);
  w.end_object();
  return w.take();
}

}  // namespace bm::hub
