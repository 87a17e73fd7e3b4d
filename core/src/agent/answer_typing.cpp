#include "agent/answer_typing.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <thread>

#include "agent/answer_keys.h"
#include "agent/approval_decay.h"
#include "agent/auto_answer.h"
#include "agent/risk_classifier.h"
#include "agent/screen_rows.h"
#include "agent/session_host.h"
#include "agent/session_record.h"
#include "agent/session_screens.h"
#include "agent/terminal_client_typing.h"
#include "system/log.h"
#include "system/text.h"
#include "system/threads.h"

namespace bm::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAsking = "asking";
constexpr std::chrono::milliseconds kSettle{400};
constexpr int kSteerRounds = 5;

// Whether the answer picks what the question offers.
bool fits(const QuestionAnswer& answer, const ScreenPrompt& prompt) {
  auto has_key = [&](std::uint8_t key) {
    return std::any_of(prompt.options.begin(), prompt.options.end(),
                       [&](const PromptOption& o) { return o.number == key; });
  };
  switch (answer.kind) {
    case QuestionAnswer::Kind::by_key:
      return !prompt.cursor_menu && has_key(answer.key);
    case QuestionAnswer::Kind::by_cursor:
      return prompt.cursor_menu && !answer.keys.empty() && std::all_of(answer.keys.begin(), answer.keys.end(), has_key);
    case QuestionAnswer::Kind::text:
      return !prompt.trust_prompt && !system::trim(one_line(answer.text)).empty();
  }
  return false;
}

// A menu without numbers is walked with the arrow keys until its pointer stands on the
// option, and only then confirmed: a tool that is still starting drops keys, and an
// Enter on the wrong row would pick another answer (often "No, exit").
std::expected<TypeOutcome, std::string> steer_to(const SessionWatch& watch, std::string_view screen_text,
                                                 ScreenPrompt prompt, std::uint8_t key) {
  for (int round = 0; round < kSteerRounds; ++round) {
    if (prompt.highlighted == key) {
      if (auto sent = send_session_input(*watch.connection, "\r"); !sent) return std::unexpected(sent.error());
      return TypeOutcome::Sent;
    }
    ScreenPrompt from = prompt;
    for (const auto& chunk : answer_keystrokes(QuestionAnswer::choice(key), from)) {
      if (chunk.bytes == "\r") break;
      if (chunk.delay.count() > 0) std::this_thread::sleep_for(chunk.delay);
      if (auto sent = send_session_input(*watch.connection, chunk.bytes); !sent) return std::unexpected(sent.error());
    }
    std::this_thread::sleep_for(kSettle);
    auto now = watched_prompt(*watch.watch);
    if (!now || now->text != screen_text) return TypeOutcome::Changed;
    prompt = *now;
  }
  return std::unexpected(fmt::format("the menu's pointer did not reach choice {}", key));
}

std::expected<TypeOutcome, std::string> type_held(const fs::path& data, std::string_view id,
                                                  std::string_view screen_text, const QuestionAnswer& answer,
                                                  bool counts) {
  if (!is_session_id(id)) return TypeOutcome::Gone;
  const bool asking = session_is_asking(data / "sessions" / std::string(id));
  auto watch = watch_session_screen(data, id);
  if (!watch) return TypeOutcome::Gone;
  auto prompt = watched_prompt(*watch->watch);
  // A tool's folder-trust menu comes before any of its hooks has said it asks.
  if (!asking && !(prompt && prompt->trust_prompt)) return TypeOutcome::Gone;
  if (!prompt || prompt->text != screen_text) return TypeOutcome::Changed;
  if (!fits(answer, *prompt))
    return std::unexpected(fmt::format("{} does not answer this question", answer_summary(answer, &*prompt)));
  if (answer.kind == QuestionAnswer::Kind::by_key && prompt->arrow_menu) {
    auto steered = steer_to(*watch, screen_text, *prompt, answer.key);
    if (!steered || *steered != TypeOutcome::Sent) return steered;
  } else {
    for (const auto& chunk : answer_keystrokes(answer, *prompt)) {
      if (chunk.delay.count() > 0) std::this_thread::sleep_for(chunk.delay);
      if (auto sent = send_session_input(*watch->connection, chunk.bytes); !sent) return std::unexpected(sent.error());
    }
  }
  // Some numbered menus (Codex's folder trust) only move their pointer to the number
  // pressed and wait for Enter; others take the number at once. Enter goes only to a
  // menu still showing the same question with the chosen option under its pointer.
  if (answer.kind == QuestionAnswer::Kind::by_key && !prompt->arrow_menu) {
    std::this_thread::sleep_for(kSettle);
    auto after = watched_prompt(*watch->watch);
    if (after && after->text == screen_text && after->highlighted == answer.key) {
      if (auto sent = send_session_input(*watch->connection, "\r"); !sent) return std::unexpected(sent.error());
    }
  }
  touch_session_activity(data, id);
  system::log_line(kAsking, fmt::format("{}: {} typed in", id, answer_summary(answer, &*prompt)));
  if (counts) {
    ScreenQuestion question = build_screen_question(*prompt);
    AnswerClass kind = answer_class(question, answer);
    if (kind != AnswerClass::unknown) {
      if (auto counted = record_approval_answer(data, question, kind); !counted)
        system::log_line("approvals", fmt::format("{}: answer not counted: {}", id, counted.error()));
    }
  }
  return TypeOutcome::Sent;
}

// An agent session whose tool has run none of its hooks yet, while its host runs.
bool awaits_first_hook(const fs::path& data, const std::string& id) {
  const fs::path folder = data / "sessions" / id;
  std::error_code error;
  if (fs::exists(folder / "ipc" / "activity", error)) return false;
  auto meta = read_session_meta(folder);
  if (!meta || !meta->is_object()) return false;
  auto engine = meta->find("engine");
  if (engine == meta->end() || !engine->is_string() || engine->get<std::string>() == "shell") return false;
  auto socket = session_socket_path(data, id);
  return socket && live_host_pid(*socket).has_value();
}

std::string outcome_text(const std::expected<TypeOutcome, std::string>& typed) {
  return typed ? std::string(outcome_name(*typed)) : typed.error();
}

}  // namespace

std::string_view outcome_name(TypeOutcome outcome) {
  switch (outcome) {
    case TypeOutcome::Sent:
      return "Sent";
    case TypeOutcome::Changed:
      return "Changed";
    case TypeOutcome::Gone:
      return "Gone";
  }
  return "Gone";
}

std::expected<TypeOutcome, std::string> type_answer(const fs::path& data, std::string_view id,
                                                    std::string_view screen_text, const QuestionAnswer& answer,
                                                    bool counts) {
  if (!begin_typing(id)) {
    system::log_line(kAsking, fmt::format("{}: an answer is being typed already", id));
    return TypeOutcome::Changed;
  }
  auto typed = type_held(data, id, screen_text, answer, counts);
  end_typing(id);
  if (!typed)
    system::log_line(kAsking, fmt::format("{}: answer not typed in: {}", id, typed.error()));
  else if (*typed != TypeOutcome::Sent)
    system::log_line(kAsking, fmt::format("{}: nothing typed, {}", id, outcome_name(*typed)));
  return typed;
}

void auto_answer_listed_sessions(const fs::path& data, std::vector<ListedQuestion>& rows) {
  std::vector<std::string> listed;
  for (const auto& row : rows)
    if (!row.excluded && row.session_id) listed.push_back(*row.session_id);
  forget_unlisted_screens(listed);

  // One reader per row, so the pass waits as long as the slowest session.
  std::vector<system::JoinableThread> readers;
  for (auto& row : rows) {
    if (row.excluded) continue;
    ListedQuestion* target = &row;
    auto started = system::spawn_joinable("asking-read", 256 * 1024, [target, &data] {
      target->question = target->session_id ? current_question(data, *target->session_id) : std::nullopt;
    });
    if (started)
      readers.push_back(std::move(*started));
    else
      row.question = row.session_id ? current_question(data, *row.session_id) : std::nullopt;
  }
  for (auto& reader : readers) reader.join();

  std::set<std::string> answered;
  for (const auto& row : rows) {
    if (row.excluded || !row.session_id || !row.question) continue;
    const std::string& id = *row.session_id;
    const ScreenQuestion& question = *row.question;
    if (is_automatic_session(data, id)) {
      if (auto answer = auto_answer_for(question)) {
        auto typed = type_answer(data, id, question.screen_text, *answer, false);
        if (typed && *typed == TypeOutcome::Sent) {
          system::log_line(kAsking, fmt::format("{}: auto-answered automatic mission prompt with {}, no alert shown",
                                                id, answer_summary(*answer, nullptr)));
          answered.insert(id);
        } else {
          system::log_line(kAsking,
                           fmt::format("{}: auto-answer for automatic mission not typed: {}", id, outcome_text(typed)));
        }
        continue;
      }
    }
    if (auto key = auto_approve_choice(data, question)) {
      std::string rule = approval_key(question).value_or("");
      auto typed = type_answer(data, id, question.screen_text, QuestionAnswer::choice(*key), false);
      if (typed && *typed == TypeOutcome::Sent) {
        system::log_line("approvals",
                         fmt::format("{}: auto-approved '{}' with choice {}, no alert shown", id, rule, *key));
        answered.insert(id);
      } else {
        system::log_line("approvals",
                         fmt::format("{}: auto-approve of '{}' not typed: {}", id, rule, outcome_text(typed)));
      }
    }
  }
  std::erase_if(rows, [&](const ListedQuestion& row) { return row.session_id && answered.count(*row.session_id) > 0; });
}

std::size_t background_auto_answer(const fs::path& data) {
  std::error_code ec;
  fs::directory_iterator it(data / "sessions", ec);
  if (ec) return 0;
  std::vector<std::string> answered;
  for (const auto& entry : it) {
    std::string id = entry.path().filename().string();
    if (!is_session_id(id)) continue;
    std::optional<ScreenQuestion> question;
    if (session_is_asking(entry.path())) {
      if (!is_automatic_session(data, id)) continue;
      question = current_question(data, id);
    } else if (awaits_first_hook(data, id)) {
      // Every folder a session starts in is trusted for its tool, so the tool's trust
      // menu, shown before any hook ran, is answered for every session.
      question = screen_question(data, id);
      if (question && !question->trust_prompt) question.reset();
    }
    if (!question) continue;
    auto answer = auto_answer_for(*question);
    if (!answer) continue;
    auto typed = type_answer(data, id, question->screen_text, *answer, false);
    if (typed && *typed == TypeOutcome::Sent) {
      system::log_line(kAsking, fmt::format("{}: background auto-answered automatic mission prompt with {}", id,
                                            answer_summary(*answer, nullptr)));
      answered.push_back(id);
    } else {
      system::log_line(kAsking, fmt::format("{}: background auto-answer not typed: {}", id, outcome_text(typed)));
    }
  }
  if (!answered.empty()) forget_question_watches(answered);
  return answered.size();
}

}  // namespace bm::agent
