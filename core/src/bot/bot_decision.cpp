/*
 * Turns an engine's free-text answer into one typed decision, or none when it cannot be acted on.
 * It cuts out the JSON object, reads the fields several acts share, then branches on `act` and
 * checks the fields that act requires. The helpers turn missing or wrongly typed fields into empty
 * values, so each branch needs only an emptiness test.
 */
#include "bot/bot_decision.h"

#include <algorithm>
#include <optional>

#include "system/json.h"
#include "system/text.h"

namespace bm::bot {
namespace {

// Upper bound on the input handed to a workflow, in characters.
constexpr std::size_t kWorkflowInputChars = 2000;

// A missing key, a value that is not a string and plain blanks all give an empty string.
std::string text_field(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(system::trim(it->get_ref<const std::string&>()));
}

// A JSON integer, or the digits of a string read in order ("BRI-42" is 42).
std::optional<std::int64_t> number_of(const Json& value) {
  if (value.is_number_integer()) return json_int64(&value);
  if (!value.is_string()) return std::nullopt;
  std::string digits;
  for (char c : value.get_ref<const std::string&>())
    if (c >= '0' && c <= '9') digits.push_back(c);
  // A string without digits is no number, rather than 0.
  if (digits.empty()) return std::nullopt;
  return system::parse_plus_unsigned<std::int64_t>(digits);
}

std::optional<std::int64_t> number_field(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? std::nullopt : number_of(*it);
}

// `ref` wins when both keys are filled.
std::optional<std::string> ref_of(const Json& object) {
  std::string ref = text_field(object, "ref");
  if (ref.empty()) ref = text_field(object, "reference");
  if (ref.empty()) return std::nullopt;
  return ref;
}

}  // namespace

std::optional<BotDecision> parse_bot_decision(std::string_view answer, std::string_view default_channel) {
  // Taking the first opening and the last closing brace drops any prose or code fence around the
  // object, while nested objects stay whole.
  std::size_t open = answer.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t close = answer.rfind('}');
  if (close == std::string_view::npos || close < open) return std::nullopt;
  auto parsed = parse_json(answer.substr(open, close - open + 1));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& o = *parsed;

  std::string why = text_field(o, "why");
  std::string channel = text_field(o, "channel");
  // Strips every leading '#': "##general" becomes "general", and "##" becomes empty and so takes
  // the default below.
  channel.erase(0, channel.find_first_not_of('#') == std::string::npos ? channel.size() : channel.find_first_not_of('#'));
  // A name starting with '@' is a person or bot, not a channel, so the default is used.
  if (channel.empty() || channel.starts_with('@')) channel = std::string(default_channel);
  std::string act = system::to_lower(text_field(o, "act"));

  // Passing needs no other field; even an empty reason is accepted.
  if (act == "pass") return PassDecision{why};
  if (act == "say") {
    std::string text = text_field(o, "text");
    if (text.empty()) return std::nullopt;
    return SayDecision{channel, text, why};
  }
  if (act == "issue") {
    std::string title = text_field(o, "title");
    if (title.empty()) return std::nullopt;
    return IssueDecision{title, text_field(o, "body"), why};
  }
  if (act == "alert") {
    std::string title = text_field(o, "title");
    std::string text = text_field(o, "text");
    if (text.empty()) text = text_field(o, "body");
    if (title.empty() || text.empty()) return std::nullopt;
    std::string level = system::to_lower_ascii(text_field(o, "level"));
    // Any other level, or none, counts as info, so an odd level does not lose the alert.
    AlertLevel kind = level == "problem" ? AlertLevel::problem : level == "done" ? AlertLevel::done : AlertLevel::info;
    return AlertDecision{channel, title, text, kind, why};
  }
  if (act == "mission") {
    std::string request = text_field(o, "request");
    if (request.empty()) return std::nullopt;
    // The issue is optional; one that cannot be read leaves the mission without a link.
    return MissionDecision{channel, request, number_field(o, "issue"), why};
  }
  if (act == "assign") {
    auto it = o.find("issues");
    if (it == o.end() || !it->is_array()) return std::nullopt;
    std::vector<std::int64_t> issues;
    // Unreadable elements are skipped and repeats dropped in order: [42, "BRI-42", 7] gives 42 and
    // 7.
    for (const auto& element : *it)
      if (auto n = number_of(element); n && std::find(issues.begin(), issues.end(), *n) == issues.end())
        issues.push_back(*n);
    if (issues.empty()) return std::nullopt;
    return AssignDecision{issues, why};
  }
  if (act == "workflow") {
    auto number = number_field(o, "workflow");
    // A missing, zero or negative number still gives a decision, marked as not given and holding
    // 0.
    bool given = number && *number > 0;
    // Cut by characters, not bytes, so a multi-byte character is not split.
    std::string input(system::utf8_first_chars(text_field(o, "input"), kWorkflowInputChars));
    return WorkflowDecision{channel, given, given ? *number : 0, input, why};
  }
  if (act == "emit") {
    std::string topic = text_field(o, "topic");
    std::string message = text_field(o, "message");
    if (topic.empty() || message.empty()) return std::nullopt;
    return EmitDecision{topic, message, ref_of(o), why};
  }
  if (act == "ask") {
    std::string bot = text_field(o, "bot");
    bot.erase(0, bot.find_first_not_of('@') == std::string::npos ? bot.size() : bot.find_first_not_of('@'));
    // Trimmed again, because "@ ann" leaves a space once the '@' is gone.
    bot = std::string(system::trim(bot));
    std::string request = text_field(o, "request");
    if (bot.empty() || request.empty()) return std::nullopt;
    return AskDecision{channel, bot, request, ref_of(o), why};
  }
  // An unknown or missing act gives no decision.
  return std::nullopt;
}

}  // namespace bm::bot
