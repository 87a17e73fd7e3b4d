/*
 * Turns a session id that somebody wrote into a title and one line of facts. The id is checked
 * before it becomes part of a path; then the session's own `meta.json` is tried, and the project's
 * list of past conversations answers when that file is missing or does not parse. A record that
 * names another project is refused before its details are used. Apart from that, `MissingSessions`
 * goes through a list of ids and hands out those whose folder is gone, one per call.
 */
#include "agent/session_refs.h"

#include <fmt/format.h>

#include <cmath>
#include <ctime>
#include <limits>

#include "agent/account_folders.h"
#include "agent/engine_labels.h"
#include "agent/past_conversations.h"
#include "hub/hub_folders.h"
#include "system/json.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {
namespace fs = std::filesystem;
namespace {

constexpr double kUnixTo2001 = 978307200;

std::string hub_name_of(const fs::path& hub) {
  fs::path name = hub.filename();
  // A path that ends in a separator has an empty last part: "/work/app/" takes its name from the
  // parent "/work/app" and gives "app".
  if (name.empty()) name = hub.parent_path().filename();
  return name.string();
}

// "%Y-%m-%d %H:%M" of milliseconds since the Unix epoch in local time; none when the
// time cannot be written.
std::optional<std::string> local_minutes(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  // Division cuts towards zero, so times before 1970 need one step down: -1500 ms gives -1 with a
  // remainder of -500 and becomes second -2.
  if (ms % 1000 < 0) --seconds;
  if (seconds < std::numeric_limits<std::time_t>::min() || seconds > std::numeric_limits<std::time_t>::max())
    return std::nullopt;
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  char buffer[64];
  // strftime gives 0 when the text does not fit, and the buffer must not be read then.
  if (std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &tm) == 0) return std::nullopt;
  return std::string(buffer);
}

// Seconds since 2001 as whole milliseconds since the Unix epoch, saturating.
std::int64_t unix_ms_of(double seconds_2001) {
  double ms = std::round((seconds_2001 + kUnixTo2001) * 1000);
  // NaN fails both range tests below and would reach the cast, whose result is undefined for it.
  if (std::isnan(ms)) return 0;
  // As a double this limit is rounded up to 2 to the power 63, the first value that no longer
  // fits, hence `>=` and not `>`.
  if (ms >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

std::optional<std::string> trimmed_string(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  // A field of blanks alone counts as missing, like one that is absent or not text.
  std::string value(system::trim(it->get_ref<const std::string&>()));
  if (value.empty()) return std::nullopt;
  return value;
}

// A path that cannot be looked up counts as no folder and throws nothing.
bool is_session_subfolder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The fallback for an id without a readable record. The hub's own folder file has to be read
// first, since it names the project folder whose conversations are listed.
std::expected<ResolvedRef, std::string> past_conversation_ref(const fs::path& hub, const fs::path& data,
                                                              const std::string& id) {
  auto folder = hub::read_folder_json(hub);
  if (!folder) return std::unexpected(fmt::format("There is no session {}.", id));
  auto list = list_past_conversations(data, hub, fs::path(folder->path), "", agent_config_dirs());
  for (const auto& row : list.list) {
    if (row.id != id) continue;
    std::string engine = engine_label(row.engine).value_or(row.engine);
    std::string text = fmt::format("past conversation with {} in {}", engine, row.directory);
    if (auto said = local_minutes(row.date)) text += fmt::format(", last said {}", *said);
    // Asleep is tested first, so a sleeping conversation is called asleep whether or not it has a
    // session.
    text += row.asleep ? ", asleep" : !row.session ? ", closed" : ", open in a session";
    text += ". The History page opens it again to go on with it.";
    return ResolvedRef{fmt::format("session session:{}", id), row.title, std::move(text)};
  }
  system::log_line("bot", fmt::format("ref session:{} not found in {}", id, hub_name_of(hub)));
  return std::unexpected(fmt::format("There is no session or past conversation {} in this project.", id));
}

}  // namespace

// Wider than `is_session_id`: up to 128 characters, and dots are allowed. Refusing a leading dot
// rules out "." and "..", and no separator passes, so the id stays one folder name below
// `sessions`.
bool is_plain_session_id(std::string_view id) {
  if (id.empty() || id.size() > 128 || id.front() == '.') return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

// Brings two spellings of a path to one text without asking the disk, so links are not followed.
// "\\?\C:\Work\App" loses its prefix, gets forward slashes and ends as "c:/work/app". Only paths
// with a drive letter are put in lower case; in others the case still counts. The root "/" becomes
// empty.
std::string path_key(const fs::path& path) {
  std::string text = system::utf8_lossy(path.native());
  if (text.starts_with("\\\\?\\")) text.erase(0, 4);
  for (char& c : text)
    if (c == '\\') c = '/';
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (text.size() >= 2 && text[1] == ':') text = system::to_lower(text);
  return text;
}

bool same_path_text(const fs::path& a, const fs::path& b) { return path_key(a) == path_key(b); }

std::expected<ResolvedRef, std::string> resolve_session_ref(const fs::path& hub, const fs::path& data,
                                                            std::string_view id_text) {
  std::string id(id_text);
  if (!is_plain_session_id(id)) {
    // The log gets the length of the refused id and not its text.
    system::log_line("bot", fmt::format("ref session refused in {}: an unsafe id of {} chars", hub_name_of(hub),
                                        system::utf8_char_count(id)));
    return std::unexpected(
        fmt::format("session:{} is not a session: write session:<id> as the History page shows it.", id));
  }
  const fs::path folder = data / "sessions" / id;
  auto bytes = system::posix::read_file(folder / "meta.json");
  if (!bytes) return past_conversation_ref(hub, data, id);
  auto parsed = parse_json(*bytes);
  if (!parsed) return past_conversation_ref(hub, data, id);
  const Json& record = *parsed;
  // A record that is valid JSON but no object still counts as a session: it gets the engine
  // "agent", a state and a made-up title, without the other facts.
  const bool object = record.is_object();
  // A record with no `hub`, or a blank one, is not refused, as nothing ties it to another project.
  if (object)
    if (auto owner = trimmed_string(record, "hub"); owner && !same_path_text(*owner, hub)) {
      system::log_line("bot", fmt::format("ref session:{} refused in {}: it belongs to another project", id,
                                          hub_name_of(hub)));
      return std::unexpected(fmt::format("Session {} belongs to another project.", id));
    }
  std::string engine = object ? trimmed_string(record, "engine").value_or("agent") : std::string("agent");
  std::vector<std::string> parts{fmt::format("engine {}", engine)};
  if (object) {
    if (auto author = trimmed_string(record, "author")) parts.push_back(fmt::format("author {}", *author));
    // The parser may hold a whole number as unsigned. One above the signed 64-bit limit would
    // change its value when read as signed, so the mission is left out then.
    if (auto it = record.find("mission"); it != record.end() && it->is_number_integer() &&
                                          (it->is_number_unsigned() ? it->get<std::uint64_t>() <= 9223372036854775807ull
                                                                    : true))
      parts.push_back(fmt::format("mission mission:{}", it->get<std::int64_t>()));
    if (auto directory = trimmed_string(record, "directory")) parts.push_back(fmt::format("folder {}", *directory));
  }
  // The state is read from the disk and not from the record: an `ipc` folder means the session is
  // still kept.
  parts.push_back(fmt::format("state {}", is_session_subfolder(folder / "ipc") ? "kept by the app" : "ended"));
  if (object)
    if (auto it = record.find("lastActive"); it != record.end() && it->is_number())
      if (auto when = local_minutes(unix_ms_of(it->get<double>())))
        parts.push_back(fmt::format("last active {}", *when));
  std::string title;
  if (object) title = trimmed_string(record, "title").value_or("");
  // An untitled session "ab12" whose record names no engine is called "agent session ab12".
  if (title.empty()) title = fmt::format("{} session {}", engine, id);
  std::string text;
  // Parts missing from the record leave no gap; the shortest text is "engine agent, state ended."
  for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
  return ResolvedRef{fmt::format("session session:{}", id), std::move(title), text + "."};
}

MissingSessions::MissingSessions(fs::path data, std::vector<std::string> ids)
    : m_data(std::move(data)), m_ids(std::move(ids)) {}

std::optional<std::string> MissingSessions::next() {
  while (m_at < m_ids.size()) {
    // The position moves on before the check, so the next call starts after the id just handed
    // out. Each id costs one look at the disk, made only when the caller asks for more, and an id
    // listed twice can be given twice.
    const std::string& id = m_ids[m_at++];
    // stat follows links, so a folder replaced by a dangling link counts as gone.
    if (!system::posix::stat(m_data / "sessions" / id)) return id;
  }
  return std::nullopt;
}

MissingSessions missing_sessions(const fs::path& data, std::vector<std::string> ids) {
  return MissingSessions(data, std::move(ids));
}

}  // namespace bm::agent
