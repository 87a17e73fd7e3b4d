/*
 * Reads a shared workflow and its bots from JSON, each record steered by a compile-time table of
 * rows. A record may come as an object or as an array: read_share_record looks at the first
 * character without consuming it, and both paths then fill the same TableRecord from the same
 * table. Errors pass up through BM_TRY, so a caller gets a complete record or the first error, not
 * a half-filled one.
 */
#include "workflow/share_entries.h"

#include <fmt/format.h>

#include "system/expected.h"
#include "system/json_record_table.h"

namespace bm::workflow {

using system::JsonReader;
template <typename T>
using Result = JsonReader::Result<T>;

namespace {

[[nodiscard]] Result<void> read_share_steps(JsonReader& r, ShareWorkflow& w) {
  if (r.peek() != '[') return std::unexpected(r.type_error("a sequence"));
  w.steps = BM_TRY(read_step_list(r));
  return {};
}

[[nodiscard]] Result<void> read_share_routine(JsonReader& r, ShareWorkflow& w) {
  // An explicit null is consumed here and means no schedule; without this branch it would reach
  // read_routine as if it were a routine.
  if (r.take_null()) {
    w.routine.reset();
    return {};
  }
  w.routine = BM_TRY(read_routine(r));
  return {};
}

// Row order is part of the format: in the array form, element 0 fills the first row, element 1 the
// second. Moving a row changes how existing arrays are read.
constexpr auto kShareWorkflowTable = system::record_table<ShareWorkflow>({
    {"name", system::member<&ShareWorkflow::name>, system::Presence::required},
    {"steps", read_share_steps},
    {"routine", read_share_routine},
});

constexpr auto kShareBotTable = system::record_table<ShareBot>({
    {"name", system::member<&ShareBot::name>, system::Presence::required},
    {"role", system::member<&ShareBot::role>, system::Presence::required},
    {"engine", system::member<&ShareBot::engine>},
});

// The array form: values in row order, stopping early only after the required rows.
template <const auto& Table, std::size_t I = 0>
[[nodiscard]] Result<void> read_share_elements(JsonReader& r, system::record_detail::TableRecord<Table>& record,
                                               std::string_view name) {
  constexpr std::size_t n = system::record_detail::kRows<Table>;
  bool more = false;
  more = BM_TRY(r.next_element());
  // All rows are filled, so the array must end here: a fourth element in a bot's array is an
  // error, not ignored.
  if constexpr (I == n) {
    if (more) return std::unexpected(r.error("trailing characters"));
    return {};
  } else {
    if (!more) {
      if (Table.rows[I].presence == system::Presence::optional) return {};
      return std::unexpected(r.error(fmt::format("invalid length {}, expected struct {} with {} elements", I, name, n)));
    }
    BM_TRY((system::record_detail::read_row<Table, I>(r, record)));
    return read_share_elements<Table, I + 1>(r, record, name);
  }
}

template <const auto& Table>
[[nodiscard]] Result<system::record_detail::TableRecord<Table>> read_share_record(JsonReader& r, std::string_view name) {
  system::record_detail::TableRecord<Table> record;
  if (r.peek() == '[') {
    BM_TRY(r.begin_array());
    BM_TRY((read_share_elements<Table>(r, record, name)));
  } else if (r.peek() == '{') {
    BM_TRY(system::read_record_object<Table>(r, record));
  } else {
    return std::unexpected(r.type_error(fmt::format("struct {}", name)));
  }
  return record;
}

}  // namespace

Result<ShareWorkflow> read_share_workflow(JsonReader& r) {
  return read_share_record<kShareWorkflowTable>(r, "ShareWorkflow");
}

Result<std::vector<ShareBot>> read_share_bots(JsonReader& r) {
  if (r.peek() != '[') return std::unexpected(r.type_error("a sequence"));
  // Each bot picks its own form, so one list may mix objects and arrays.
  return system::read_array_of(r, [](JsonReader& reader) { return read_share_record<kShareBotTable>(reader, "ShareBot"); });
}

}  // namespace bm::workflow
