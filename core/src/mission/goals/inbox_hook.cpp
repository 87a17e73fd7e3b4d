/*
 * Answers an agent tool's hook call with JSON, or with nothing when the agent may simply go on.
 * The input is filtered by event and agent first, and only then are the session's inbox messages
 * taken. Messages are delivered on each accepted event; a Stop without messages goes on to the
 * goal-loop decision for the session's mission.
 */
#include "mission/goals/inbox_hook.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "agent/session_record.h"
#include "mission/goals/goal_loop_stop.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mission {
namespace {

// Calls for other events end without an answer and without reaching the inbox.
constexpr std::array<std::string_view, 4> kHookEvents = {"Stop", "PostToolUse", "PostToolBatch", "UserPromptSubmit"};

// Both uses of a blocked stop, new messages and the goal loop, share this shape; the reason
// carries the text for the agent.
std::string stop_answer(std::string_view reason) {
  Json answer = Json::object();
  answer["decision"] = "block";
  answer["reason"] = reason;
  return system::json_text(answer);
}

// The session's mission as its record names it: the hub as text and an integer number.
std::optional<std::pair<std::string, std::int64_t>> session_mission(const std::filesystem::path& session_folder) {
  auto bytes = system::posix::read_file(session_folder / "meta.json");
  if (!bytes) return std::nullopt;
  // Parsing without exceptions turns broken JSON into a discarded value, which the object check
  // rejects.
  Json meta = Json::parse(*bytes, nullptr, false);
  if (!meta.is_object()) return std::nullopt;
  auto hub = meta.find("hub");
  auto mission = meta.find("mission");
  if (hub == meta.end() || !hub->is_string() || mission == meta.end()) return std::nullopt;
  auto id = json_int64(&*mission);
  if (!id) return std::nullopt;
  return std::pair{hub->get<std::string>(), *id};
}

}  // namespace

std::optional<std::string> inbox_hook_output(std::string_view event, const std::vector<agent::InboxMessage>& messages) {
  if (messages.empty()) return std::nullopt;
  std::vector<std::string_view> texts;
  for (const auto& m : messages) texts.push_back(system::trim(m.text));
  std::string text = fmt::format("New Brindlemor message{} while you work:\n\n{}", messages.size() == 1 ? "" : "s",
                                 fmt::join(texts, "\n\n"));
  // A Stop has to be blocked for the text to be acted on, while other events carry it as added
  // context under their own name.
  if (event == "Stop") return stop_answer(text);
  Json inner = Json::object();
  inner["hookEventName"] = event;
  inner["additionalContext"] = text;
  Json answer = Json::object();
  answer["hookSpecificOutput"] = std::move(inner);
  return system::json_text(answer);
}

std::optional<std::string> run_inbox_hook(std::string_view input, const std::filesystem::path& session_folder) {
  Json parsed = Json::parse(input, nullptr, false);
  // Unreadable input or input without an event name is handled as this event, so waiting messages
  // still get out as added context.
  std::string event = "PostToolUse";
  if (parsed.is_object())
    if (auto name = parsed.find("hook_event_name"); name != parsed.end() && name->is_string())
      event = name->get<std::string>();
  if (std::find(kHookEvents.begin(), kHookEvents.end(), event) == kHookEvents.end()) return std::nullopt;
  // A non-empty agent_id ends the call before the inbox is read, leaving the messages to a call
  // without one.
  if (parsed.is_object())
    if (auto agent = parsed.find("agent_id"); agent != parsed.end() && agent->is_string() &&
                                              !agent->get_ref<const std::string&>().empty())
      return std::nullopt;

  std::vector<agent::InboxMessage> messages = agent::take_inbox_messages(session_folder);
  std::filesystem::path last = session_folder.filename();
  if (last.empty()) last = session_folder.parent_path().filename();  // a trailing slash
  // A folder name need not be valid UTF-8, so it is converted before it goes into the log.
  std::string session = system::utf8_lossy(last.native());
  for (const auto& m : messages)
    system::log_line("inbox", fmt::format("message {} delivered to session {} by its {} hook ({} chars)", m.stamp,
                                          session, event, system::utf8_char_count(m.text)));
  // Messages go before the goal loop, so a stop that delivers them does not add to the mission's
  // streak.
  if (!messages.empty()) return inbox_hook_output(event, messages);
  if (event != "Stop") return std::nullopt;
  auto mission = session_mission(session_folder);
  if (!mission) return std::nullopt;
  // Asked only on Stop, because the decision itself counts a stop and saves the mission.
  auto reason = goal_loop_stop_decision(mission->first, mission->second, agent::now_since_2001());
  if (!reason) return std::nullopt;
  return stop_answer(*reason);
}

}  // namespace bm::mission
