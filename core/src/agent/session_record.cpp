/*
 * Names, finds, reads and writes the record of an agent session. The id check guards the functions
 * that build a path from an id; those that read or write `meta.json` take a finished folder and
 * check no id, so the path should come from the guarded ones. Failures come back as text for the
 * caller to show or pass over. The text helpers at the end work on plain strings and do not touch
 * the disk.
 */
#include "agent/session_record.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "agent/session_helpers.h"
#include "system/json_writer.h"
#include "system/language.h"
#include "system/posix.h"

namespace bm::agent {

namespace fs = std::filesystem;

// Unix time 1000000000 gives 21692800. Times before 2001 come out negative, down to -978307200 for
// a clock at or before 1970.
double now_since_2001() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  double unix_seconds = std::chrono::duration<double>(since).count();
  if (unix_seconds < 0) unix_seconds = 0;
  return unix_seconds - kSince2001Offset;
}

// JSON has no way to write infinity or NaN.
Json session_time_json(double seconds) {
  if (!std::isfinite(seconds)) return nullptr;
  return seconds;
}

// With no dot and no separator allowed, an id is always one plain folder name and cannot lead out
// of `sessions`.
bool is_session_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

[[nodiscard]] std::expected<fs::path, std::string> session_dir(const fs::path& data, std::string_view id) {
  if (!is_session_id(id)) return std::unexpected(system::json_text(Json(std::string(id))) + " is no session id");
  return data / "sessions" / std::string(id);
}

std::optional<fs::path> session_socket_path(const fs::path& data, std::string_view id) {
  if (!is_session_id(id)) return std::nullopt;
  return data / "sessions" / std::string(id) / "sock";
}

[[nodiscard]] std::expected<Json, std::string> read_session_meta(const fs::path& folder) {
  auto bytes = system::posix::read_file(folder / "meta.json");
  if (!bytes) return std::unexpected(bytes.error().text());
  auto value = parse_json(*bytes);
  if (!value) return std::unexpected("meta.json does not read: " + value.error());
  return *value;
}

std::string meta_text(const Json& meta, std::string_view key) {
  auto it = meta.find(key);
  return it != meta.end() && it->is_string() ? it->get<std::string>() : std::string();
}

[[nodiscard]] std::expected<void, std::string> write_session_meta(const fs::path& folder, const Json& value) {
  // Made before the file is opened, because O_TRUNC empties the old record at once.
  std::string text = system::json_text(value);
  auto fd = system::posix::open(folder / "meta.json", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!fd) return std::unexpected(fd.error().text());
  if (auto written = system::posix::write_all(fd->get(), text); !written)
    return std::unexpected(written.error().text());
  return {};
}

std::string new_session_name(std::string_view engine) {
  std::string kind = session_kind_name(engine);
  if (kind == "Shell") kind = system::ui_is_korean() ? "터미널" : "Terminal";
  std::string id = new_session_id("");
  // The first four characters of the fresh id are dropped and the rest follows the kind.
  return kind + " " + id.substr(4);
}

namespace {

bool id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

// Goes through the text once per data folder, so ids come grouped by folder and in text order
// within each. With the folder "/d", the text "/d/sessions/ab12/sock" gives "ab12", as the id ends
// at the first character an id cannot hold. The length limit of `is_session_id` is not applied
// here.
std::vector<std::string> session_ids_in_text(std::string_view text, const std::vector<std::string>& data_folders) {
  std::vector<std::string> ids;
  for (const auto& data : data_folders) {
    std::string marker = data + "/sessions/";
    for (auto at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
      std::size_t start = at + marker.size();
      std::size_t end = start;
      while (end < text.size() && id_char(text[end])) ++end;
      std::string id(text.substr(start, end - start));
      if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
    }
  }
  return ids;
}

bool path_within(std::string_view path, std::string_view base) {
  if (path == base) return true;
  if (path.size() <= base.size() || !path.starts_with(base)) return false;
  // With base "/a/b", "/a/b/c" is inside and "/a/bc" is not. The base must come without a trailing
  // separator: for "/a/" the character looked at in "/a/b" is the "b", and the path counts as
  // outside.
  char next = path[base.size()];
  return next == '/' || next == '\\';
}

// A text of separators alone, such as "/", becomes empty.
std::string trim_trailing_separators(std::string_view text) {
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  return std::string(text);
}

std::optional<SessionFailure> take_session_failure(const fs::path& folder) {
  fs::path file = folder / "ipc" / "failure.json";
  auto bytes = system::posix::read_file(file);
  if (!bytes) return std::nullopt;
  (void)system::posix::unlink(file);
  // The file is gone by now, so a record that does not parse is dropped for good.
  auto value = parse_json(*bytes);
  if (!value || !value->is_object()) return std::nullopt;
  const Json& record = *value;
  SessionFailure failure;
  if (auto it = record.find("error"); it != record.end() && it->is_string()) failure.error = it->get<std::string>();
  bool first = true;
  for (const char* key : {"error_details", "last_assistant_message"}) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_string()) continue;
    // `first` follows which fields were present and not whether they held text: an empty
    // `error_details` followed by "y" gives a newline and then "y".
    if (!first) failure.details += '\n';
    failure.details += it->get<std::string>();
    first = false;
  }
  if (failure.error.empty() && failure.details.empty()) return std::nullopt;
  return failure;
}

}  // namespace bm::agent
