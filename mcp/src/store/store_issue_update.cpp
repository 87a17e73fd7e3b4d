/*
 * Saves a changed issue and keeps the fields that depend on its status in step with it.
 * update_issue_record compares the incoming record with the stored one, settles the waiting
 * fields, the unseen mark and the work times, writes the file to the board or the archive, and
 * last brings a linked mission's wait in line. The record is edited as ExtraKeys and turned back
 * into Json for writing. tag_issue_hotfix changes only the labels and saves through the same
 * function, so the same status rules apply to it.
 */
#include "store/store_issue_update.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>

#include "hub/issue_status.h"
#include "store/store_issues.h"
#include "store/store_mission_facts.h"
#include "store/store_missions.h"
#include "store/store_text.h"
#include "system/json_extra_keys.h"
#include "system/json_writer.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

// The refusal text in update_issue_record spells out the same five names, so the two have to
// change together.
constexpr std::string_view kStatuses[] = {"todo", "waiting", "doing", "review", "done"};

// Brings its own leading space, so log lines can append it directly and end cleanly when there is
// no actor.
std::string by_text(std::string_view actor) { return actor.empty() ? std::string() : fmt::format(" by {}", actor); }

void log_issue(const std::string& line) { system::log_line("issue", line); }

// Makes a missing field equal to an empty one, so going from no assignee to "" is not logged as a
// change.
std::string text_or_empty(const Json& object, std::string_view key) {
  const std::string* s = json_string_field(object, key);
  return s ? *s : std::string();
}

system::ExtraKeys to_keys(const Json& object) {
  system::ExtraKeys keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.set(it.key(), it.value());
  return keys;
}

Json from_keys(const system::ExtraKeys& keys) {
  Json object = Json::object();
  for (const auto& [key, value] : keys) object[key] = value;
  return object;
}

// The label is written in the language of the interface, so a board used in both languages can
// hold either form.
bool is_hotfix_label(std::string_view label) { return label == "Hotfix" || label == "핫픽스"; }

// The earlier of a start and now; a now that is no number leaves the start.
double capped_at_now(double start, double now) { return std::isnan(now) ? start : std::min(start, now); }

}  // namespace

// Uses the first positive time out of the given start and the issue's created time, and now when
// there is neither. With now at 800, a start of 500 gives 500 and one of 900 is cut to 800; a
// start of 0 counts as none. The record gets the json_time form, the caller the plain number.
double stamp_work_started(std::optional<double> start, Json& issue, double now) {
  double stamp = now;
  if (start && *start > 0) {
    stamp = capped_at_now(*start, now);
  } else if (auto created = json_number_field(issue, "created"); created && *created > 0) {
    stamp = capped_at_now(*created, now);
  }
  json_put_value(issue, "workStarted", json_time(stamp));
  return stamp;
}

[[nodiscard]] std::expected<Json, std::string> update_issue_record(const HubContext& ctx, const Json& record, std::string_view actor) {
  const std::string* status_field = json_string_field(record, "status");
  bool known = false;
  for (auto s : kStatuses) known = known || (status_field && *status_field == s);
  // Checked before anything is read or written, so a missing or unknown status changes nothing on
  // disk.
  if (!known) return std::unexpected(std::string("Status must be one of: todo, waiting, doing, review, done."));
  const std::string status = *status_field;
  const std::int64_t id = json_int_field(record, "id");
  const std::optional<Json> stored = read_issue_json(ctx, id);
  const std::string old_status = stored ? text_or_empty(*stored, "status") : std::string();
  const std::string by = by_text(actor);

  system::ExtraKeys w = to_keys(record);
  // Needs the stored copy, and runs before the check for workStarted below, which then sees what
  // was carried over.
  if (stored) hub::carry_issue_work_times(w, to_keys(*stored));

  if (status == "waiting") {
    // A new wait makes the note about the previous one obsolete.
    w.remove("waitEnded");
    if (const Json* on = w.find("waitingOn"); on && on->is_string()) {
      // The reason is kept as its summary line; if that comes out empty the key goes, so no blank
      // reason is stored.
      std::string line = first_line_summary(on->get_ref<const std::string&>());
      if (line.empty())
        w.remove("waitingOn");
      else
        w.set("waitingOn", line);
    }
  } else {
    // Copied out before the key is removed, because the note about the ended wait still needs the
    // text. A reason that is not text is dropped without a log line.
    std::optional<std::string> reason;
    if (const Json* on = w.find("waitingOn")) {
      if (on->is_string()) reason = on->get<std::string>();
      w.remove("waitingOn");
      if (reason)
        log_issue(fmt::format("#{} waiting reason cleared ({} chars): status is {}", id,
                              system::utf8_char_count(*reason), status));
    }
    // Only a real move out of waiting leaves a comment; a leftover reason on an issue that was not
    // waiting is just cleared. push_comment works on Json, so the keys are converted there and
    // back, and w must be replaced or the comment would be lost.
    if (stored && old_status == "waiting") {
      std::string note = hub::wait_ended_note(reason, hub::MoveReason::ByHand, status);
      Json comment = new_comment_object(actor.empty() ? "Brindlemor" : actor, note, true, now_since_2001());
      comment["kind"] = "waitEnded";
      Json object = from_keys(w);
      push_comment(object, std::move(comment));
      json_put_string(object, "waitEnded", note);
      w = to_keys(object);
      log_issue(fmt::format("#{} wait ended -> {}{}: note left", id, status, by));
    }
  }

  if (status != "review" && w.contains("unseen")) {
    w.remove("unseen");
    log_issue(fmt::format("#{} unseen mark cleared: status is {}", id, status));
  }

  const double now = now_since_2001();
  w.set("updated", json_time(now));

  bool flag = false;
  double backfill = 0;
  bool started_is_number = w.find("workStarted") && w.find("workStarted")->is_number();
  if (!(stored && old_status == "todo") && !started_is_number) {
    std::optional<Json> mission;
    if (const Json* m = w.find("mission"); m && m->is_number())
      if (auto n = json_as_int(*m)) mission = read_mission_json(ctx, *n);
    const Json* assignee = w.find("assignee");
    bool assigned = assignee && assignee->is_string() && !assignee->get_ref<const std::string&>().empty();
    // One sign of earlier work is enough: it was doing, it has an assignee, or its mission has
    // begun.
    if (old_status == "doing" || assigned || (mission && mission_line_facts(*mission).begun)) {
      // The mission's created time wins over the issue's. With 400 on the mission and 300 on the
      // issue the backfill is 400; without a mission it is 300. If no positive time is found, flag
      // stays false and the 0 is not meant as a time.
      std::optional<double> b;
      if (mission)
        if (auto created = json_number_field(*mission, "created"); created && *created > 0) b = created;
      if (!b)
        if (const Json* c = w.find("created"); c && c->is_number()) b = c->get<double>();
      if (b && *b > 0) {
        flag = true;
        backfill = *b;
      }
    }
  }
  hub::stamp_issue_work_times(w, id, old_status, status, now, backfill, flag);

  Json written = from_keys(w);
  const fs::path live = live_issue_path(ctx, id);
  const fs::path archived = archived_issue_path(ctx, id);
  std::error_code ec;
  const bool in_archive = fs::exists(archived, ec);
  // A done issue that is already archived is updated in place. Any other status writes the board
  // copy first and removes the archived one after that, so an interruption between the two leaves
  // two copies, not none.
  if (in_archive && status == "done") {
    if (auto r = write_json_object_file(ctx, written, archived); !r) return std::unexpected(r.error());
  } else {
    if (auto r = write_json_object_file(ctx, written, live); !r) return std::unexpected(r.error());
    if (in_archive && fs::remove(archived, ec))
      log_issue(fmt::format("#{} back on the board from the archive ({}){}", id, status, by));
  }

  // A record without a stored copy has nothing to compare with, so no move or assignment is logged
  // for it.
  if (stored) {
    if (old_status != status) log_issue(fmt::format("#{} {} -> {}{}", id, old_status, status, by));
    std::string before = text_or_empty(*stored, "assignee");
    std::string after = text_or_empty(written, "assignee");
    if (before != after) log_issue(fmt::format("#{} assigned to {}{}", id, after.empty() ? "nobody" : after, by));
  }

  // Entering, staying in or leaving waiting can change the mission's own wait. This comes after
  // the issue is written, so an error from saving the mission does not undo the issue. The mission
  // is saved only if reconciling changed it.
  if (status == "waiting" || (stored && old_status == "waiting")) {
    if (auto m = written.find("mission"); m != written.end() && m->is_number()) {
      if (auto mission = read_mission_json(ctx, json_as_int(*m).value_or(0))) {
        Json copy = *mission;
        reconcile_mission_wait(copy, &written);
        if (!json_objects_equal(copy, *mission))
          if (auto saved = save_mission_json(ctx, copy); !saved) return std::unexpected(saved.error());
      }
    }
  }
  return written;
}

[[nodiscard]] std::expected<std::optional<Json>, std::string> tag_issue_hotfix(const HubContext& ctx, const Json& record,
                                                                  std::string_view actor) {
  auto labels = json_string_list_field(record, "labels").value_or(std::vector<std::string>{});
  bool has_hotfix = false, has_suggested = false;
  for (const auto& l : labels) {
    has_hotfix = has_hotfix || is_hotfix_label(l);
    has_suggested = has_suggested || is_suggested_label(l);
  }
  // An empty result means the labels were already right and nothing was written. A suggested label
  // still present forces a rewrite even if the hotfix label is there.
  if (has_hotfix && !has_suggested) return std::optional<Json>();
  // The hotfix label goes first, in the current language, and replaces its other form: "Hotfix",
  // "ui" and a suggested label become "Hotfix", "ui", with the order of the rest kept.
  Json fresh = Json::array({system::ui_is_korean() ? "핫픽스" : "Hotfix"});
  for (const auto& l : labels)
    if (!is_hotfix_label(l) && !is_suggested_label(l)) fresh.push_back(l);
  Json copy = record;
  json_put_value(copy, "labels", fresh);
  auto written = update_issue_record(ctx, copy, actor);
  if (!written) return std::unexpected(written.error());
  std::string shown;
  for (const auto& l : json_string_list_field(*written, "labels").value_or(std::vector<std::string>{}))
    shown += (shown.empty() ? "" : ", ") + system::json_text(Json(l));
  log_issue(fmt::format("#{} tagged hotfix by {} (tags now [{}])", json_int_field(*written, "id"), actor, shown));
  return std::optional<Json>(std::move(*written));
}

}  // namespace bm::mcp
