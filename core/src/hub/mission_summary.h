#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hub/mission_record.h"
#include "hub/thin_text.h"

namespace bm::hub {

enum class MissionStatus : std::uint8_t { planning = 0, running = 1, merged = 2, waiting = 3, stopped = 4, other = 5 };
using MissionStatusCode = MissionStatus;

// The remaining optional fields of a mission, allocated only when one of them is set.
struct MissionRareFields {
  std::string status_text;  // status code `other`
  std::optional<std::string> display_title, waiting_on, blocked, memory_wait;
  std::optional<std::string> base_directory, base_branch, agent, bot;  // texts that could not be interned
  std::optional<double> lined, cleanup_at, blocked_at;
  std::optional<std::int64_t> cleanup_pid, blocked_tries;
  std::optional<std::uint64_t> left_work_aged_at;
  std::optional<bool> conflict;
  std::optional<hub::Found> left_work;
  bool operator==(const MissionRareFields&) const = default;
};

// The out-of-line part of a mission summary: a goal that differs from the title, a
// branch not of issue-key form, the rare fields; each only when present.
struct MissionRarePart {
  ThinText goal;
  ThinText branch;
  std::unique_ptr<const MissionRareFields> fields;
};

// What the summary cache keeps of one mission file for listings: immutable, shared,
// 72 bytes before its texts. Repeated short texts are ids into the short-text table.
struct MissionSummary {
  ThinText title;
  ThinText directory_text;  // absent for a merged mission whose folder went back to the pool
  std::int64_t id = 0;
  double created_time = 0;  // NaN when absent
  double updated_time = 0;  // NaN when absent
  // A branch of the form PREFIX-NUMBER: the prefix padded with zero bytes and the
  // number (0 when the branch is not kept this way).
  std::array<char, 4> branch_prefix{};
  std::uint32_t branch_number = 0;
  std::unique_ptr<const MissionRarePart> rare;
  std::uint16_t base_directory_id = 0, base_branch_id = 0, agent_id = 0, bot_id = 0;
  hub::CriteriaTally criteria;
  // Two-bit codes (0 absent, 1 no, 2 yes): finished at bit 0, stuck 2, queued 4, paused 6;
  // then mergedCommit at bit 8 and finishedAs at bit 9.
  std::uint16_t flags = 0;
  MissionStatusCode status_code = MissionStatusCode::other;

  std::string_view status() const;
  // The goal; a goal that was not kept equals the title up to surrounding white space.
  std::string_view goal() const;
  // Texts are views into the summary or the short-text table, valid while the summary lives.
  std::optional<std::string_view> directory() const;
  std::optional<std::string> branch() const;
  std::optional<std::string_view> base_directory() const;
  std::optional<std::string_view> base_branch() const;
  std::optional<std::string_view> agent() const;
  std::optional<std::string_view> bot() const;
  std::optional<std::string_view> display_title() const;
  std::optional<std::string_view> waiting_on() const;
  std::optional<std::string_view> blocked() const;
  std::optional<std::string_view> memory_wait() const;
  std::optional<bool> finished() const;
  std::optional<bool> stuck() const;
  std::optional<bool> queued() const;
  std::optional<bool> paused() const;
  std::optional<bool> conflict() const;
  bool merged_commit() const;
  bool finished_as() const;
  std::optional<double> created() const;
  std::optional<double> updated() const;
  std::optional<double> lined() const;
  std::optional<double> cleanup_at() const;
  std::optional<double> blocked_at() const;
  std::optional<std::int64_t> cleanup_pid() const;
  std::optional<std::int64_t> blocked_tries() const;
  std::optional<std::uint64_t> left_work_aged_at() const;
  const std::optional<hub::Found>& left_work() const;

  const MissionRareFields* rare_fields() const { return rare ? rare->fields.get() : nullptr; }
};

MissionSummary pack_mission_summary(hub::MissionWire wire);

// A branch of issue-key form (1 to 4 capitals or digits led by a capital, "-", a
// number from 1 without a leading zero that fits 32 bits), split; none otherwise.
std::optional<std::pair<std::array<char, 4>, std::uint32_t>> issue_key_branch(std::string_view branch);

// 72 plus each held text rounded up to 16, plus the out-of-line parts.
std::uint64_t summary_memory_size(const MissionSummary& summary);

}  // namespace bm::hub
