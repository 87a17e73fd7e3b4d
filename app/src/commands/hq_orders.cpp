#include "commands/hq_orders.h"

#include <fmt/format.h>

#include "bot/hq/hq_intake.h"
#include "shell/args.h"
#include "shell/window.h"
#include "system/app_settings.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "task_frame.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;

std::string appearance(const std::filesystem::path& data) {
  auto values = system::current_setting_values(data);
  auto it = values.find("appearance");
  return it == values.end() ? std::string() : it->second;
}

CommandResult hq_order(const Json& args) {
  constexpr std::string_view kName = "hq_order";
  auto text = shell::required_arg<std::string>(args, "text", kName);
  if (!text) return std::unexpected(text.error());
  auto images = shell::optional_arg<std::vector<std::string>>(args, "images", kName);
  if (!images) return std::unexpected(images.error());
  std::vector<std::string> pictures = images->value_or(std::vector<std::string>{});
  system::log_line("hq", fmt::format("order from the app ({} chars, {} picture(s))", system::utf8_char_count(*text),
                                     pictures.size()));
  // A refused order is the user's to read, not a failure worth recording.
  return run_body(kName, BodyTraits{.reports = false}, [&]() -> CommandResult {
    const std::filesystem::path data = system::data_dir();
    const std::string before = pictures.empty() ? appearance(data) : std::string();
    auto order = bot::submit_hq_order(data, *text, pictures);
    if (!order) return std::unexpected(order.error());
    // A theme switch reaches the window before the answer does.
    if (pictures.empty() && appearance(data) != before) shell::apply_saved_theme();
    auto parsed = parse_json(bot::order_json(*order));
    if (!parsed) return std::unexpected(parsed.error());
    return std::move(*parsed);
  });
}

const shell::CommandRow kRows[] = {
    {"hq_order", "text,images", hq_order},
};

}  // namespace

std::span<const shell::CommandRow> hq_order_commands() { return kRows; }

}  // namespace bm::app::commands
