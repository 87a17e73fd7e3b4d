/*
 * Stores a short progress note and its time on a mission, then answers with the note as saved.
 * mission_progress checks the argument and finds the mission, by the id given or else by the
 * caller's session. save_progress_note then applies the rules and writes the record. Each note
 * replaces the one before it.
 */
#include "mission_tools/mission_progress.h"

#include <fmt/format.h>


#include "mission_tools/mission_card.h"
#include "store/store_mission_facts.h"
#include "store/store_missions.h"
#include "system/log.h"
#include "system/text.h"
#include "tools/issue_text.h"

namespace bm::mcp {
namespace {

// The refusal texts below spell out 500 themselves, so a new limit has to be changed there too.
constexpr std::size_t kMaxNote = 500;

// Refuses a merged mission first, then an empty or overlong note, and logs each of these refusals.
// Returns the record as saved, which the reply is built from.
[[nodiscard]] std::expected<Json, std::string> save_progress_note(const HubContext& project, std::string_view note,
                                                                  const Json& mission, const std::string& caller) {
  std::int64_t number = json_int_field(mission, "id");
  const std::string* status = json_string_field(mission, "status");
  if (status && *status == "merged") {
    system::log_line("mission", fmt::format("{} progress refused by {}: the mission is merged", number, caller));
    return std::unexpected(fmt::format("Mission {} is merged. A progress note is kept only while it is open.", number));
  }
  // Trimmed before it is measured: a note of blanks is refused as empty, and spaces around a note
  // of 500 characters do not push it over the limit.
  std::string kept(system::trim(note));
  std::size_t chars = system::utf8_char_count(kept);
  std::optional<std::string> refusal;
  if (kept.empty())
    refusal = "The progress note is empty. mission_progress takes one line of what the mission is doing, at most 500 "
              "characters.";
  else if (chars > kMaxNote)
    refusal = fmt::format("The progress note is {} characters. mission_progress keeps at most 500.", chars);
  if (refusal) {
    system::log_line("mission", fmt::format("{} progress refused by {}: {}", number, caller, *refusal));
    return std::unexpected(*refusal);
  }
  // The change is made on a copy, so the caller's mission stays as it was when the save fails.
  Json changed = mission;
  json_put_string(changed, "progress", kept);
  // Written with every note, so the time belongs to the text stored beside it.
  json_put_value(changed, "progressAt", now_since_2001());
  auto saved = save_mission_json(project, changed);
  if (!saved) return std::unexpected(saved.error());
  system::log_line("mission", fmt::format("{} progress noted by {} ({} chars)", number, caller, chars));
  return saved;
}

}  // namespace

ToolReply mission_progress(const HubCall& call, const Json& arguments, const ToolCallContext& context) {
  auto note = arguments.find("note");
  if (note == arguments.end() || !note->is_string()) return std::unexpected(std::string("Missing argument \"note\"."));
  std::optional<Json> mission;
  // A given id decides alone: if it does not resolve, the call fails and does not fall back to the
  // session's mission.
  if (arguments.contains("id")) {
    auto named = mission_id_arg_json(call.project, arguments);
    if (!named) return std::unexpected(named.error());
    mission = std::move(*named);
  } else {
    mission = session_mission_json(call.project, context.caller, context.working_folder);
    if (!mission)
      return std::unexpected(std::string("There is no open mission for this session. Pass id, the mission's number."));
  }
  auto saved = save_progress_note(call.project, note->get<std::string>(), *mission, context.caller);
  if (!saved) return std::unexpected(saved.error());
  auto at = json_number_field(*saved, "progressAt");
  const std::string* progress = json_string_field(*saved, "progress");
  // Spacing is collapsed for the reply only; the stored note was just trimmed at its ends.
  return fmt::format("noted on {} at {}: {}", mission_json_label(call.project, *saved), at ? hub_time_text(*at) : "",
                     collapse_space(progress ? *progress : std::string()));
}

}  // namespace bm::mcp
