#include "commands/deeplinks.h"

#include "deep_links.h"

namespace bm::app::commands {
namespace {

const shell::CommandRow kRows[] = {
    {"deeplink_ready", "",
     [](const Json&) -> shell::CommandResult {
       window_listens_for_links(link_app());
       return Json(nullptr);
     },
     shell::Arm::in_place},
};

}  // namespace

std::span<const shell::CommandRow> deeplink_commands() { return kRows; }

}  // namespace bm::app::commands
