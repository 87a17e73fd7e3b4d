#include "commands/deeplinks.h"

#include <string>

#include "deep_links.h"
#include "shell/args.h"
#include "system/log.h"
#include "system/text.h"
#include "system/url.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;

constexpr std::string_view kNotWebAddress = "Only web addresses open in the browser.";

bool starts_with_mailto(std::string_view link) {
  return link.size() >= 7 && system::to_lower_ascii(link.substr(0, 7)) == "mailto:";
}

// A link the user clicked in the page: mail links go to the mail composer, web
// addresses to the desktop's browser. The browser gets the parsed address, never the
// raw text, so what opens is exactly what was checked.
CommandResult browser_open_external(const Json& args) {
  auto given = shell::required_arg<std::string>(args, "url", "browser_open_external");
  if (!given) return std::unexpected(given.error());
  std::string_view link = system::trim(*given);
  if (starts_with_mailto(link) && system::parse_url(link)) {
    hand_to_mail_composer(link_app(), link);
    return Json(nullptr);
  }
  if (link.starts_with("http://") || link.starts_with("https://")) {
    if (auto url = system::parse_url(link); url && (url->scheme == "http" || url->scheme == "https")) {
      open_external_url(url->href());
      return Json(nullptr);
    }
  }
  system::log_line("browser", "external link refused: not an http(s) address");
  return std::unexpected(std::string(kNotWebAddress));
}

const shell::CommandRow kRows[] = {
    {"deeplink_ready", "",
     [](const Json&) -> CommandResult {
       window_listens_for_links(link_app());
       return Json(nullptr);
     },
     shell::Arm::in_place},
    {"browser_open_external", "url", browser_open_external, shell::Arm::in_place},
};

}  // namespace

std::span<const shell::CommandRow> deeplink_commands() { return kRows; }

}  // namespace bm::app::commands
