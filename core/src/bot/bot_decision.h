#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace bm::bot {

// The one thing a bot's judgment answer says to do.
struct PassDecision {
  std::string why;
};
struct SayDecision {
  std::string channel, text, why;
};
struct IssueDecision {
  std::string title, body, why;
};
struct MissionDecision {
  std::string channel, request;
  std::optional<std::int64_t> issue;
  std::string why;
};
struct AssignDecision {
  std::vector<std::int64_t> issues;
  std::string why;
};
struct WorkflowDecision {
  std::string channel;
  bool number_given = false;
  std::int64_t number = 0;
  std::string input, why;
};
enum class AlertLevel { problem, done, info };
struct AlertDecision {
  std::string channel, title, text;
  AlertLevel level = AlertLevel::info;
  std::string why;
};
struct EmitDecision {
  std::string topic, message;
  std::optional<std::string> ref;
  std::string why;
};
struct AskDecision {
  std::string channel, bot, request;
  std::optional<std::string> ref;
  std::string why;
};

using BotDecision = std::variant<PassDecision, SayDecision, IssueDecision, MissionDecision, AssignDecision,
                                 WorkflowDecision, AlertDecision, EmitDecision, AskDecision>;

// The object between the answer's first "{" and its last "}", read leniently around
// and strictly within; nothing when an act's required fields are missing.
std::optional<BotDecision> parse_bot_decision(std::string_view answer, std::string_view default_channel);

}  // namespace bm::bot
