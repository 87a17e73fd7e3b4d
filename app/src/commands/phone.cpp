/*
 * Serves the Connect Phone screen. Each command first gets the process's phone host through
 * host(), then acts on it and answers with JSON made from the result. Asking for the status is not
 * a pure read: it also installs the routes, admits phones and starts the listener.
 */
#include "commands/phone.h"

#include "phone/phone_data.h"
#include "phone/phone_host.h"
#include "phone/phone_link.h"
#include "phone/phone_start.h"
#include "system/log.h"
#include "shell/args.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;

// Turns a null host into an error text, so a caller that got a value can dereference it twice
// without another null check.
std::expected<std::shared_ptr<phone::PhoneHost>, std::string> host() {
  auto opened = phone::process_phone_host();
  if (!opened) return std::unexpected("The phone link could not be opened.");
  return opened;
}

// Opening Connect Phone lets phones in and opens the listener.
CommandResult status(const Json&) {
  auto h = host();
  if (!h) return std::unexpected(h.error());
  phone_data::install_phone_routes();
  phone::allow_phones(**h);
  // A listener that cannot start is only logged. The command still answers with the link status,
  // so the screen has something to show.
  if (auto port = phone::start_phone_host(*h, true); !port)
    system::log_line("mobile", "could not listen for phones: " + port.error());
  return phone::to_json(phone::phone_link_status(**h));
}

CommandResult disconnect(const Json& args) {
  auto id = shell::required_arg<std::string>(args, "id", "phone_disconnect");
  if (!id) return std::unexpected(id.error());
  auto h = host();
  if (!h) return std::unexpected(h.error());
  return phone::to_json(phone::disconnect_device(**h, *id));
}

// An account is named by provider and subject together, so both are required before the host is
// touched.
CommandResult unlink(const Json& args) {
  auto provider = shell::required_arg<std::string>(args, "provider", "phone_unlink");
  if (!provider) return std::unexpected(provider.error());
  auto subject = shell::required_arg<std::string>(args, "subject", "phone_unlink");
  if (!subject) return std::unexpected(subject.error());
  auto h = host();
  if (!h) return std::unexpected(h.error());
  return phone::to_json(phone::unlink_account(**h, *provider, *subject));
}

const shell::CommandRow kRows[] = {
    {"phone_status", "", status},
    {"phone_disconnect", "id", disconnect},
    {"phone_unlink", "provider,subject", unlink},
};

}  // namespace

std::span<const shell::CommandRow> phone_commands() { return kRows; }

}  // namespace bm::app::commands
