// Typing answers into agents' terminals: the user's answers from the window and the
// phone, and the answers the system gives by itself for automatic missions and under
// approval rules. Nothing is typed unless the session still shows the question answered.
#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/screen_question.h"

namespace bm::agent {

enum class TypeOutcome { Sent, Changed, Gone };
std::string_view outcome_name(TypeOutcome outcome);

// Types the answer when the session is asking and its screen still shows the question
// whose text is `screen_text`; `counts` feeds the user's answer to the approval streaks.
[[nodiscard]] std::expected<TypeOutcome, std::string> type_answer(const std::filesystem::path& data,
                                                                  std::string_view id, std::string_view screen_text,
                                                                  const QuestionAnswer& answer, bool counts);

// A row of the agent-session list, as the question pass sees it.
struct ListedQuestion {
  std::optional<std::string> session_id;
  std::optional<ScreenQuestion> question;
  bool excluded = false;
};
// Reads every listed session's question at once, answers those of automatic missions and
// those an approval rule covers, and takes their rows out of the list.
void auto_answer_listed_sessions(const std::filesystem::path& data, std::vector<ListedQuestion>& rows);
// Answers the asking sessions of automatic missions found in the sessions folder; the
// number answered.
std::size_t background_auto_answer(const std::filesystem::path& data);

}  // namespace bm::agent
