#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "system/json.h"

namespace bm::project {

// One row of a shared folder in the project tree.
struct SidebarRow {
  std::string kind;  // "doc" or "workflow"
  std::string id;    // the document's name, or the workflow id in decimal
  bool operator==(const SidebarRow&) const = default;
};

// One shared folder of a project as the tree shows it, in the layout's order.
struct SidebarFolderView {
  std::string name;
  std::vector<SidebarRow> rows;  // the members in display order
  std::uint64_t latest = 0;      // the newest member's last change; 0 without members
  bool collapsed = false;
};
Json sidebar_folder_view_to_json(const SidebarFolderView& view);

// A member the listing has gathered already, with its last change.
struct FolderMemberDoc {
  std::string name;
  std::uint64_t updated = 0;
};
struct FolderMemberWorkflow {
  std::int64_t id = 0;
  std::uint64_t updated = 0;
};

// The project's shared folders with their documents and workflows in the saved order,
// from the cached parse of the data folder's layout file. Names compare in NFC.
std::vector<SidebarFolderView> project_sidebar_folders(const std::filesystem::path& data_folder,
                                                       const std::filesystem::path& hub_folder,
                                                       const std::vector<FolderMemberDoc>& docs,
                                                       const std::vector<FolderMemberWorkflow>& workflows);

// Drops cached layouts at least `max_age` old; a zero age empties the cache.
void prune_sidebar_cache(std::chrono::steady_clock::duration max_age);
// How many layouts the cache holds (for tests).
std::size_t sidebar_cache_size();

// The project key the tree files a hub under: the folder its folder.json records, else
// the hub folder's own name.
std::string hub_project_key(const std::filesystem::path& hub_folder);

// The file's JSON object; anything else (missing, unreadable, invalid, not an object)
// is an empty object.
Json read_json_file(const std::filesystem::path& path);
// "order" lists with their text elements; "membership" entries whose value is text.
std::map<std::string, std::vector<std::string>> sidebar_order_lists(const Json& layout);
std::map<std::string, std::string> sidebar_membership(const Json& layout);

// The parts before the first bar, between the first and second, and after the second.
std::optional<std::tuple<std::string_view, std::string_view, std::string_view>> split_item_key(std::string_view key);
// The rest after the first bar when the part before it names the project.
std::optional<std::string_view> strip_project_prefix(std::string_view text, std::string_view project_key);

// The current keys in the saved order; new keys follow their current predecessor.
std::vector<std::string> merge_saved_order(const std::vector<std::string>& current,
                                           const std::optional<std::vector<std::string>>& saved);

// Whether texts name one project key: byte-equal, or the same path, remembered per text
// so one listing resolves each text once. One thread at a time.
class SameProjectCheck {
 public:
  explicit SameProjectCheck(std::string key) : m_key(std::move(key)) {}
  bool operator()(std::string_view text);
  const std::string& key() const { return m_key; }

 private:
  std::string m_key;
  std::unordered_map<std::string, bool> m_memo;
};

// Unicode NFC of the text (the text unchanged when it is not valid UTF-8).
std::string nfc_text(std::string_view text);

}  // namespace bm::project
