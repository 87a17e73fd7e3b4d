#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "hub/channel_messages.h"

namespace bm::phone {

// Where a question with answer buttons stands, decided by the first reply to it among
// the 500 messages that follow it: the user's exact pick answers it, a withdrawal
// takes it back. A message without choices is open.
struct QuestionState {
  enum class Kind { open, answered, withdrawn };
  Kind kind = Kind::open;
  std::string choice;  // answered: the pick
};

QuestionState question_answer_state(const std::filesystem::path& hub, std::string_view channel,
                                    const hub::ChannelMessage& question);

}  // namespace bm::phone
