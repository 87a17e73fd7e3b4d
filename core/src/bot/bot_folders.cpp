#include "bot/bot_folders.h"

#include <algorithm>
#include <optional>

#include "hub/hub_folders.h"
#include "hub/hub_paths.h"
#include "system/posix.h"

namespace bm::bot {
namespace fs = std::filesystem;
namespace {

bool absent_or(const Json& record, const char* key, bool (*fits)(const Json&)) {
  auto it = record.find(key);
  return it == record.end() || it->is_null() || fits(*it);
}

bool is_text_list(const Json& value) {
  return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); });
}

// The typed keys a bot file may hold must have their types; every other key is kept.
std::optional<FolderBot> parse_bot(const std::string& text, bool shared) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& record = *parsed;
  for (const char* key : {"name", "role", "engine"})
    if (!record.contains(key) || !record[key].is_string()) return std::nullopt;
  if (!record.contains("created") || !record["created"].is_number()) return std::nullopt;
  if (!absent_or(record, "projects", is_text_list) || !absent_or(record, "except", is_text_list) ||
      !absent_or(record, "autonomous", [](const Json& v) { return v.is_boolean(); }) ||
      !absent_or(record, "muted", [](const Json& v) { return v.is_boolean(); }) ||
      !absent_or(record, "idle", [](const Json& v) { return v.is_number_integer(); }) ||
      !absent_or(record, "watch", [](const Json& v) { return v.is_object(); }))
    return std::nullopt;
  FolderBot bot;
  bot.name = record["name"].get<std::string>();
  bot.role = record["role"].get<std::string>();
  bot.engine = record["engine"].get<std::string>();
  bot.created = record["created"].get<double>();
  bot.everywhere = shared;
  bot.record = std::move(*parsed);
  bot.record.erase("everywhere");
  if (shared) bot.record["everywhere"] = true;
  return bot;
}

}  // namespace

[[nodiscard]] std::expected<BotsLocation, std::string> project_bots_location(const fs::path& root, std::string_view hub) {
  if (!hub::is_project_key(hub)) return std::unexpected(std::string("There is no such project."));
  std::string key(hub);
  return BotsLocation{root / "hub" / key / hub::kBotsFolder, root / "bots", key};
}

std::vector<FolderBot> read_bots_folder(const fs::path& folder, bool shared) {
  std::vector<FolderBot> bots;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (name.size() <= 5 || !name.ends_with(".json") || name.starts_with('.')) continue;
    auto text = system::posix::read_file(it->path());
    if (!text) continue;
    if (auto bot = parse_bot(*text, shared)) bots.push_back(std::move(*bot));
  }
  return bots;
}

std::vector<FolderBot> list_folder_bots(const BotsLocation& location) {
  std::vector<FolderBot> bots = read_bots_folder(location.project_bots, false);
  for (auto& bot : read_bots_folder(location.shared_bots, true)) bots.push_back(std::move(bot));
  return bots;
}

}  // namespace bm::bot
