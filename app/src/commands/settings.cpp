/*
 * Lets the window read the app settings and store one value chosen by the user; both commands
 * answer with the settings as JSON.
 */
#include "commands/settings.h"

#include <string>

#include "shell/args.h"
#include "system/app_settings.h"
#include "system/language.h"
#include "system/paths.h"
#include "system/settings_view.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;

CommandResult app_settings_view(const Json&) { return system::to_json(system::app_settings_view(system::data_dir())); }

CommandResult app_setting_set_user(const Json& args) {
  constexpr std::string_view kCommand = "app_setting_set_user";
  auto name = shell::required_arg<std::string>(args, "name", kCommand);
  if (!name) return std::unexpected(name.error());
  auto value = shell::required_arg<std::string>(args, "value", kCommand);
  if (!value) return std::unexpected(value.error());
  // Storing comes first, so a refused name or value returns before the language step and the
  // running process keeps its language. That step matches on the normalized name, then reads the
  // language back from the saved settings instead of using the raw value.
  auto view = system::app_setting_set_user(system::data_dir(), *name, *value);
  if (!view) return std::unexpected(view.error());
  // The user's own choice of language takes effect in this process at once: the
  // window's home facts and the program's own sentences follow it.
  if (auto change = system::normalize_setting(*name, *value); change && change->info.name == "language")
    system::set_process_language(system::saved_ui_language(system::data_dir()));
  return system::to_json(*view);
}

const shell::CommandRow kRows[] = {
    {"app_settings_view", "", app_settings_view},
    {"app_setting_set_user", "name,value", app_setting_set_user},
};

}  // namespace

std::span<const shell::CommandRow> settings_commands() { return kRows; }

}  // namespace bm::app::commands
