/*
 * Asks polkit through verify_user and turns its outcome into success or a logged reason that the
 * caller receives.
 */
#include "owner_check.h"

#include <fmt/format.h>

#include "system/log.h"

namespace bm::app {

std::expected<void, OwnerNotConfirmed> confirm_owner() {
  const auto outcome = reliability::verify_user();
  std::string failure;
  // Success returns from inside the switch, so whatever falls out of it, even an outcome without a
  // case, ends as not confirmed.
  switch (outcome) {
    case reliability::VerifyOutcome::confirmed:
      system::log_line("vault", "the owner was confirmed by polkit");
      return {};
    case reliability::VerifyOutcome::refused:
      failure = "the owner did not confirm with polkit";
      break;
    case reliability::VerifyOutcome::unavailable:
      failure = "this Linux system could not ask polkit for the owner";
      break;
  }
  system::log_line("vault", fmt::format("owner authentication by polkit failed: {}", failure));
  return std::unexpected(OwnerNotConfirmed{outcome, failure});
}

}  // namespace bm::app
