/*
 * Picks the reply for an agent's question when nobody is at the terminal, and reads the session
 * state around that decision. auto_answer_for turns a parsed question into a key, ticks or a
 * written sentence, or into none, which leaves the question standing. is_automatic_session follows
 * the session's record to its hub's mission file and gives false at the first piece that is
 * missing or malformed. The remaining functions read small text files afresh on each call.
 */
#include "agent/auto_answer.h"

#include <limits>
#include <optional>

#include "agent/approval_decay.h"
#include "agent/risk_classifier.h"
#include "agent/session_record.h"
#include "hub/mission_active.h"
#include "hub/mission_files.h"
#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWrittenAnswer =
    "Do not ask the user. Proceed with your recommended option, finish the work, and call mission_finish.";
constexpr std::string_view kWrittenAnswerKo =
    "사용자에게 묻지 말고 추천안으로 정해서 끝까지 진행한 뒤 mission_finish를 호출해 주세요.";

}  // namespace

std::optional<QuestionAnswer> auto_answer_for(const ScreenQuestion& question) {
  // Tested before the options are looked at, so a marked question is left alone even when it could
  // be answered by a key.
  if (question.text.find("[Required info]") != std::string::npos ||
      question.text.find("[필수 정보]") != std::string::npos) {
    system::log_line("mission", "auto-answer: left a required-info question for the user");
    return std::nullopt;
  }
  if (question.yes_no) {
    if (question.options.empty()) return std::nullopt;
    // Key 1 wins wherever it stands in the list; options keyed 2 and 3 give 2, the first listed.
    for (const auto& option : question.options)
      if (option.key == 1) return QuestionAnswer::choice(1);
    return QuestionAnswer::choice(question.options.front().key);
  }
  if (!question.options.empty()) {
    auto key = question.options.front().key;
    // Claude Code puts its refusal first ("No, exit" above "Yes, I trust this folder"):
    // taken as it stands, an unwatched agent would end at its first question.
    if (starts_with_word(question.options.front().label, "no")) {
      if (auto yes = yes_choice(question)) key = *yes;
    }
    if (question.cursor_menu) return QuestionAnswer::ticks({key});
    return QuestionAnswer::choice(key);
  }
  // Only questions without options get this far; a trust question must not be met with the free
  // text below.
  if (question.trust_prompt) return std::nullopt;
  return QuestionAnswer::written(std::string(system::ui_is_korean() ? kWrittenAnswerKo : kWrittenAnswer));
}

bool is_automatic_session(const fs::path& data, std::string_view id) {
  auto folder = session_dir(data, id);
  if (!folder) return false;
  auto meta = read_session_meta(*folder);
  if (!meta || !meta->is_object()) return false;
  auto hub = meta->find("hub");
  auto mission = meta->find("mission");
  if (hub == meta->end() || !hub->is_string() || mission == meta->end()) return false;
  // Whole numbers only: 3.5 and values past the signed 64-bit range name no mission.
  std::optional<std::int64_t> number;
  if (mission->is_number_integer()) {
    // is_number_integer also holds for unsigned values, and 9223372036854775808 would turn
    // negative in the signed read below.
    if (mission->is_number_unsigned() &&
        mission->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return false;
    number = mission->get<std::int64_t>();
  }
  if (!number) return false;
  auto record = hub::read_mission_file(fs::path(hub->get<std::string>()), *number);
  if (!record) return false;
  if (record->status == "merged" || record->finished == true) return false;
  return hub::mission_is_active(*record);
}

bool session_is_asking(const fs::path& session_folder) {
  auto text = system::posix::read_file(session_folder / "ipc" / "activity");
  return text && system::trim(*text) == "asking";
}

std::pair<std::uint16_t, std::uint16_t> terminal_size(const fs::path& session_folder) {
  auto text = system::posix::read_file(session_folder / "size");
  if (!text) return {120, 32};
  std::string_view rest = *text;
  // Each call consumes one word from `rest`, so columns must be read before rows: "132 43" gives
  // 132, then 43. Further words are ignored.
  auto word = [&]() -> std::string_view {
    auto start = rest.find_first_not_of(" \t\r\n\f\v");
    if (start == std::string_view::npos) return {};
    rest.remove_prefix(start);
    auto end = rest.find_first_of(" \t\r\n\f\v");
    auto out = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    return out;
  };
  auto cols = system::parse_plus_unsigned<std::uint16_t>(word());
  auto rows = system::parse_plus_unsigned<std::uint16_t>(word());
  // One unreadable number discards both, so a file's width is never paired with the default
  // height.
  if (!cols || !rows) return {120, 32};
  return {*cols, *rows};
}

}  // namespace bm::agent
