/*
 * Reads the mission fields a briefing needs out of JSON text without building the whole document.
 * read_mission_head runs read_head over the text, which accepts an object or an array and hands
 * each value to read_head_value by its index. That index comes from the key table for objects and
 * from the position for arrays, so the table and the switch must stay in step.
 */
#include "hub/briefing_head.h"

#include <fmt/format.h>

#include <array>

#include "system/expected.h"
#include "system/json_reader.h"
#include "system/json_record_table.h"

namespace bm::hub {

using system::JsonReader;
template <typename T>
using Result = JsonReader::Result<T>;

namespace {

// The order is a contract: a key's place here is its case number in read_head_value and its
// position in the array form. Adding a key means changing all of these and the length message.
constexpr std::array<std::string_view, 17> kHeadKeys = {
    "status",  "title",    "displayTitle", "summary",    "updated", "graded", "ungraded",       "criteria",
    "blocked", "stuck",    "conflict",     "clash",      "startBlock", "agent", "engine", "limitedEngines",
    "usageLimitResume"};

// Null gives no list, while [] gives a list that is present but empty.
[[nodiscard]] Result<std::optional<std::vector<std::string>>> read_opt_list(JsonReader& r) {
  if (r.take_null()) return std::optional<std::vector<std::string>>{};
  std::vector<std::string> list;
  list = BM_TRY(system::read_string_array(r));
  return std::optional<std::vector<std::string>>{std::move(list)};
}

[[nodiscard]] Result<void> read_head_value(JsonReader& r, Head& head, int index) {
  switch (index) {
    case 0: head.status = BM_TRY(r.read_string()); break;
    case 1: head.title = BM_TRY(r.read_string()); break;
    case 2: head.display_title = BM_TRY(r.read_opt_string()); break;
    case 3: head.summary = BM_TRY(r.read_opt_string()); break;
    case 4: head.updated = BM_TRY(r.read_opt_f64()); break;
    case 5: head.graded = BM_TRY(r.read_opt_bool()); break;
    case 6: head.ungraded = BM_TRY(r.read_opt_bool()); break;
    case 7: head.criteria = BM_TRY(read_check_list(r)); break;
    case 8: head.blocked = BM_TRY(r.read_opt_string()); break;
    case 9: head.stuck = BM_TRY(r.read_opt_bool()); break;
    case 10: head.conflict = BM_TRY(r.read_opt_bool()); break;
    case 11: head.clash = BM_TRY(read_opt_list(r)); break;
    case 12: head.start_block = BM_TRY(r.read_opt_string()); break;
    case 13: head.agent = BM_TRY(r.read_opt_string()); break;
    case 14: head.engine = BM_TRY(r.read_opt_string()); break;
    case 15: head.limited_engines = BM_TRY(read_opt_list(r)); break;
    case 16: head.usage_limit_resume = BM_TRY(read_retry(r)); break;
  }
  return {};
}

[[nodiscard]] Result<void> read_head(JsonReader& r, Head& head) {
  if (r.peek() == '[') {
    BM_TRY(r.begin_array());
    for (int index = 0; index < static_cast<int>(kHeadKeys.size()); ++index) {
      bool more = false;
      more = BM_TRY(r.next_element());
      // The index equals the number of values already read, so an array of five reports length 5.
      if (!more) return std::unexpected(r.error(fmt::format("invalid length {}, expected struct Head with 17 elements", index)));
      BM_TRY(read_head_value(r, head, index));
    }
    bool more = false;
    more = BM_TRY(r.next_element());
    // An eighteenth value is refused rather than ignored.
    if (more) return std::unexpected(r.error("trailing characters"));
    return {};
  }
  if (r.peek() != '{') return std::unexpected(r.type_error("a mission"));
  system::SeenKeys seen;
  BM_TRY(r.begin_object());
  while (true) {
    std::optional<std::string_view> key;
    key = BM_TRY(r.next_key());
    if (!key) break;
    int index = system::key_index(kHeadKeys, *key);
    if (index < 0) {
      // The value must be consumed even though it is unused, or the reader would not stand at the
      // next key.
      BM_TRY(r.skip_value());
      continue;
    }
    // Checked before the value is read, so a repeat never overwrites the first. Unknown keys have
    // already been skipped and may repeat.
    if (!seen.mark(index)) return std::unexpected(r.error(system::duplicate_field(*key)));
    BM_TRY(read_head_value(r, head, index));
  }
  // Index 0 is the status. Other keys may be missing and keep their defaults, such as an empty
  // title.
  if (!seen.has(0)) return std::unexpected(r.error(system::missing_field("status")));
  return {};
}

}  // namespace

Result<std::vector<Check>> read_check_list(JsonReader& r) {
  // Tested up front so that null is an error here, unlike in read_opt_list.
  if (r.peek() != '[') return std::unexpected(r.type_error("a sequence"));
  return system::read_array_of(r, read_criterion_check);
}

std::expected<Head, std::string> read_mission_head(std::string_view text) {
  return system::decode_record_text<Head>(text, read_head);
}

}  // namespace bm::hub
