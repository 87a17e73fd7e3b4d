#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/save_json.h"
#include "system/json.h"
#include "system/json_extra_keys.h"

namespace bm::hub {

// An issue file as stored in a hub's `issues` folder (or its `archive`), named by the
// issue number: eleven typed keys, every other key kept in file order and written back.

struct Comment {
  std::string author;
  std::string text;
  double time = 0;
  std::optional<bool> app;
  system::ExtraKeys extra;
  bool operator==(const Comment&) const = default;
};

struct Issue {
  std::int64_t id = 0;
  std::string title;
  std::string body;
  std::string status;
  std::string assignee;
  double created = 0;
  double updated = 0;
  std::vector<Comment> comments;
  std::optional<bool> unseen;
  std::optional<std::int64_t> mission;
  std::optional<std::vector<std::string>> labels;
  system::ExtraKeys extra;
  bool operator==(const Issue&) const = default;
};

// Strict: one JSON object, nothing but white space after it, no typed key twice.
[[nodiscard]] std::expected<Issue, std::string> decode_issue(std::string_view text);
[[nodiscard]] std::expected<Issue, std::string> issue_from_document(const Json& document);
// Compact text: typed keys in order, unset optional ones left out, then the extra keys.
std::string encode_issue(const Issue& issue);

// Saves the issue at `path` through a temporary sibling and a rename, drops the file
// from the hub caches and gives the bytes written with the new file's stamp.
// `hub_folder` only names the hub in the log line.
[[nodiscard]] std::expected<SavedFile, std::string> serialize_issue(const std::filesystem::path& hub_folder, const Issue& issue,
                                                      const std::filesystem::path& path);

}  // namespace bm::hub
