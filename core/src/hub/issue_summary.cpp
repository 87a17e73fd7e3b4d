/*
 * Packs a decoded issue into the small record kept for boards and lists, and reads the fields back
 * out of it. Decoding yields an IssueWire, which pack_issue_summary consumes: short texts become
 * ids in one 64-bit word beside the status and flags, and whatever does not fit goes to a rare
 * record that exists only when needed. The accessors undo this, trying the packed form first and
 * the rare record second, so packing and reading must agree on every shift and on 0 meaning "look
 * in the rare record".
 */
#include "hub/issue_summary.h"

#include <algorithm>
#include <optional>
#include <variant>

#include "hub/issue_wire.h"
#include "hub/packed_fields.h"
#include "system/short_text.h"

namespace bm::hub {
namespace {

constexpr int kAssigneeShift = 0;
constexpr int kAuthorShift = 14;
constexpr int kWaitingOnShift = 28;
constexpr int kStartingShift = 42;
constexpr int kStatusShift = 56;
constexpr int kUnseenShift = 60;
constexpr int kFollowsShift = 62;
constexpr std::uint64_t kIdMask = 0x3FFF;
constexpr std::int64_t kMostInlineMission = 2'147'483'647;

// One shared default record, so accessors that return references have something lasting to refer
// to when a summary has no rare record.
const IssueRareFields& no_rare() {
  static const IssueRareFields empty;
  return empty;
}

// Cuts the id to 14 bits so that it cannot spill into the neighbouring field; the largest id that
// fits is 16383.
std::uint64_t id_bits(std::uint16_t id, int shift) { return (std::uint64_t{id} & kIdMask) << shift; }

}  // namespace

// An optional that is set but empty still differs from the default, so an empty `labels` list gets
// a box and stays distinct from absent labels.
std::unique_ptr<const IssueRareFields> box_rare_fields(IssueRareFields fields) {
  if (fields == no_rare()) return nullptr;
  return std::make_unique<const IssueRareFields>(std::move(fields));
}

IssueSummary pack_issue_summary(IssueWire w) {
  IssueSummary s;
  IssueRareFields rare;
  s.title = ThinText(w.title);
  s.id = w.id;
  s.created = w.created;
  s.updated = w.updated;
  s.comment_count = static_cast<std::uint32_t>(std::min<std::size_t>(w.comments.size(), UINT32_MAX));

  std::uint64_t packed = 0;
  packed |= id_bits(intern_or_keep(w.assignee, rare.assignee), kAssigneeShift);
  // Only the first comment is consulted: if it has no author, the issue has none either, even when
  // a later comment names one.
  std::optional<std::string> author =
      w.author ? std::move(w.author) : (w.comments.empty() ? std::nullopt : std::move(w.comments.front().author));
  packed |= id_bits(intern_optional(author, rare.author), kAuthorShift);
  packed |= id_bits(intern_optional(w.waiting_on, rare.waiting_on), kWaitingOnShift);
  packed |= id_bits(intern_optional(w.starting, rare.starting), kStartingShift);
  packed |= static_cast<std::uint64_t>(w.status.code) << kStatusShift;
  packed |= std::uint64_t{tri_state_code(w.unseen)} << kUnseenShift;
  if (w.follows) packed |= std::uint64_t{1} << kFollowsShift;
  s.packed = packed;

  if (w.status.code == IssueStatusCode::other) rare.status_text = std::move(w.status.other);
  // 0 in `mission_inline` means "not here", so 2147483647 is stored inline while 0, -5 and
  // 2147483648 go to the rare record. An absent mission also takes the else branch, where it
  // leaves the rare field at its default.
  if (w.mission && *w.mission >= 1 && *w.mission <= kMostInlineMission)
    s.mission_inline = static_cast<std::uint32_t>(*w.mission);
  else
    rare.mission = w.mission;
  rare.labels = std::move(w.labels);
  rare.due = std::move(w.due);
  rare.retried = std::move(w.retried);
  rare.start_failed = w.start_failed;
  rare.goal_loop = w.goal_loop;
  // Boxing comes last because it compares the whole record with the default; a field set after it
  // would be lost.
  s.rare = box_rare_fields(std::move(rare));
  return s;
}

IssueStatusCode IssueSummary::status_code() const {
  auto code = static_cast<std::uint8_t>((packed >> kStatusShift) & 0xF);
  // Four bits can hold up to 15, so 6 to 15 are read as `other` rather than cast to values the
  // enum does not name.
  return code <= 5 ? static_cast<IssueStatusCode>(code) : IssueStatusCode::other;
}

std::string_view IssueSummary::status() const {
  IssueStatusCode code = status_code();
  // The BoardStatus is a temporary, but for the five known codes its text is a string literal, so
  // the view outlives it. Code `other` must not go this way, since its view would point into the
  // destroyed temporary.
  if (code != IssueStatusCode::other) return BoardStatus{code, {}}.text();
  return rare ? std::string_view(rare->status_text) : std::string_view();
}

std::string_view IssueSummary::assignee() const {
  auto id = static_cast<std::uint16_t>((packed >> kAssigneeShift) & kIdMask);
  if (id) return system::short_text(id);
  return rare && rare->assignee ? std::string_view(*rare->assignee) : std::string_view();
}

std::optional<std::string_view> IssueSummary::author() const {
  // Both arms of the conditional are const lvalues, so no record is copied and the text handed on
  // is the one owned by the summary.
  return id_or_own(static_cast<std::uint16_t>((packed >> kAuthorShift) & kIdMask), (rare ? *rare : no_rare()).author);
}
std::optional<std::string_view> IssueSummary::waiting_on() const {
  return id_or_own(static_cast<std::uint16_t>((packed >> kWaitingOnShift) & kIdMask),
                   (rare ? *rare : no_rare()).waiting_on);
}
std::optional<std::string_view> IssueSummary::starting() const {
  return id_or_own(static_cast<std::uint16_t>((packed >> kStartingShift) & kIdMask),
                   (rare ? *rare : no_rare()).starting);
}

std::optional<std::int64_t> IssueSummary::mission() const {
  if (mission_inline) return mission_inline;
  // A mission of 0 in the file comes back as 0 from here, not as absent, because packing put it in
  // the rare record.
  return rare ? rare->mission : std::nullopt;
}

std::optional<bool> IssueSummary::unseen() const { return tri_state_value((packed >> kUnseenShift) & 3); }

bool IssueSummary::follows() const { return (packed >> kFollowsShift) & 1; }

const std::optional<std::vector<std::string>>& IssueSummary::labels() const {
  return (rare ? *rare : no_rare()).labels;
}
const std::optional<Json>& IssueSummary::due() const { return (rare ? *rare : no_rare()).due; }
const std::optional<std::string>& IssueSummary::retried() const { return (rare ? *rare : no_rare()).retried; }
std::optional<bool> IssueSummary::start_failed() const { return (rare ? *rare : no_rare()).start_failed; }
std::optional<bool> IssueSummary::goal_loop() const { return (rare ? *rare : no_rare()).goal_loop; }

// An estimate that counts reserved capacity rather than text length. Interned texts add nothing,
// as they are held in a table shared by all summaries, and a `due` value counts a flat 64 bytes
// whatever its size.
std::uint64_t issue_summary_weight(const IssueSummary& s) {
  std::uint64_t size = 120 + ceil16(s.title.reserved());
  if (!s.rare) return size;
  const IssueRareFields& r = *s.rare;
  size += sizeof(IssueRareFields) + ceil16(r.status_text.capacity());
  for (const auto* text : {&r.assignee, &r.author, &r.waiting_on, &r.starting, &r.retried})
    if (*text) size += ceil16(text->value().capacity());
  if (r.labels) {
    size += r.labels->capacity() * sizeof(std::string);
    for (const auto& label : *r.labels) size += ceil16(label.capacity());
  }
  if (r.due) size += 64;
  return size;
}

[[nodiscard]] std::expected<IssueSummary, std::string> decode_issue_summary(std::string_view bytes) {
  auto wire = decode_issue_wire(bytes);
  if (!wire) return std::unexpected(wire.error());
  return pack_issue_summary(std::move(*wire));
}

[[nodiscard]] std::expected<IssueSummary, std::string> issue_summary_from_document(const Json& document) {
  auto wire = issue_wire_from_document(document);
  if (!wire) return std::unexpected(wire.error());
  return pack_issue_summary(std::move(*wire));
}

}  // namespace bm::hub
