// Confirms through polkit that the person at the desktop owns this program before the
// Info tab opens.
#pragma once
#include <expected>
#include <string>

#include "reliability/verify_user.h"

namespace bm::app {

struct OwnerNotConfirmed {
  reliability::VerifyOutcome outcome;
  // For the log: "the owner did not confirm with polkit" or "this Linux system could not
  // ask polkit for the owner".
  std::string reason;
};

[[nodiscard]] std::expected<void, OwnerNotConfirmed> confirm_owner();

}  // namespace bm::app
