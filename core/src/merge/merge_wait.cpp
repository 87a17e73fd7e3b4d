/*
 * Keeps the grading and waiting marks among a mission's extra keys and turns them into the line
 * the user sees. The mark writers share one read, change and save step under a process-wide lock,
 * while clear_grading_marks edits a record its caller holds and leaves the saving to it.
 * GradingGuard takes the same lock when it is destroyed, to remove marks that a grading left on
 * disk. For reading, read_merge_wait looks up the queue when that is needed, and merge_wait_view
 * prefers a grading in progress over any waiting text.
 */
#include "merge/merge_wait.h"

#include <fmt/format.h>
#include <optional>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "hub/issue_store.h"
#include "hub/mission_save.h"
#include "hub/mission_wait_sync.h"
#include "mission/merging/merge_queue.h"
#include "project/grading_progress.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::merge {
namespace {

// Built on first use, which C++ makes thread-safe. The mutex is not recursive, so code running
// under it must not call another of the mark writers.
std::mutex& mission_file_lock() {
  static std::mutex m;
  return m;
}

// A key holding anything but an object counts as absent. The pointer leads into the record's own
// extra keys, so read what you need from it before setting or removing a key.
const Json* object_key(const hub::Mission& m, std::string_view key) {
  const Json* v = m.extra.find(key);
  return v && v->is_object() ? v : nullptr;
}

// Accepts null so that it can be chained onto object_key; a value of another type, JSON null
// included, reads as absent.
std::optional<std::string> text_in(const Json* object, const char* key) {
  if (!object) return std::nullopt;
  auto it = object->find(key);
  if (it == object->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<double> number_in(const Json* object, const char* key) {
  if (!object) return std::nullopt;
  auto it = object->find(key);
  if (it == object->end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Reads, changes and saves under the mission-file lock; `change` says whether anything
// changed. Gives whether the mission was there to change.
template <typename Change>
bool change_mission(const std::filesystem::path& hub, std::int64_t id, Change&& change) {
  // Held from the read to the save: otherwise a mark saved by another thread in between would be
  // overwritten with this older copy.
  std::lock_guard lock(mission_file_lock());
  auto m = hub::read_mission_file(hub, id);
  if (!m || m->status == "merged") return false;
  // An unchanged mission still counts as present, but its file is not rewritten.
  if (!change(*m)) return true;
  // A failed save is only logged, so a true result does not prove that the mark is on disk.
  if (auto saved = hub::save_mission(hub, std::move(*m)); !saved)
    system::log_line("mission", fmt::format("{} finish stage not saved: {}", id, saved.error()));
  return true;
}

std::int64_t unix_millis(double since_2001) {
  double ms = std::round((since_2001 + 978'307'200.0) * 1000.0);
  if (std::isnan(ms)) return 0;
  // The literal is 2 to the 63rd, one more than the largest int64, hence "or equal".
  if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

}  // namespace

void mark_grading_started(const std::filesystem::path& hub, std::int64_t id,
                          const std::vector<std::int64_t>& pending) {
  bool marked = change_mission(hub, id, [&](hub::Mission& m) {
    m.extra.remove("mergeWait");
    Json grading = Json::object();
    grading["since"] = hub::mission_time_now();
    grading["pid"] = ::getpid();
    // Stays at the starting count, so that the view can work out the finished checks as the total
    // less those still pending.
    grading["total"] = pending.size();
    grading["pending"] = pending;
    m.extra.set("grading", std::move(grading));
    return true;
  });
  if (marked) system::log_line("mission", fmt::format("{} stage: grading, 0/{} check(s) done", id, pending.size()));
}

GradingGuard::GradingGuard(std::filesystem::path hub, std::int64_t mission, bool armed)
    : m_hub(std::move(hub)), m_mission(mission), m_armed(armed) {}

// Works on a fresh read of the file and, unlike change_mission, also cleans a mission that is
// already merged.
GradingGuard::~GradingGuard() {
  if (!m_armed) return;
  std::lock_guard lock(mission_file_lock());
  auto m = hub::read_mission_file(m_hub, m_mission);
  if (!m) return;
  bool grading = m->extra.remove("grading");
  bool asked = m->extra.remove("mergeAsked");
  // When the marks were already cleared, nothing is written or logged.
  if (!grading && !asked) return;
  if (auto saved = hub::save_mission(m_hub, std::move(*m)); !saved) return;
  system::log_line("mission", fmt::format("{} stage: grading guard cleared leaked grading mark after unwind or early "
                                          "exit",
                                          m_mission));
}

void mark_waiting_for_lock(const std::filesystem::path& hub, std::int64_t id, const std::optional<std::string>& holder) {
  bool changed = false;
  change_mission(hub, id, [&](hub::Mission& m) {
    const Json* wait = object_key(m, "mergeWait");
    auto held = text_in(wait, "holder");
    // Nothing changes when the same holder is already named, or when a mark without a holder
    // exists and the holder is still unknown. This keeps repeated calls from rewriting the file
    // and repeating the log line.
    if ((held && holder && *held == *holder) || (wait && !held && !holder)) return false;
    Json mark = Json::object();
    // The start of the wait outlives a change of holder: a mark from 100 that gets a new holder at
    // 160 keeps 100, so the elapsed time covers the whole wait.
    mark["since"] = number_in(wait, "since").value_or(hub::mission_time_now());
    mark["holder"] = holder ? Json(*holder) : Json(nullptr);
    m.extra.set("mergeWait", std::move(mark));
    changed = true;
    return true;
  });
  if (changed)
    system::log_line("mission", fmt::format("{} stage: waiting for the merge lock, held by {}", id,
                                            holder.value_or("another merge")));
}

void mark_waiting_to_merge(const std::filesystem::path& hub, std::int64_t id, const std::string& why) {
  bool changed = false;
  change_mission(hub, id, [&](hub::Mission& m) {
    const Json* wait = object_key(m, "mergeWait");
    // A missing reason differs from every text, even an empty one. The new mark replaces the whole
    // object, so an earlier holder goes and only the start is carried over.
    if (text_in(wait, "why") == why) return false;
    Json mark = Json::object();
    mark["since"] = number_in(wait, "since").value_or(hub::mission_time_now());
    mark["why"] = why;
    m.extra.set("mergeWait", std::move(mark));
    changed = true;
    return true;
  });
  if (changed)
    system::log_line("mission", fmt::format("{} stage: waiting to merge, not for the merge lock: {}", id, why));
}

bool clear_grading_marks(hub::Mission& m) {
  bool grading = m.extra.remove("grading");
  bool asked = m.extra.remove("mergeAsked");
  // Without a grading mark there is no stage to log, but a removed mergeAsked still has to be
  // saved, so its result is passed on.
  if (!grading) return asked;
  system::log_line("mission", fmt::format("{} stage: grading ended{}", m.id,
                                          asked ? ", with the merge pressed meanwhile" : ""));
  return true;
}

// Negative values and NaN count as 0. Fractions are cut and seconds are dropped from one hour on:
// 59.9 gives "59s", 125 gives "2m 5s" and 3725 gives "1h 2m".
std::string elapsed_text(double seconds, bool korean) {
  std::int64_t s = seconds > 0 ? static_cast<std::int64_t>(seconds) : 0;
  if (s >= 3600) return fmt::format(fmt::runtime(korean ? "{}시간 {}분" : "{}h {}m"), s / 3600, (s % 3600) / 60);
  if (s / 60 != 0) return fmt::format(fmt::runtime(korean ? "{}분 {}초" : "{}m {}s"), s / 60, s % 60);
  return fmt::format(fmt::runtime(korean ? "{}초" : "{}s"), s);
}

std::optional<std::string> merge_queue_ahead(const std::filesystem::path& hub, const hub::Mission& m,
                                             const std::vector<std::shared_ptr<const hub::MissionSummary>>& all,
                                             const std::map<std::int64_t, std::size_t>& positions) {
  if (!hub::mission_running_now(m) || m.extra.contains("mergeWait")) return std::nullopt;
  auto at = positions.find(m.id);
  // Position 1 has nobody ahead. Leaving here also keeps the unsigned subtraction below from
  // wrapping around at 0.
  if (at == positions.end() || at->second <= 1) return std::nullopt;
  // Must be spelled exactly as merge_queue_key spells it, since the two are compared. A mission at
  // position 3 looks for position 2 with the same base directory and branch.
  std::string key = fmt::format("{}|{}", m.base_directory.value_or(""), m.base_branch.value_or(""));
  for (const auto& other : all) {
    auto p = positions.find(other->id);
    if (p == positions.end() || p->second != at->second - 1 || mission::merge_queue_key(*other) != key) continue;
    if (auto issue = hub::find_issue_number(hub, other->id))
      return fmt::format("{}-{}", hub::ticket_prefix(hub), *issue);
    return fmt::format("#{}", other->id);
  }
  return std::nullopt;
}

std::optional<MergeWaitView> merge_wait_view(const hub::Mission& m, const std::optional<std::string>& ahead,
                                             bool korean, double now) {
  if (m.status == "merged") return std::nullopt;
  if (auto grading = project::grading_progress(m, now)) {
    // With 5 checks in total and 2 pending this shows 3/5; the floor of 0 covers a pending list
    // longer than the total.
    std::int64_t done = std::max<std::int64_t>(0, grading->total - static_cast<std::int64_t>(grading->pending.size()));
    std::string head = fmt::format("{} {}/{}", korean ? "채점 중" : "Grading", done, grading->total);
    std::string elapsed = elapsed_text(now - grading->since, korean);
    MergeWaitView view;
    if (m.extra.contains("mergeAsked")) {
      std::string_view suffix = korean ? " · 끝나면 병합" : " · merges when done";
      view.text = fmt::format("{} · {}{}", head, elapsed, suffix);
      // Leaves out the elapsed time, so this text changes only when the grading itself moves on.
      view.short_text = fmt::format("{}{}", head, suffix);
    } else {
      view.text = fmt::format("{} · {}", head, elapsed);
      view.short_text = head;
    }
    view.since = unix_millis(grading->since);
    return view;
  }
  // Tested after the grading, so a mission being graded gets its line even when it does not count
  // as running.
  if (!hub::mission_running_now(m)) return std::nullopt;
  const Json* wait = object_key(m, "mergeWait");
  // Without a marked start the time in line is used, then the last update, then now, which shows
  // as 0 seconds.
  double start = number_in(wait, "since").value_or(m.lined.value_or(m.updated.value_or(now)));
  std::string_view title = korean ? "병합 대기" : "Waiting to merge";
  auto behind = [&](const std::string& who) {
    return fmt::format(fmt::runtime(korean ? "병합 대기 · {} 병합 후" : "Waiting to merge · after {}"), who);
  };
  std::string head;
  // The most specific text wins: a stated reason, then the lock's holder, then the mission ahead
  // in the queue, then the bare title.
  if (auto why = text_in(wait, "why"))
    head = fmt::format("{} · {}", title, *why);
  else if (auto holder = text_in(wait, "holder"))
    head = behind(*holder);
  else if (ahead)
    head = behind(*ahead);
  else
    head = std::string(title);
  return MergeWaitView{fmt::format("{} · {}", head, elapsed_text(now - start, korean)), head, unix_millis(start)};
}

std::optional<MergeWaitView> read_merge_wait(const std::filesystem::path& hub, const hub::Mission& m) {
  if (m.paused.value_or(false)) return std::nullopt;
  std::optional<std::string> ahead;
  if (hub::mission_running_now(m)) {
    // All missions are read only when there is no wait mark, because merge_queue_ahead gives
    // nothing for a mission that has one.
    if (!m.extra.contains("mergeWait")) {
      auto all = hub::read_missions(hub);
      ahead = merge_queue_ahead(hub, m, all, mission::merge_queue_positions(all));
    }
  } else if (!m.extra.contains("grading")) {
    return std::nullopt;
  }
  return merge_wait_view(m, ahead, system::ui_is_korean(), hub::mission_time_now());
}

}  // namespace bm::merge
