#include "hub/mission_record.h"

#include <fmt/format.h>

#include <chrono>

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

[[nodiscard]] Result<std::vector<Criterion>> read_criteria(JsonReader& r);
[[nodiscard]] Result<CriteriaTally> read_tally(JsonReader& r);
[[nodiscard]] Result<bool> read_merged_commit(JsonReader& r);
[[nodiscard]] Result<void> read_left_work(JsonReader& r, MissionWire& w);
[[nodiscard]] Result<void> read_finished_as(JsonReader& r, MissionWire& w);

constexpr auto kCriterionTable = system::record_table<Criterion>({
    {"id", member<&Criterion::id>, required},
    {"text", member<&Criterion::text>, required},
    {"check", member<&Criterion::check>},
    {"passed", member<&Criterion::passed>},
    {"output", member<&Criterion::output>},
    {"seconds", member<&Criterion::seconds>},
});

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

constexpr auto kCriterionCheckTable = system::record_table<CriterionCheck>({
    {"check", member<&CriterionCheck::check>},
});

[[nodiscard]] Result<Criterion> read_criterion(JsonReader& r) {
  Criterion c;
  BM_TRY((system::read_record_object<kCriterionTable, &Criterion::extra>(r, c)));
  return c;
}

[[nodiscard]] Result<std::vector<Criterion>> read_criteria(JsonReader& r) {
  std::vector<Criterion> list;
  if (r.take_null()) return list;
  BM_TRY(r.begin_array());
  while (true) {
    bool more = false;
    more = BM_TRY(r.next_element());
    if (!more) return list;
    Criterion c;
    c = BM_TRY(read_criterion(r));
    list.push_back(std::move(c));
  }
}

[[nodiscard]] Result<void> read_mission(JsonReader& r, Mission& m) {
  return system::read_record_object<kMissionTable, &Mission::extra>(r, m);
}

[[nodiscard]] Result<CriteriaTally> read_tally(JsonReader& r) {
  CriteriaTally tally;
  if (r.take_null()) return tally;
  BM_TRY(r.begin_array());
  while (true) {
    bool more = false;
    more = BM_TRY(r.next_element());
    if (!more) return tally;
    std::optional<bool> passed;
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
        if (*key != "passed") {
          BM_TRY(r.skip_value());
          continue;
        }
        if (seen) return std::unexpected(r.error(system::duplicate_field("passed")));
        seen = true;
        passed = BM_TRY(r.read_opt_bool());
      }
    }
    if (tally.total < 65535) ++tally.total;
    if (passed.value_or(false) && tally.passed < 65535) ++tally.passed;
  }
}

[[nodiscard]] Result<bool> read_merged_commit(JsonReader& r) {
  std::optional<std::string> text;
  text = BM_TRY(r.read_opt_string());
  return text && !text->empty();
}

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
  w.finished_as = !r.take_null();
  if (w.finished_as) BM_TRY(r.skip_value());
  return {};
}

[[nodiscard]] Result<void> read_wire(JsonReader& r, MissionWire& w) {
  if (r.peek() == '[') return system::read_record_array<kWireTable>(r, w, "MissionWire");
  return system::read_record_object<kWireTable>(r, w);
}

template <typename T, typename Read>
[[nodiscard]] std::expected<T, std::string> decode_whole(std::string_view text, Read&& read) {
  JsonReader reader(text);
  T value;
  value = BM_TRY(read(reader));
  BM_TRY(reader.expect_end());
  return value;
}

void push_opt_string(system::CompactObjectWriter& w, std::string_view key, const std::optional<std::string>& v) {
  if (v) system::push_plain_json_string(w.key(key), *v);
}
void push_opt_bool(system::CompactObjectWriter& w, std::string_view key, const std::optional<bool>& v) {
  if (v) w.key(key) += *v ? "true" : "false";
}
void push_opt_i64(system::CompactObjectWriter& w, std::string_view key, const std::optional<std::int64_t>& v) {
  if (v) w.key(key) += fmt::format("{}", *v);
}
void push_opt_f64(system::CompactObjectWriter& w, std::string_view key, const std::optional<double>& v) {
  if (v) system::push_json_float(w.key(key), *v);
}

void push_criterion(std::string& out, const Criterion& c) {
  system::CompactObjectWriter w(out);
  w.key("id") += fmt::format("{}", c.id);
  system::push_plain_json_string(w.key("text"), c.text);
  push_opt_string(w, "check", c.check);
  push_opt_bool(w, "passed", c.passed);
  push_opt_string(w, "output", c.output);
  push_opt_f64(w, "seconds", c.seconds);
  system::push_extra_keys(w, c.extra, kCriterionTable.keys());
  w.close();
}

}  // namespace

const std::array<std::string_view, 28> kMissionKeys = kMissionTable.keys();

double mission_time_now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  if (nanos < 0) return -978307200.0;
  return static_cast<double>(nanos / 1'000'000'000) + static_cast<double>(nanos % 1'000'000'000) / 1e9 - 978307200.0;
}

[[nodiscard]] Result<Found> read_found(JsonReader& r) {
  Found found;
  if (r.peek() == '[')
    BM_TRY(system::read_record_array<kFoundTable>(r, found, "Found"));
  else
    BM_TRY(system::read_record_object<kFoundTable>(r, found));
  return found;
}

std::optional<Found> found_from_json(const Json& value) {
  auto found = decode_whole<Found>(value.dump(-1, ' ', false, Json::error_handler_t::replace), read_found);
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

std::optional<CriterionCheck> criterion_check_from_json(const Json& value) {
  auto check =
      decode_whole<CriterionCheck>(value.dump(-1, ' ', false, Json::error_handler_t::replace), read_criterion_check);
  if (!check) return std::nullopt;
  return std::move(*check);
}

[[nodiscard]] std::expected<Mission, std::string> decode_mission(std::string_view text) {
  return system::decode_record_text<Mission>(text, read_mission);
}

[[nodiscard]] std::expected<MissionWire, std::string> decode_mission_wire(std::string_view text) {
  return system::decode_record_text<MissionWire>(text, read_wire);
}

// A parsed document has no repeated keys left, so its compact text decodes strictly
// exactly when the document converts by the record's rules.
[[nodiscard]] std::expected<Mission, std::string> mission_from_document(const Json& document) {
  return decode_mission(document.dump(-1, ' ', false, Json::error_handler_t::replace));
}

[[nodiscard]] std::expected<MissionWire, std::string> mission_wire_from_document(const Json& document) {
  return decode_mission_wire(document.dump(-1, ' ', false, Json::error_handler_t::replace));
}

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
  system::push_extra_keys(w, m.extra, kMissionKeys);
  w.close();
  return out;
}

}  // namespace bm::hub
