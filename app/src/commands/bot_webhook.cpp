#include "commands/bot_webhook.h"

#include <string>

#include "bot/webhook_token.h"
#include "hub_changed.h"
#include "phone/phone_data.h"
#include "phone/phone_host.h"
#include "phone/phone_start.h"
#include "phone/webhook_address.h"
#include "shell/args.h"
#include "system/log.h"
#include "system/paths.h"
#include "task_frame.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;

CommandResult bot_webhook(const Json& args) {
  constexpr std::string_view kName = "bot_webhook";
  auto project = shell::required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto renew = shell::optional_arg<bool>(args, "renew", kName);
  if (!renew) return std::unexpected(renew.error());
  auto privileged = shell::optional_arg<bool>(args, "allowPrivileged", kName);
  if (!privileged) return std::unexpected(privileged.error());
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  return run_blocking(kName, [&]() -> CommandResult {
    if (auto token = bot::issue_webhook_token(*hub, renew->value_or(false)); !token)
      return std::unexpected(token.error());
    if (*privileged)
      if (auto set = bot::set_privileged_webhooks(*hub, **privileged); !set) return std::unexpected(set.error());
    // Senders can reach the address only while the phone server listens.
    phone_data::install_phone_routes();
    if (auto host = phone::process_phone_host()) {
      if (auto port = phone::start_phone_host(host, false); !port)
        system::log_line("mobile", "could not listen for webhooks: " + port.error());
    }
    auto address = phone_data::webhook_address(system::data_dir(), *hub, false);
    if (!address) return std::unexpected(address.error());
    return phone_data::to_json(*address);
  });
}

const shell::CommandRow kRows[] = {
    {"bot_webhook", "project,renew,allowPrivileged", bot_webhook},
};

}  // namespace

std::span<const shell::CommandRow> bot_webhook_commands() { return kRows; }

}  // namespace bm::app::commands
