#include "owner_check.h"

#include <fmt/format.h>

#include "system/log.h"
#include "reliability/verify_user.h"

namespace bm::app {

std::expected<void, std::string> confirm_owner() {
  std::string failure;
  switch (reliability::verify_user()) {
    case reliability::VerifyOutcome::confirmed:
      system::log_line("vault", "the owner was confirmed by polkit");
      return {};
    case reliability::VerifyOutcome::refused:
      failure = "the owner did not confirm with polkit";
      break;
    case reliability::VerifyOutcome::could_not_ask:
      failure = "this Linux system could not ask polkit for the owner";
      break;
  }
  system::log_line("vault", fmt::format("owner authentication by polkit failed: {}", failure));
  return std::unexpected(failure);
}

}  // namespace bm::app
