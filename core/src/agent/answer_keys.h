// The keys a user would press to give an answer to a question on an agent's screen.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "agent/screen_question.h"

namespace bm::agent {

struct KeyChunk {
  std::string bytes;
  std::chrono::milliseconds delay{0};  // waited before the bytes are sent
  bool operator==(const KeyChunk&) const = default;
};

// A numbered option: its digits. A menu without numbers: the arrow keys from the pointer
// to the option, then Enter. Check boxes: the arrow keys to each option and Space there.
// A written answer: into the menu's "Type something." option when it has one, else after
// Escape (only when a menu is shown), then Enter.
std::vector<KeyChunk> answer_keystrokes(const QuestionAnswer& answer, const ScreenPrompt& prompt);

}  // namespace bm::agent
