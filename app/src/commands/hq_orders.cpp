/*
 * Serves the headquarters screen: takes orders in words, pages through earlier ones, builds the
 * overview, and keeps and returns pictures. A picture is staged first; the string that comes back
 * can be named in the order's images. Arguments are read before run_body, and the work runs inside
 * it with reporting off, so refusals simply return as text. An accepted order also sends change
 * notices to the window, ahead of its own answer.
 */
#include "commands/hq_orders.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "bot/hq/hq_intake.h"
#include "bot/hq_images.h"
#include "bot/hq/hq_overview.h"
#include "bot/hq/hq_status.h"
#include "desktop_services.h"
#include "hub_changed.h"
#include "phone/phone_tools.h"
#include "shell/args.h"
#include "shell/window.h"
#include "system/app_settings.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "system/time.h"
#include "task_frame.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;

// A setting that was never saved reads as an empty string, so the comparison in hq_order also
// notices a first choice of theme.
std::string appearance(const std::filesystem::path& data) {
  auto values = system::tailoring_values(data);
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
  // Logs the length of the order and the number of pictures, not the text itself.
  system::log_line("hq", fmt::format("order from the app ({} chars, {} picture(s))", system::utf8_char_count(*text),
                                     pictures.size()));
  // A refused order is the user's to read, not a failure worth recording.
  return run_body(kName, BodyTraits{.reports = false}, [&]() -> CommandResult {
    const std::filesystem::path data = system::data_dir();
    // Must be read before the order is submitted, or there would be nothing to compare with. If
    // the setting goes from unset to "dark", the two strings differ and the theme is applied.
    // Orders with pictures skip both the reading and the comparison.
    const std::string before = pictures.empty() ? appearance(data) : std::string();
    auto order = bot::submit_hq_order(data, *text, pictures);
    if (!order) return std::unexpected(order.error());
    // May be null; the notices are then skipped and the order is still answered.
    const shell::EventBus* events = desktop_app().events;
    // A theme switch reaches the window before the answer does.
    if (pictures.empty() && appearance(data) != before) {
      shell::apply_saved_theme();
      if (events) notify_hub_changed(*events, "", {"settings"});
    }
    // The chat and the overview read again at once rather than on their next poll.
    if (events) notify_hub_changed(*events, "", {"hq"});
    // order_json yields text; parsing it makes the answer a JSON object instead of a string that
    // holds JSON.
    auto parsed = parse_json(bot::order_json(*order));
    if (!parsed) return std::unexpected(parsed.error());
    return std::move(*parsed);
  });
}

// Page size when the caller names no limit.
constexpr std::size_t kHistoryPage = 40;

CommandResult hq_history(const Json& args) {
  constexpr std::string_view kName = "hq_history";
  auto before = shell::optional_arg<std::int64_t>(args, "before", kName);
  if (!before) return std::unexpected(before.error());
  auto limit = shell::optional_arg<std::uint64_t>(args, "limit", kName);
  if (!limit) return std::unexpected(limit.error());
  // The cap is applied in 64 bits before the cast, so a huge number cannot wrap on the way to
  // size_t. No limit gives 40, 5000 gives 1000, and 0 stays 0.
  const std::size_t count = limit->has_value() ? static_cast<std::size_t>(std::min<std::uint64_t>(**limit, 1000))
                                               : kHistoryPage;
  return run_body(kName, BodyTraits{.reports = false, .releases_memory = true}, [&]() -> CommandResult {
    // An absent "before" goes on as an empty optional.
    return bot::orders_page_json(bot::orders_page(system::data_dir(), *before, count));
  });
}

CommandResult hq_overview(const Json&) {
  return run_body("hq_overview", BodyTraits{.reports = false, .releases_memory = true}, []() -> CommandResult {
    return bot::hq_overview_json(bot::build_hq_overview(system::data_dir(), system::unix_time_ms()));
  });
}

// A picture the composer was given, kept so an order can name it: a dropped file's
// path, else the pasted picture's data URL.
CommandResult hq_stage_image(const Json& args) {
  constexpr std::string_view kName = "hq_stage_image";
  auto path = shell::optional_arg<std::string>(args, "path", kName);
  if (!path) return std::unexpected(path.error());
  auto data = shell::optional_arg<std::string>(args, "data", kName);
  if (!data) return std::unexpected(data.error());
  return run_body(kName, BodyTraits{.reports = false}, [&]() -> CommandResult {
    const std::filesystem::path root = system::data_dir();
    // Starts as the error, which stands when neither argument is usable.
    std::expected<std::string, std::string> kept = std::unexpected(std::string("No picture was given."));
    // A path of nothing but blanks counts as absent and falls through to data. Once a real path is
    // given it decides the result: if staging it fails, data is not tried.
    if (*path && !system::trim(**path).empty())
      kept = phone_tools::stage_hq_picture_file(root, **path);
    else if (*data)
      kept = bot::stage_picture_from_text(root, **data);
    if (!kept) return std::unexpected(kept.error());
    return Json(*kept);
  });
}

CommandResult hq_image(const Json& args) {
  constexpr std::string_view kName = "hq_image";
  auto name = shell::required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  return run_body(kName, BodyTraits{.reports = false}, [&]() -> CommandResult {
    auto url = bot::picture_data_url(system::data_dir(), *name);
    // One fixed message, whatever kept the picture from being found.
    if (!url) return std::unexpected(std::string("No such picture."));
    return Json(*url);
  });
}

const shell::CommandRow kRows[] = {
    {"hq_order", "text,images", hq_order},
    {"hq_history", "before,limit", hq_history},
    {"hq_overview", "", hq_overview},
    {"hq_stage_image", "path,data", hq_stage_image},
    {"hq_image", "name", hq_image},
};

}  // namespace

// Points into a constant table that lives as long as the program.
std::span<const shell::CommandRow> hq_order_commands() { return kRows; }

}  // namespace bm::app::commands
