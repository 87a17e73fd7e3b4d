/*
 * Converts mission records between JSON text and structs, with a full form that is read and
 * written and a slimmer wire form that is read here. Each object reader turns a key into its index
 * in a key table, refuses repeats, fills the field by a switch on that index, and checks the
 * required keys at the end. Tables and switches therefore have to change together. The full form
 * keeps unknown keys for writing back, while the wire form skips them. Parsed documents are turned
 * into text again and pass through the same readers, so one set of rules applies.
 */
#include "mission/mission_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "system/json_writer.h"

namespace bm::mission {

using system::JsonReader;
using system::SeenKeys;
template <typename T>
using Result = JsonReader::Result<T>;

// The position of a key is its case number in read_mission, and the first four are the required
// ones. Inserting a key in the middle shifts each later case.
const std::array<std::string_view, 28> kMissionKeys = {
    "id",       "title",         "goal",       "status", "statusBeforeWait", "waitingOn", "criteria", "directory",
    "branch",   "baseDirectory", "baseBranch", "agent",  "finished",         "grader",    "lined",    "summary",
    "commit",   "conflict",      "blocked",    "stuck",  "queued",           "paused",    "graded",   "regrades",
    "sentBack", "hookProblem",   "created",    "updated"};

namespace {

// The positions match the switch in read_criterion.
constexpr std::array<std::string_view, 6> kCriterionKeys = {"id", "text", "check", "passed", "output", "seconds"};

// The order matters twice: it numbers the cases of read_wire_field and gives the element order of
// the array form. The length is also written out in an error text of read_wire.
constexpr std::array<std::string_view, 31> kWireKeys = {
    "id",        "title",        "displayTitle",  "goal",       "status",       "waitingOn", "criteria",
    "directory", "branch",       "baseDirectory", "baseBranch", "agent",        "finished",  "lined",
    "conflict",  "blocked",      "stuck",         "queued",     "paused",       "created",   "updated",
    "bot",       "memoryWait",   "cleanupPid",    "cleanupAt",  "mergedCommit", "leftWork",  "leftWorkAgedAt",
    "blockedAt", "blockedTries", "finishedAs"};

Result<Criterion> read_criterion(JsonReader& r) {
  Criterion c;
  SeenKeys seen;
  BM_JSON_CHECK(r.begin_object());
  while (true) {
    std::optional<std::string_view> key;
    BM_JSON_READ(key, r.next_key());
    if (!key) break;
    int index = system::key_index(kCriterionKeys, *key);
    if (index < 0) {
      // Unknown fields are kept with the criterion, so push_criterion can write them back and a
      // round trip does not lose them.
      BM_JSON_CHECK(system::read_extra_value(r, *key, c.extra));
      continue;
    }
    // A repeated key is an error, not a silent overwrite by the last value.
    if (!seen.mark(index)) return std::unexpected(r.error(system::duplicate_field(*key)));
    switch (index) {
      case 0:
        BM_JSON_READ(c.id, r.read_i64());
        break;
      case 1:
        BM_JSON_READ(c.text, r.read_string());
        break;
      case 2:
        BM_JSON_READ(c.check, r.read_opt_string());
        break;
      case 3:
        BM_JSON_READ(c.passed, r.read_opt_bool());
        break;
      case 4:
        BM_JSON_READ(c.output, r.read_opt_string());
        break;
      case 5:
        BM_JSON_READ(c.seconds, r.read_opt_f64());
        break;
    }
  }
  // The id and text must be present; the other fields may be missing and then stay unset.
  for (int required : {0, 1})
    if (!seen.has(required)) return std::unexpected(r.error(system::missing_field(kCriterionKeys[required])));
  return c;
}

// A null is accepted and gives an empty list, the same as an empty array.
Result<std::vector<Criterion>> read_criteria(JsonReader& r) {
  std::vector<Criterion> list;
  if (r.take_null()) return list;
  BM_JSON_CHECK(r.begin_array());
  while (true) {
    bool more = false;
    BM_JSON_READ(more, r.next_element());
    if (!more) return list;
    Criterion c;
    BM_JSON_READ(c, read_criterion(r));
    list.push_back(std::move(c));
  }
}

Result<Mission> read_mission(JsonReader& r) {
  Mission m;
  SeenKeys seen;
  BM_JSON_CHECK(r.begin_object());
  while (true) {
    std::optional<std::string_view> key;
    BM_JSON_READ(key, r.next_key());
    if (!key) break;
    int index = system::key_index(kMissionKeys, *key);
    // Wire-only keys such as "bot" or "cleanupPid" are not in kMissionKeys, so they land in the
    // extra values here and survive decoding and encoding.
    if (index < 0) {
      BM_JSON_CHECK(system::read_extra_value(r, *key, m.extra));
      continue;
    }
    if (!seen.mark(index)) return std::unexpected(r.error(system::duplicate_field(*key)));
    switch (index) {
      case 0:
        BM_JSON_READ(m.id, r.read_i64());
        break;
      case 1:
        BM_JSON_READ(m.title, r.read_string());
        break;
      case 2:
        BM_JSON_READ(m.goal, r.read_string());
        break;
      case 3:
        BM_JSON_READ(m.status, r.read_string());
        break;
      case 4:
        BM_JSON_READ(m.status_before_wait, r.read_opt_string());
        break;
      case 5:
        BM_JSON_READ(m.waiting_on, r.read_opt_string());
        break;
      case 6:
        BM_JSON_READ(m.criteria, read_criteria(r));
        break;
      case 7:
        BM_JSON_READ(m.directory, r.read_opt_string());
        break;
      case 8:
        BM_JSON_READ(m.branch, r.read_opt_string());
        break;
      case 9:
        BM_JSON_READ(m.base_directory, r.read_opt_string());
        break;
      case 10:
        BM_JSON_READ(m.base_branch, r.read_opt_string());
        break;
      case 11:
        BM_JSON_READ(m.agent, r.read_opt_string());
        break;
      case 12:
        BM_JSON_READ(m.finished, r.read_opt_bool());
        break;
      case 13:
        BM_JSON_READ(m.grader, r.read_opt_string());
        break;
      case 14:
        BM_JSON_READ(m.lined, r.read_opt_f64());
        break;
      case 15:
        BM_JSON_READ(m.summary, r.read_opt_string());
        break;
      case 16:
        BM_JSON_READ(m.commit, r.read_opt_string());
        break;
      case 17:
        BM_JSON_READ(m.conflict, r.read_opt_bool());
        break;
      case 18:
        BM_JSON_READ(m.blocked, r.read_opt_string());
        break;
      case 19:
        BM_JSON_READ(m.stuck, r.read_opt_bool());
        break;
      case 20:
        BM_JSON_READ(m.queued, r.read_opt_bool());
        break;
      case 21:
        BM_JSON_READ(m.paused, r.read_opt_bool());
        break;
      case 22:
        BM_JSON_READ(m.graded, r.read_opt_bool());
        break;
      case 23:
        BM_JSON_READ(m.regrades, r.read_opt_i64());
        break;
      case 24:
        BM_JSON_READ(m.sent_back, r.read_opt_i64());
        break;
      case 25:
        BM_JSON_READ(m.hook_problem, r.read_opt_string());
        break;
      case 26:
        BM_JSON_READ(m.created, r.read_opt_f64());
        break;
      case 27:
        BM_JSON_READ(m.updated, r.read_opt_f64());
        break;
    }
  }
  // Indexes 0 to 3 are id, title, goal and status. Missing criteria are allowed and leave the list
  // empty.
  for (int required : {0, 1, 2, 3})
    if (!seen.has(required)) return std::unexpected(r.error(system::missing_field(kMissionKeys[required])));
  return m;
}

// Reduces the criteria to two numbers without keeping their texts or outputs. For
// [{"passed":true},{"passed":null},[false]] the tally is 3 in total and 1 passed.
Result<CriteriaTally> read_tally(JsonReader& r) {
  CriteriaTally tally;
  if (r.take_null()) return tally;
  BM_JSON_CHECK(r.begin_array());
  while (true) {
    bool more = false;
    BM_JSON_READ(more, r.next_element());
    if (!more) return tally;
    std::optional<bool> passed;
    // A criterion may also come as an array holding just the passed value. An empty one counts as
    // not passed; a second element is an error.
    if (r.peek() == '[') {
      BM_JSON_CHECK(r.begin_array());
      BM_JSON_READ(more, r.next_element());
      if (more) {
        BM_JSON_READ(passed, r.read_opt_bool());
        BM_JSON_READ(more, r.next_element());
        if (more) return std::unexpected(r.error("invalid length 2, expected struct Shape with 1 element"));
      }
    } else {
      BM_JSON_CHECK(r.begin_object());
      bool seen = false;
      while (true) {
        std::optional<std::string_view> key;
        BM_JSON_READ(key, r.next_key());
        if (!key) break;
        // The other fields of a criterion are skipped without a check on their presence, so an
        // entry lacking id or text is still counted.
        if (*key != "passed") {
          BM_JSON_CHECK(r.skip_value());
          continue;
        }
        if (seen) return std::unexpected(r.error(system::duplicate_field("passed")));
        seen = true;
        BM_JSON_READ(passed, r.read_opt_bool());
      }
    }
    // Both counters stop at 65535 instead of running on. An unset result raises the total but not
    // the passed count, so passed cannot exceed total.
    if (tally.total < 65535) ++tally.total;
    if (passed.value_or(false) && tally.passed < 65535) ++tally.passed;
  }
}

// Keeps just whether a commit is recorded: null and an empty string both give false.
Result<bool> read_merged_commit(JsonReader& r) {
  std::optional<std::string> text;
  BM_JSON_READ(text, r.read_opt_string());
  return text && !text->empty();
}

// Reads one value for the field at this position in kWireKeys. Both forms handled by read_wire
// come through here, so a field has the same type and null rules in either.
Result<void> read_wire_field(JsonReader& r, MissionWire& w, int index) {
  switch (index) {
    case 0:
      BM_JSON_READ(w.id, r.read_i64());
      break;
    case 1:
      BM_JSON_READ(w.title, r.read_string());
      break;
    case 2:
      BM_JSON_READ(w.display_title, r.read_opt_string());
      break;
    case 3:
      BM_JSON_READ(w.goal, r.read_string());
      break;
    case 4:
      BM_JSON_READ(w.status, r.read_string());
      break;
    case 5:
      BM_JSON_READ(w.waiting_on, r.read_opt_string());
      break;
    case 6:
      BM_JSON_READ(w.criteria, read_tally(r));
      break;
    case 7:
      BM_JSON_READ(w.directory, r.read_opt_string());
      break;
    case 8:
      BM_JSON_READ(w.branch, r.read_opt_string());
      break;
    case 9:
      BM_JSON_READ(w.base_directory, r.read_opt_string());
      break;
    case 10:
      BM_JSON_READ(w.base_branch, r.read_opt_string());
      break;
    case 11:
      BM_JSON_READ(w.agent, r.read_opt_string());
      break;
    case 12:
      BM_JSON_READ(w.finished, r.read_opt_bool());
      break;
    case 13:
      BM_JSON_READ(w.lined, r.read_opt_f64());
      break;
    case 14:
      BM_JSON_READ(w.conflict, r.read_opt_bool());
      break;
    case 15:
      BM_JSON_READ(w.blocked, r.read_opt_string());
      break;
    case 16:
      BM_JSON_READ(w.stuck, r.read_opt_bool());
      break;
    case 17:
      BM_JSON_READ(w.queued, r.read_opt_bool());
      break;
    case 18:
      BM_JSON_READ(w.paused, r.read_opt_bool());
      break;
    case 19:
      BM_JSON_READ(w.created, r.read_opt_f64());
      break;
    case 20:
      BM_JSON_READ(w.updated, r.read_opt_f64());
      break;
    case 21:
      BM_JSON_READ(w.bot, r.read_opt_string());
      break;
    case 22:
      BM_JSON_READ(w.memory_wait, r.read_opt_string());
      break;
    case 23:
      BM_JSON_READ(w.cleanup_pid, r.read_opt_i64());
      break;
    case 24:
      BM_JSON_READ(w.cleanup_at, r.read_opt_f64());
      break;
    case 25:
      BM_JSON_READ(w.merged_commit, read_merged_commit(r));
      break;
    case 26:
      // Null must be taken before read_found, which expects an array or an object.
      if (r.take_null()) {
        w.left_work.reset();
      } else {
        Found found;
        BM_JSON_READ(found, read_found(r));
        w.left_work = std::move(found);
      }
      break;
    case 27:
      BM_JSON_READ(w.left_work_aged_at, r.read_opt_u64());
      break;
    case 28:
      BM_JSON_READ(w.blocked_at, r.read_opt_f64());
      break;
    case 29:
      BM_JSON_READ(w.blocked_tries, r.read_opt_i64());
      break;
    case 30:
      // The field records whether any value other than null was given. That value still has to be
      // skipped, or the reader would be left standing in front of it.
      w.finished_as = !r.take_null();
      if (w.finished_as) BM_JSON_CHECK(r.skip_value());
      break;
  }
  return {};
}

// Positions in kWireKeys of id, title, goal and status; displayTitle sits between them at 2 and is
// optional.
constexpr int kWireRequired[] = {0, 1, 3, 4};

// Accepts a mission either as an object with named keys or as an array of values in kWireKeys
// order. The first character decides, and nothing is consumed before that.
Result<MissionWire> read_wire(JsonReader& r) {
  MissionWire w;
  SeenKeys seen;
  if (r.peek() == '[') {
    BM_JSON_CHECK(r.begin_array());
    // The array form has no names, so all positions must be filled, optional ones with null. After
    // 5 values the error reports length 5.
    for (int index = 0; index < static_cast<int>(kWireKeys.size()); ++index) {
      bool more = false;
      BM_JSON_READ(more, r.next_element());
      if (!more)
        return std::unexpected(
            r.error(fmt::format("invalid length {}, expected struct MissionWire with 31 elements", index)));
      BM_JSON_CHECK(read_wire_field(r, w, index));
    }
    // One more step has to find the end of the array; it also moves the reader past the closing
    // bracket.
    bool more = false;
    BM_JSON_READ(more, r.next_element());
    if (more) return std::unexpected(r.error("trailing characters"));
    return w;
  }
  BM_JSON_CHECK(r.begin_object());
  while (true) {
    std::optional<std::string_view> key;
    BM_JSON_READ(key, r.next_key());
    if (!key) break;
    int index = mission_wire_key_index(*key);
    if (index < 0) {
      // An unknown key is dropped, but its value must still be read past to reach the next key.
      BM_JSON_CHECK(r.skip_value());
      continue;
    }
    if (!seen.mark(index)) return std::unexpected(r.error(system::duplicate_field(*key)));
    BM_JSON_CHECK(read_wire_field(r, w, index));
  }
  // Needed for the object form alone, since the array form already demands every position.
  for (int required : kWireRequired)
    if (!seen.has(required)) return std::unexpected(r.error(system::missing_field(kWireKeys[required])));
  return w;
}

// Runs one reader over the whole text and then demands its end, so text left after a valid value
// makes the decoding fail.
template <typename T, typename Read>
std::expected<T, std::string> decode_whole(std::string_view text, Read&& read) {
  JsonReader reader(text);
  T value;
  BM_JSON_READ(value, read(reader));
  BM_JSON_CHECK(reader.expect_end());
  return value;
}

// The push_opt helpers leave out an unset field entirely instead of writing null, which keeps the
// record short.
void push_opt_string(system::CompactObjectWriter& w, std::string_view key, const std::optional<std::string>& v) {
  if (v) system::push_plain_json_string(w.key(key), *v);
}
void push_opt_bool(system::CompactObjectWriter& w, std::string_view key, const std::optional<bool>& v) {
  // The key is written inside the condition; calling key for an unset value would leave a name
  // without a value.
  if (v) w.key(key) += *v ? "true" : "false";
}
void push_opt_i64(system::CompactObjectWriter& w, std::string_view key, const std::optional<std::int64_t>& v) {
  if (v) w.key(key) += fmt::format("{}", *v);
}
void push_opt_f64(system::CompactObjectWriter& w, std::string_view key, const std::optional<double>& v) {
  if (v) system::push_json_float(w.key(key), *v);
}

// Appends to the caller's string, so encode_mission can build its array in place. Known fields
// come first in a fixed order, then the extra values gathered on reading.
void push_criterion(std::string& out, const Criterion& c) {
  system::CompactObjectWriter w(out);
  w.key("id") += fmt::format("{}", c.id);
  system::push_plain_json_string(w.key("text"), c.text);
  push_opt_string(w, "check", c.check);
  push_opt_bool(w, "passed", c.passed);
  push_opt_string(w, "output", c.output);
  push_opt_f64(w, "seconds", c.seconds);
  system::push_extra_keys(w, c.extra, kCriterionKeys);
  w.close();
}

}  // namespace

double mission_time_now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before the Unix epoch is treated as standing exactly on it.
  if (nanos < 0) return -978307200.0;
  // Whole seconds and the remainder are converted separately, because the full nanosecond count is
  // too large for a double to hold exactly.
  return static_cast<double>(nanos / 1'000'000'000) + static_cast<double>(nanos % 1'000'000'000) / 1e9 - 978307200.0;
}

// A negative result means that the wire form does not know the key.
int mission_wire_key_index(std::string_view key) { return system::key_index(kWireKeys, key); }

// Reads the folder and its files from either a two-element array, folder first, or an object. Both
// values are required in each form, and unknown object keys are skipped.
Result<Found> read_found(JsonReader& r) {
  Found found;
  if (r.peek() == '[') {
    BM_JSON_CHECK(r.begin_array());
    bool more = false;
    BM_JSON_READ(more, r.next_element());
    if (!more) return std::unexpected(r.error("invalid length 0, expected struct Found with 2 elements"));
    BM_JSON_READ(found.folder, r.read_string());
    BM_JSON_READ(more, r.next_element());
    if (!more) return std::unexpected(r.error("invalid length 1, expected struct Found with 2 elements"));
    BM_JSON_READ(found.files, system::read_string_array(r));
    // Asking for a further element confirms that the array ends here and consumes its closing
    // bracket.
    BM_JSON_READ(more, r.next_element());
    if (more) return std::unexpected(r.error("trailing characters"));
    return found;
  }
  BM_JSON_CHECK(r.begin_object());
  SeenKeys seen;
  while (true) {
    std::optional<std::string_view> key;
    BM_JSON_READ(key, r.next_key());
    if (!key) break;
    // The two indexes serve the duplicate check and the required checks below, in place of a key
    // table.
    int index = *key == "folder" ? 0 : *key == "files" ? 1 : -1;
    if (index < 0) {
      BM_JSON_CHECK(r.skip_value());
      continue;
    }
    if (!seen.mark(index)) return std::unexpected(r.error(system::duplicate_field(*key)));
    if (index == 0) {
      BM_JSON_READ(found.folder, r.read_string());
      continue;
    }
    BM_JSON_READ(found.files, system::read_string_array(r));
  }
  if (!seen.has(0)) return std::unexpected(r.error(system::missing_field("folder")));
  if (!seen.has(1)) return std::unexpected(r.error(system::missing_field("files")));
  return found;
}

std::optional<Found> found_from_json(const Json& value) {
  // The value is written as text and read again, so the strict reader's rules hold for parsed
  // values too. The replace handler substitutes invalid UTF-8, where the default one would throw.
  auto found = decode_whole<Found>(value.dump(-1, ' ', false, Json::error_handler_t::replace), read_found);
  // The reason for a failure is dropped; the caller learns just that the value does not fit.
  if (!found) return std::nullopt;
  return std::move(*found);
}

// Takes the check from a one-element array or an object. In the object form a missing check is
// accepted and stays unset, while an empty array is an error.
Result<CriterionCheck> read_criterion_check(JsonReader& r) {
  CriterionCheck c;
  if (r.peek() == '[') {
    BM_JSON_CHECK(r.begin_array());
    bool more = false;
    BM_JSON_READ(more, r.next_element());
    if (!more) return std::unexpected(r.error("invalid length 0, expected struct CriterionCheck with 1 element"));
    BM_JSON_READ(c.check, r.read_opt_string());
    BM_JSON_READ(more, r.next_element());
    if (more) return std::unexpected(r.error("trailing characters"));
    return c;
  }
  BM_JSON_CHECK(r.begin_object());
  bool seen = false;
  while (true) {
    std::optional<std::string_view> key;
    BM_JSON_READ(key, r.next_key());
    // The end of the object is the normal way out of this loop, with or without a check found.
    if (!key) return c;
    if (*key != "check") {
      BM_JSON_CHECK(r.skip_value());
      continue;
    }
    if (seen) return std::unexpected(r.error(system::duplicate_field("check")));
    seen = true;
    BM_JSON_READ(c.check, r.read_opt_string());
  }
}

// Gives nothing when the value has the wrong shape, which differs from a result whose check is
// unset.
std::optional<CriterionCheck> criterion_check_from_json(const Json& value) {
  auto check =
      decode_whole<CriterionCheck>(value.dump(-1, ' ', false, Json::error_handler_t::replace), read_criterion_check);
  if (!check) return std::nullopt;
  return std::move(*check);
}

// Text with a syntax error, a repeated known key or a missing required one gives an error
// sentence, with no partly filled mission.
std::expected<Mission, std::string> decode_mission(std::string_view text) {
  return decode_whole<Mission>(text, read_mission);
}

std::expected<MissionWire, std::string> decode_mission_wire(std::string_view text) {
  return decode_whole<MissionWire>(text, read_wire);
}

// A parsed document has no repeated keys left, so its compact text decodes strictly
// exactly when the document converts by the record's rules.
std::expected<Mission, std::string> mission_from_document(const Json& document) {
  return decode_mission(document.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Goes through text like mission_from_document, so a document and its written form are judged by
// the same wire rules.
std::expected<MissionWire, std::string> mission_wire_from_document(const Json& document) {
  return decode_mission_wire(document.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Writes compact JSON with a fixed field order, so equal missions give equal text. Required fields
// are written even when empty; optional ones appear when set.
std::string encode_mission(const Mission& m) {
  std::string out;
  out.reserve(256);
  system::CompactObjectWriter w(out);
  w.key("id") += fmt::format("{}", m.id);
  system::push_plain_json_string(w.key("title"), m.title);
  system::push_plain_json_string(w.key("goal"), m.goal);
  system::push_plain_json_string(w.key("status"), m.status);
  push_opt_string(w, "statusBeforeWait", m.status_before_wait);
  push_opt_string(w, "waitingOn", m.waiting_on);
  // The array is built through the string that key returns and must be closed before the next key
  // is written. It appears as [] when there are no criteria.
  std::string& criteria = w.key("criteria");
  criteria += '[';
  for (std::size_t i = 0; i < m.criteria.size(); ++i) {
    if (i) criteria += ',';
    push_criterion(criteria, m.criteria[i]);
  }
  criteria += ']';
  push_opt_string(w, "directory", m.directory);
  push_opt_string(w, "branch", m.branch);
  push_opt_string(w, "baseDirectory", m.base_directory);
  push_opt_string(w, "baseBranch", m.base_branch);
  push_opt_string(w, "agent", m.agent);
  push_opt_bool(w, "finished", m.finished);
  push_opt_string(w, "grader", m.grader);
  push_opt_f64(w, "lined", m.lined);
  push_opt_string(w, "summary", m.summary);
  push_opt_string(w, "commit", m.commit);
  push_opt_bool(w, "conflict", m.conflict);
  push_opt_string(w, "blocked", m.blocked);
  push_opt_bool(w, "stuck", m.stuck);
  push_opt_bool(w, "queued", m.queued);
  push_opt_bool(w, "paused", m.paused);
  push_opt_bool(w, "graded", m.graded);
  push_opt_i64(w, "regrades", m.regrades);
  push_opt_i64(w, "sentBack", m.sent_back);
  push_opt_string(w, "hookProblem", m.hook_problem);
  push_opt_f64(w, "created", m.created);
  push_opt_f64(w, "updated", m.updated);
  // Extra values follow the known fields. Leaving this step out would erase on the next save
  // whatever read_mission did not recognise.
  system::push_extra_keys(w, m.extra, kMissionKeys);
  w.close();
  return out;
}

}  // namespace bm::mission
