#pragma once
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hub/file_stamp.h"

namespace bm::hub {

// One folder per project under <data>/hub, named "<safe last name>-<8 hex of FNV-1a>".
// Both programs use these against one data folder and coordinate only through the file
// system: exclusive creation for record numbers, temporary file and rename for writes.

// The record of a hub's folder.json: the project folder the hub belongs to.
struct Folder {
  std::string path;
};

// One project of the project list.
struct ProjectHub {
  std::string folder;
  std::string name;
  std::optional<std::string> path;
  bool operator==(const ProjectHub&) const = default;
};

// How much a hub holds, compared field by field; larger is better.
struct HubScore {
  bool listed = false;
  std::uint64_t entries = 0;
  bool canonical = false;
  std::string folder;
  auto operator<=>(const HubScore&) const = default;
};

// A zero byte and "moved": hashed after the path when the first-choice folder belongs
// to another project folder.
inline constexpr std::string_view kMovedProjectBytes{"\0moved", 6};

std::filesystem::path hub_root(const std::filesystem::path& data);
std::filesystem::path hub_folder_name(const std::filesystem::path& project, const std::filesystem::path& data,
                                      std::string_view extra_bytes = {});
// A project key from outside that names one folder below its parent: not empty, no
// separator, no leading dot. Every store that joins a key to a path checks it.
bool is_project_key(std::string_view key);
// The hub folder of a name from outside; refuses names that could leave the hub root.
[[nodiscard]] std::expected<std::filesystem::path, std::string> project_hub_dir(const std::filesystem::path& data,
                                                                  std::string_view name);
std::vector<std::filesystem::path> hubs_recording_project(const std::filesystem::path& project,
                                                          const std::filesystem::path& data);
// The hub to use for a project; creates nothing.
std::filesystem::path hub_dir_for_project(const std::filesystem::path& project, const std::filesystem::path& data);
HubScore hub_content_score(const std::filesystem::path& hub, std::string folder_name,
                           const std::filesystem::path& preferred, bool look_at_unlisted);
// One entry per project, duplicate hubs folded into the fullest one, sorted by name.
std::vector<ProjectHub> list_project_hubs(const std::filesystem::path& data);
std::string hub_project_name(const std::filesystem::path& hub);
std::string strip_hub_hash_suffix(std::string_view name);
// The text of a folder.json: an object whose `path` is a string (other keys ignored), or
// an array of that one string; the error is the reader's.
[[nodiscard]] std::expected<Folder, std::string> parse_folder_json(std::string_view text);
// None when the file is missing, unreadable, not UTF-8 or refused; nothing is logged.
std::optional<Folder> read_folder_json(const std::filesystem::path& hub);
[[nodiscard]] std::expected<void, std::string> create_hub_folder(const std::filesystem::path& hub,
                                                   const std::filesystem::path& project);

// Reserves the next free "<n>.json" in `folder` by creating it with the record's whole
// content for that number (`record(n)`), never over another creator's file; numbers found
// in `also_folder` are never handed out. A creator killed midway leaves no file behind.
// The counter file ".last-number" in `folder` spares listing both folders while neither
// changed since the last claim.
[[nodiscard]] std::expected<std::int64_t, std::string> claim_record_number(const std::filesystem::path& folder,
                                                             const std::optional<std::filesystem::path>& also_folder,
                                                             std::string_view what, std::string_view noun,
                                                             const std::function<std::string(std::int64_t)>& record);

// The number of a record file name ("12.json", "+7.json", "-3.json"), or none.
std::optional<std::int64_t> record_number_of(std::string_view file_name);
std::vector<std::pair<std::int64_t, std::filesystem::path>> numbered_json_files(const std::filesystem::path& folder);
struct NumberedEntry {
  std::filesystem::path path;
  std::int64_t number = 0;
  std::optional<FileStamp> stamp;  // not yet known when listed
};
std::vector<NumberedEntry> numbered_json_entries(const std::filesystem::path& folder);
// The same listing of an open folder as file names alone, in listing order; listings
// that read through the folder's descriptor need no path per file.
struct NumberedName {
  std::string name;
  std::int64_t number = 0;
};
std::vector<NumberedName> numbered_json_names(int folder_fd);

// "summary cache: read …" when `read` is not 0.
void log_summary_reads(const std::filesystem::path& hub, std::string_view kind, std::size_t considered,
                      std::uint64_t read);

// A shared copy of a text that repeats across records; at most 512 are pooled.
std::shared_ptr<const std::string> intern_text(std::string_view text);

}  // namespace bm::hub
