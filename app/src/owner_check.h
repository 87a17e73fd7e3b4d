// Confirms through polkit that the person at the desktop owns this program before the
// Info tab opens.
#pragma once
#include <expected>
#include <string>

#include "reliability/verify_user.h"

namespace bm::app {

struct OwnerNotConfirmed {
  reliability::VerifyOutcome outcome;
  // For the log: "the owner did not confirm with polkit", "the owner dismissed polkit's
  // password dialog" or "this Linux system could not ask polkit for the owner".
  std::string reason;
};

[[nodiscard]] std::expected<void, OwnerNotConfirmed> confirm_owner();

// What the window says when the Info tab stays locked: only a dialog the user closed is
// a cancelled authentication.
std::string owner_not_confirmed_sentence(const OwnerNotConfirmed& why);

}  // namespace bm::app
