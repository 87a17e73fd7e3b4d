/*
 * Walks the messages that follow a question in the order they are loaded and stops at the first
 * reply that settles it. A reply by someone else, or one whose text matches no choice exactly, is
 * passed over and the scan goes on.
 */
#include "phone/question_state.h"

#include <algorithm>

#include "system/language.h"

namespace bm::phone {

QuestionState question_answer_state(const std::filesystem::path& hub, std::string_view channel,
                                    const hub::ChannelMessage& question) {
  if (!question.choices || question.choices->empty()) return {};
  const auto& choices = *question.choices;
  for (const auto& m : hub::load_channel_messages(hub, channel, hub::ChannelRead::after, question.id, 500)) {
    if (m.reply_to != question.id) continue;
    if (m.withdraws) return {QuestionState::Kind::withdrawn, {}};
    if (system::is_self_name(m.author) && std::find(choices.begin(), choices.end(), m.text) != choices.end())
      return {QuestionState::Kind::answered, m.text};
  }
  return {};
}

}  // namespace bm::phone
