/*
 * A mission's light record is packed into a fixed 72-byte summary, and the accessors undo that
 * packing on demand. Common values sit inline as codes, flag bits, NaN-marked times and ids of
 * shared texts, while unusual ones go to a separately allocated part that many missions can do
 * without. Each encoding in pack_mission_summary has its counterpart in an accessor, so the two
 * must change together. The memory count follows the same layout and depends on the fixed size
 * checked at the end.
 */
#include "hub/mission_summary.h"

#include <cmath>
#include <limits>
#include <optional>
#include <variant>

#include "hub/packed_fields.h"
#include "system/short_text.h"
#include "system/text.h"

namespace bm::hub {
namespace {

// Each three-state value takes two bits, hence the steps of two; single bits start at 8. Finished
// yes (2) with queued no (1) gives 2 + (1 << 4) = 18.
constexpr int kFinishedShift = 0;
constexpr int kStuckShift = 2;
constexpr int kQueuedShift = 4;
constexpr int kPausedShift = 6;
constexpr std::uint16_t kMergedCommit = 1u << 8;
constexpr std::uint16_t kFinishedAs = 1u << 9;

// Text that matches no code becomes `other`, and the packer then keeps the original words in the
// rare fields.
MissionStatusCode status_code_of(std::string_view status) {
  if (status == "planning") return MissionStatusCode::planning;
  if (status == "running") return MissionStatusCode::running;
  if (status == "merged") return MissionStatusCode::merged;
  if (status == "waiting") return MissionStatusCode::waiting;
  if (status == "stopped") return MissionStatusCode::stopped;
  return MissionStatusCode::other;
}

// The closing separator is part of the match, so a path that ends in "/.pool" itself is not a
// slot. Both separator styles are accepted.
bool in_pool_slot(std::string_view directory) {
  return directory.find("/.pool/") != std::string_view::npos || directory.find("\\.pool\\") != std::string_view::npos;
}

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// NaN marks an absent time, which leaves 0 usable as a real one. A NaN in the input therefore
// reads back as absent.
double time_or_nan(const std::optional<double>& t) {
  return t && !std::isnan(*t) ? *t : std::numeric_limits<double>::quiet_NaN();
}

std::optional<double> nan_to_absent(double t) { return std::isnan(t) ? std::nullopt : std::optional<double>(t); }

// One shared empty record that lives to the end of the program. The packer compares against it,
// and accessors can return references into it when a summary has no rare fields.
const MissionRareFields& no_fields() {
  static const MissionRareFields empty;
  return empty;
}

bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Accepts only branches that MissionSummary::branch can rebuild letter for letter: "AB-12" becomes
// A, B, two zero bytes and 12. "AB-012" is refused because it would come back as "AB-12", and
// "AB-0" because number 0 means that no key is kept.
std::optional<std::pair<std::array<char, 4>, std::uint32_t>> issue_key_branch(std::string_view branch) {
  std::size_t dash = branch.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 4) return std::nullopt;
  std::string_view prefix = branch.substr(0, dash), number = branch.substr(dash + 1);
  if (!is_capital(prefix[0])) return std::nullopt;
  for (char c : prefix)
    if (!is_capital(c) && !is_digit(c)) return std::nullopt;
  // Ten digits are enough for the largest 32-bit number, 4294967295, and cannot overflow the
  // 64-bit sum; 4294967296 passes here and is refused after the loop.
  if (number.empty() || number[0] == '0' || number.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : number) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  std::array<char, 4> packed{};
  for (std::size_t i = 0; i < prefix.size(); ++i) packed[i] = prefix[i];
  return std::make_pair(packed, static_cast<std::uint32_t>(value));
}

// Takes the record by value so that its longer texts can be moved out. The inline members are
// filled first, and the rare parts are allocated last, once it is known whether they hold
// anything.
MissionSummary pack_mission_summary(hub::MissionWire w) {
  MissionSummary s;
  MissionRareFields fields;
  s.title = ThinText(w.title);
  s.id = w.id;
  s.created_time = time_or_nan(w.created);
  s.updated_time = time_or_nan(w.updated);
  s.status_code = status_code_of(w.status);
  if (s.status_code == MissionStatusCode::other) fields.status_text = std::move(w.status);
  s.criteria = w.criteria;

  // A merged mission whose folder went back to the worktree pool (or that has none)
  // no longer owns a folder, and its branch is usually its issue key.
  bool merged_path = false;
  // A recorded clean-up process or time keeps the folder in the summary, even for a merged
  // mission.
  if (s.status_code == MissionStatusCode::merged && !w.cleanup_pid && !w.cleanup_at)
    merged_path = w.queued.value_or(false) || !w.directory || in_pool_slot(*w.directory);
  if (!merged_path) s.directory_text = ThinText::from(w.directory);
  ThinText branch_text;
  if (w.branch) {
    // The short form is tried only for these merged missions; a running mission on "AB-12" keeps
    // its branch as text.
    auto key = merged_path ? issue_key_branch(*w.branch) : std::nullopt;
    if (key) {
      s.branch_prefix = key->first;
      s.branch_number = key->second;
    } else {
      branch_text = ThinText(*w.branch);
    }
  }

  ThinText goal_text;
  // Goals that differ from the title only in outer white space are not stored, and goal() then
  // answers with the title.
  if (system::trim(w.goal) != system::trim(w.title)) goal_text = ThinText(w.goal);

  // A text that cannot be interned lands in `fields` instead, so these calls must come before
  // `fields` is compared and boxed.
  s.base_directory_id = intern_optional(w.base_directory, fields.base_directory);
  s.base_branch_id = intern_optional(w.base_branch, fields.base_branch);
  s.agent_id = intern_optional(w.agent, fields.agent);
  s.bot_id = intern_optional(w.bot, fields.bot);

  s.flags =
      static_cast<std::uint16_t>(tri_state_code(w.finished) << kFinishedShift | tri_state_code(w.stuck) << kStuckShift |
                                 tri_state_code(w.queued) << kQueuedShift | tri_state_code(w.paused) << kPausedShift);
  if (w.merged_commit) s.flags |= kMergedCommit;
  if (w.finished_as) s.flags |= kFinishedAs;

  fields.display_title = std::move(w.display_title);
  fields.waiting_on = std::move(w.waiting_on);
  fields.blocked = std::move(w.blocked);
  fields.memory_wait = std::move(w.memory_wait);
  fields.lined = w.lined;
  fields.cleanup_at = w.cleanup_at;
  fields.blocked_at = w.blocked_at;
  fields.cleanup_pid = w.cleanup_pid;
  fields.blocked_tries = w.blocked_tries;
  fields.left_work_aged_at = w.left_work_aged_at;
  fields.conflict = w.conflict;
  fields.left_work = std::move(w.left_work);

  std::unique_ptr<const MissionRareFields> boxed;
  // The box is const once made, so every rare field has to be set above this line. If all equal
  // their defaults, nothing is allocated.
  if (!(fields == no_fields())) boxed = std::make_unique<const MissionRareFields>(std::move(fields));
  // A goal or branch text alone also needs the outer part, whose `fields` pointer then stays null.
  if (goal_text || branch_text || boxed) {
    auto part = std::make_unique<MissionRarePart>();
    part->goal = std::move(goal_text);
    part->branch = std::move(branch_text);
    part->fields = std::move(boxed);
    s.rare = std::move(part);
  }
  return s;
}

std::string_view MissionSummary::status() const {
  switch (status_code) {
    case MissionStatusCode::planning:
      return "planning";
    case MissionStatusCode::running:
      return "running";
    case MissionStatusCode::merged:
      return "merged";
    case MissionStatusCode::waiting:
      return "waiting";
    case MissionStatusCode::stopped:
      return "stopped";
    case MissionStatusCode::other:
      break;
  }
  // An empty status also packs as `other` but does not by itself cause a box; with no box the
  // answer is an empty view, which is the same text.
  const MissionRareFields* f = rare_fields();
  return f ? std::string_view(f->status_text) : std::string_view();
}

std::string_view MissionSummary::goal() const {
  if (rare && rare->goal) return rare->goal.view();
  return title.view();
}

std::optional<std::string_view> MissionSummary::directory() const {
  if (!directory_text) return std::nullopt;
  return directory_text.view();
}

// Returns an owned string, unlike the other text accessors, because the short form is put together
// on each call. A nonzero number selects that form, and the zero bytes padding the prefix are
// skipped.
std::optional<std::string> MissionSummary::branch() const {
  if (branch_number) {
    std::string out;
    for (char c : branch_prefix)
      if (c) out += c;
    out += '-';
    out += std::to_string(branch_number);
    return out;
  }
  if (rare && rare->branch) return rare->branch.str();
  return std::nullopt;
}

// Both branches are const lvalues of one type, so the result refers to the stored field and is not
// a copy. The views and the reference returned below rely on that.
#define BM_RARE(field) (rare_fields() ? rare_fields()->field : no_fields().field)

// The counterpart of intern_optional: the id gives the shared text, and the rare field covers a
// text that was not interned.
std::optional<std::string_view> MissionSummary::base_directory() const {
  return id_or_own(base_directory_id, BM_RARE(base_directory));
}
std::optional<std::string_view> MissionSummary::base_branch() const {
  return id_or_own(base_branch_id, BM_RARE(base_branch));
}
std::optional<std::string_view> MissionSummary::agent() const { return id_or_own(agent_id, BM_RARE(agent)); }
std::optional<std::string_view> MissionSummary::bot() const { return id_or_own(bot_id, BM_RARE(bot)); }
std::optional<std::string_view> MissionSummary::display_title() const { return view_of(BM_RARE(display_title)); }
std::optional<std::string_view> MissionSummary::waiting_on() const { return view_of(BM_RARE(waiting_on)); }
std::optional<std::string_view> MissionSummary::blocked() const { return view_of(BM_RARE(blocked)); }
std::optional<std::string_view> MissionSummary::memory_wait() const { return view_of(BM_RARE(memory_wait)); }
// The mask 3 cuts out this value's two bits after the shift.
std::optional<bool> MissionSummary::finished() const { return tri_state_value((flags >> kFinishedShift) & 3); }
std::optional<bool> MissionSummary::stuck() const { return tri_state_value((flags >> kStuckShift) & 3); }
std::optional<bool> MissionSummary::queued() const { return tri_state_value((flags >> kQueuedShift) & 3); }
std::optional<bool> MissionSummary::paused() const { return tri_state_value((flags >> kPausedShift) & 3); }
// Kept among the rare fields and not in `flags`, so a set value, even false, causes the
// allocation.
std::optional<bool> MissionSummary::conflict() const { return BM_RARE(conflict); }
bool MissionSummary::merged_commit() const { return flags & kMergedCommit; }
bool MissionSummary::finished_as() const { return flags & kFinishedAs; }
std::optional<double> MissionSummary::created() const { return nan_to_absent(created_time); }
std::optional<double> MissionSummary::updated() const { return nan_to_absent(updated_time); }
std::optional<double> MissionSummary::lined() const { return BM_RARE(lined); }
std::optional<double> MissionSummary::cleanup_at() const { return BM_RARE(cleanup_at); }
std::optional<double> MissionSummary::blocked_at() const { return BM_RARE(blocked_at); }
std::optional<std::int64_t> MissionSummary::cleanup_pid() const { return BM_RARE(cleanup_pid); }
std::optional<std::int64_t> MissionSummary::blocked_tries() const { return BM_RARE(blocked_tries); }
std::optional<std::uint64_t> MissionSummary::left_work_aged_at() const { return BM_RARE(left_work_aged_at); }
// The reference points into the summary or the shared empty record, so it must not outlive the
// summary.
const std::optional<hub::Found>& MissionSummary::left_work() const { return BM_RARE(left_work); }

#undef BM_RARE

// An estimate built from reserved sizes, not text lengths. Title and folder texts reserving 20 and
// 40 bytes count as 32 and 48, so a summary without a rare part gives 72 + 32 + 48 = 152.
std::uint64_t summary_memory_size(const MissionSummary& s) {
  std::uint64_t size = 72 + ceil16(s.title.reserved()) + ceil16(s.directory_text.reserved());
  if (!s.rare) return size;
  // The fixed 32 stands for the out-of-line part itself, before its texts.
  size += 32 + ceil16(s.rare->goal.reserved()) + ceil16(s.rare->branch.reserved());
  const MissionRareFields* f = s.rare->fields.get();
  if (!f) return size;
  size += sizeof(MissionRareFields) + ceil16(f->status_text.capacity());
  for (const auto* text : {&f->display_title, &f->waiting_on, &f->blocked, &f->memory_wait, &f->base_directory,
                           &f->base_branch, &f->agent, &f->bot})
    if (*text) size += ceil16(text->value().capacity());
  if (f->left_work) {
    // Each slot the file list has reserved counts 32 bytes, used or not; the names' own texts are
    // added below.
    size += ceil16(f->left_work->folder.capacity()) + f->left_work->files.capacity() * 32;
    for (const auto& file : f->left_work->files) size += ceil16(file.capacity());
  }
  return size;
}

// A new or wider member that changes the size stops the build here; the 72 in summary_memory_size
// must then change as well.
static_assert(sizeof(MissionSummary) == 72, "the summary cache counts mission summaries as 72 bytes");

}  // namespace bm::hub
