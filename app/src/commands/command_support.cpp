#include "commands/command_support.h"

#include <fmt/format.h>

#include "run_modes.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::app::commands {

std::string acting_user() { return system::ui_is_korean() ? "나" : "Me"; }

shell::CommandResult logged_failure(std::string_view tag, std::string_view command, std::string error) {
  if (!smoke_mode_arg() && !is_measuring()) system::log_line(tag, fmt::format("{} failed: {}", command, error));
  return std::unexpected(std::move(error));
}

}  // namespace bm::app::commands
