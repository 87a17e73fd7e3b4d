#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::bot {

// The two bot folders one project sees: its hub's `bots` folder and the data folder's
// shared `bots` folder. One bot is one "<name in lower case>.json" file.
struct BotsLocation {
  std::filesystem::path project_bots;
  std::filesystem::path shared_bots;
  std::string hub;  // the hub folder's name
};

// A bot definition as read: its four required keys and the whole record.
struct FolderBot {
  std::string name;
  std::string role;
  std::string engine;
  double created = 0;
  bool everywhere = false;  // read from the shared folder
  Json record;
};

// <root>/hub/<key>/bots and <root>/bots; "There is no such project." for a key that is
// empty, holds a slash or a backslash, or starts with ".". Looks at no disk.
[[nodiscard]] std::expected<BotsLocation, std::string> project_bots_location(const std::filesystem::path& root, std::string_view hub);

// The bots of one folder in directory order: files "<stem>.json" not starting with "."
// that hold an object with a string `name`, `role` and `engine` and a number `created`.
// Unreadable and broken files are passed over; a missing folder gives none.
std::vector<FolderBot> read_bots_folder(const std::filesystem::path& folder, bool shared);

// Every bot of both folders, the project's first; nothing filtered or shadowed.
std::vector<FolderBot> list_folder_bots(const BotsLocation& location);

}  // namespace bm::bot
