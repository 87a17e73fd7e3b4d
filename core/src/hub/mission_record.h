#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"
#include "system/json_extra_keys.h"
#include "system/json_reader.h"

namespace bm::hub {

// One mission file in a hub's `missions` folder, named by the mission's id. It is read
// whole as `Mission` (typed keys plus every other key, written back in its order) and
// lightly as `MissionWire` for listings.

// Seconds since 2001-01-01 00:00:00 UTC, the time unit of mission files.
double mission_time_now();

struct Criterion {
  std::int64_t id = 0;
  std::string text;
  std::optional<std::string> check;
  std::optional<bool> passed;
  std::optional<std::string> output;
  std::optional<double> seconds;
  system::ExtraKeys extra;
  bool operator==(const Criterion&) const = default;
};

struct Mission {
  std::int64_t id = 0;
  std::string title;
  std::string goal;
  std::string status;
  std::optional<std::string> status_before_wait;
  std::optional<std::string> waiting_on;
  std::vector<Criterion> criteria;
  std::optional<std::string> directory;
  std::optional<std::string> branch;
  std::optional<std::string> base_directory;
  std::optional<std::string> base_branch;
  std::optional<std::string> agent;
  std::optional<bool> finished;
  std::optional<std::string> grader;
  std::optional<double> lined;
  std::optional<std::string> summary;
  std::optional<std::string> commit;
  std::optional<bool> conflict;
  std::optional<std::string> blocked;
  std::optional<bool> stuck;
  std::optional<bool> queued;
  std::optional<bool> paused;
  std::optional<bool> graded;
  std::optional<std::int64_t> regrades;
  std::optional<std::int64_t> sent_back;
  std::optional<std::string> hook_problem;
  std::optional<double> created;
  std::optional<double> updated;
  system::ExtraKeys extra;
  bool operator==(const Mission&) const = default;
};

// The 28 typed key names of `Mission`, in the order they are written.
extern const std::array<std::string_view, 28> kMissionKeys;

// The work a mission left over: the value of its extra key `leftWork`.
struct Found {
  std::string folder;
  std::vector<std::string> files;
  bool operator==(const Found&) const = default;
};

struct CriteriaTally {
  std::uint16_t total = 0;
  std::uint16_t passed = 0;
  bool operator==(const CriteriaTally&) const = default;
};

// The light view of a mission file; other keys are skipped.
struct MissionWire {
  std::int64_t id = 0;
  std::string title;
  std::optional<std::string> display_title;
  std::string goal;
  std::string status;
  std::optional<std::string> waiting_on;
  CriteriaTally criteria;
  std::optional<std::string> directory;
  std::optional<std::string> branch;
  std::optional<std::string> base_directory;
  std::optional<std::string> base_branch;
  std::optional<std::string> agent;
  std::optional<bool> finished;
  std::optional<double> lined;
  std::optional<bool> conflict;
  std::optional<std::string> blocked;
  std::optional<bool> stuck;
  std::optional<bool> queued;
  std::optional<bool> paused;
  std::optional<double> created;
  std::optional<double> updated;
  std::optional<std::string> bot;
  std::optional<std::string> memory_wait;
  std::optional<std::int64_t> cleanup_pid;
  std::optional<double> cleanup_at;
  bool merged_commit = false;
  std::optional<Found> left_work;
  std::optional<std::uint64_t> left_work_aged_at;
  std::optional<double> blocked_at;
  std::optional<std::int64_t> blocked_tries;
  bool finished_as = false;
  bool operator==(const MissionWire&) const = default;
};

// One criterion as the mission digest reads it.
struct CriterionCheck {
  std::optional<std::string> check;
};

// Strict decodes: one JSON value and nothing but white space after it; a typed key
// twice, a missing required key or a value of the wrong type refuses the record.
[[nodiscard]] std::expected<Mission, std::string> decode_mission(std::string_view text);
[[nodiscard]] std::expected<MissionWire, std::string> decode_mission_wire(std::string_view text);
// The same rules applied to an already parsed value (where a repeated key has collapsed).
[[nodiscard]] std::expected<Mission, std::string> mission_from_document(const Json& document);
[[nodiscard]] std::expected<MissionWire, std::string> mission_wire_from_document(const Json& document);

// A check request's "list": an array of criterion objects read strictly, the reader
// left past the closing bracket. The first error, with its line and column, and no list.
[[nodiscard]] system::JsonReader::Result<std::vector<Criterion>> read_criterion_list(system::JsonReader& reader);

// Compact text in the written form: typed keys in order, unset ones left out, then the
// extra keys (typed names among them skipped so that no key is written twice).
std::string encode_mission(const Mission& mission);

// `Found` and `CriterionCheck` from the reader (object or array form) or from a value;
// the value forms give none for anything that does not read.
[[nodiscard]] system::JsonReader::Result<Found> read_found(system::JsonReader& reader);
std::optional<Found> found_from_json(const Json& value);
[[nodiscard]] system::JsonReader::Result<CriterionCheck> read_criterion_check(system::JsonReader& reader);
std::optional<CriterionCheck> criterion_check_from_json(const Json& value);

}  // namespace bm::hub
