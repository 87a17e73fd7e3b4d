/*
 * Keeps the user's tailoring choices as names and strings in tailoring.json under the data folder,
 * and turns one of them into wording for the agents. Nothing is cached: a change reads the whole
 * map, edits one entry and writes the whole map back, and the rules text reads the file afresh on
 * each call, so it follows the last successful save.
 */
#include <fmt/format.h>

#include "system/app_settings.h"
#include "system/atomic_file.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::system {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTailoringParagraph =
    " Tailoring: Brindlemor adapts to this user. When the user shows how they want the app itself to look, sound or "
    "react (the look, alert sounds, the merge celebration, how long agents reply, a new mission's effort), change the "
    "matching setting with settings_set at once, without asking, and say so in one line; what no setting covers, "
    "create or update in the project's MEMORY.md file (with its immutable line-1 100-line rule when creating it) "
    "through a mission (mission_create when outside a mission) in git repositories, or directly in non-git folders, "
    "so the change is committed and every agent follows it.";

// These pairs are stored by leaving the entry out. They must agree with the fallbacks in
// tailoring_values, or resetting a choice would show a different value.
bool is_default_pair(std::string_view name, std::string_view value) {
  return (name == "reply_length" && value == "standard") || (name == "celebration" && value == "full") ||
         (name == "mail_dock_badge" && value == "off");
}

}  // namespace

TailoringMap load_tailoring(const fs::path& data) {
  // A file that is missing, not UTF-8 or not a string map gives an empty map, the same result as a
  // user who tailored nothing.
  auto text = posix::read_file(data / "tailoring.json");
  if (!text || !is_valid_utf8(*text)) return {};
  auto map = parse_string_map(*text);
  return map ? std::move(*map) : TailoringMap{};
}

[[nodiscard]] std::expected<void, std::string> set_tailoring(const fs::path& data, std::string_view name, std::string_view value) {
  TailoringMap map = load_tailoring(data);
  if (is_default_pair(name, value))
    map.erase(std::string(name));
  else
    map[std::string(name)] = value;
  Json out = Json::object();
  for (const auto& [key, stored] : map) out[key] = stored;
  if (auto written = write_file_atomic(data / "tailoring.json", system::json_text(out, system::JsonLayout::indented));
      !written)
    return std::unexpected(written.error().text());
  // Reached only once the file is replaced. The count is taken after the edit, so putting the sole
  // entry back to its default logs 0 tailored.
  log_line("tailoring", fmt::format("{} set to {}, {} tailored", name, value, map.size()));
  return {};
}

std::string tailoring_rules_text(const fs::path& data) {
  std::string text(kTailoringParagraph);
  auto map = load_tailoring(data);
  auto length = map.find("reply_length");
  if (length != map.end() && length->second == "short")
    text += " Reply length: short. Keep what you write to the user to the fewest lines that hold the result.";
  else if (length != map.end() && length->second == "detailed")
    text += " Reply length: detailed. Explain the result fully, with the reasons and what was checked.";
  return text;
}

}  // namespace bm::system
