#include "owner_check.h"

#include <fmt/format.h>

#include "system/language.h"
#include "system/log.h"

namespace bm::app {

std::expected<void, OwnerNotConfirmed> confirm_owner() {
  const auto outcome = reliability::verify_user();
  std::string failure;
  switch (outcome) {
    case reliability::VerifyOutcome::confirmed:
      system::log_line("vault", "the owner was confirmed by polkit");
      return {};
    case reliability::VerifyOutcome::refused:
      failure = "the owner did not confirm with polkit";
      break;
    case reliability::VerifyOutcome::dismissed:
      failure = "the owner dismissed polkit's password dialog";
      break;
    case reliability::VerifyOutcome::could_not_ask:
      failure = "this Linux system could not ask polkit for the owner";
      break;
  }
  system::log_line("vault", fmt::format("owner authentication by polkit failed: {}", failure));
  return std::unexpected(OwnerNotConfirmed{outcome, failure});
}

std::string owner_not_confirmed_sentence(const OwnerNotConfirmed& why) {
  const bool korean = system::ui_is_korean();
  switch (why.outcome) {
    case reliability::VerifyOutcome::dismissed:
      return "Authentication was cancelled";
    case reliability::VerifyOutcome::refused:
      return korean ? "polkit이 이 컴퓨터의 주인임을 확인해 주지 않아 정보 탭은 잠긴 채로 있습니다."
                    : "polkit did not confirm that you own this computer, so the Info tab stays locked.";
    default:
      return korean ? "암호를 묻는 창이 열리지 않았습니다: 이 시스템은 polkit에 물어볼 수 없습니다. 정보 탭은 잠긴 채로 "
                      "있습니다."
                    : "No password prompt could open: this system could not ask polkit who you are. The Info tab "
                      "stays locked.";
  }
}

}  // namespace bm::app
