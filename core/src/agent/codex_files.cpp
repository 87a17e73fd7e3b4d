/*
 * Turns what a session left on disk into a conversation id and a transcript path. Hook records are
 * read as whole JSON objects and rollouts through their first line, and both engine lookups try
 * the caller's hint before the record in the IPC folder. session_transcript_path combines the two
 * lookups and adds the check that the file exists, which they leave out. Nothing is cached, so
 * each call reads the files again, and unreadable or malformed input gives an empty optional.
 */
#include "agent/codex_files.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>

#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRolloutPrefix = "rollout-";
constexpr std::string_view kRolloutSuffix = ".jsonl";

// Prefix and suffix cannot overlap, so the shortest name that passes is "rollout-.jsonl"; what
// stands between them only has to be valid UTF-8.
bool is_rollout_name(const std::string& name) {
  return name.size() > 7 && system::is_valid_utf8(name) && name.starts_with(kRolloutPrefix) &&
         name.ends_with(kRolloutSuffix);
}

// The rollout's first line holds the conversation id under payload.id.
std::optional<std::string> rollout_id(const fs::path& file) {
  auto json = rollout_first_line(file);
  if (!json || !json->is_object()) return std::nullopt;
  auto payload = json->find("payload");
  if (payload == json->end() || !payload->is_object()) return std::nullopt;
  auto id = payload->find("id");
  // An empty id counts as missing, which sends codex_session on to the hook record.
  if (id == payload->end() || !id->is_string() || id->get_ref<const std::string&>().empty())
    return std::nullopt;
  return id->get<std::string>();
}

// The pointer refers into `object` and lives no longer than it does. A missing key and a value
// that is not a string both give null.
const std::string* string_at(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// The error_code overload turns a failed lookup into false instead of an exception.
bool names_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

}  // namespace

std::optional<CodexSession> codex_session(const fs::path& ipc_dir,
                                          const std::optional<std::string>& hint) {
  // A hint wins only when both its name and its first line pass; a file named "notes.jsonl" is
  // skipped without being opened.
  if (hint) {
    fs::path file(*hint);
    if (is_rollout_name(file.filename().string())) {
      if (auto id = rollout_id(file)) return CodexSession{*id, file};
    }
  }
  auto record = read_hook_record(ipc_dir / "codex-session.json");
  if (!record) return std::nullopt;
  const std::string* id = string_at(*record, "session_id");
  if (!id || id->empty()) return std::nullopt;
  // The record's path is handed on without a look at the disk, so the transcript may not exist.
  CodexSession session{*id, std::nullopt};
  if (const std::string* path = string_at(*record, "transcript_path"); path && !path->empty())
    session.transcript = fs::path(*path);
  return session;
}

fs::path antigravity_data_dir() {
  const char* value = std::getenv("ANTIGRAVITY_APP_DATA_DIR");
  if (value && *value && system::is_valid_utf8(value)) return fs::path(value);
  return system::home_dir() / ".gemini" / "antigravity-cli";
}

bool is_antigravity_transcript(const fs::path& path) {
  return path.filename() == "transcript.jsonl" && path.parent_path().filename() == "logs";
}

std::optional<fs::path> antigravity_transcript(const fs::path& ipc_dir,
                                               const std::optional<std::string>& hint,
                                               const std::optional<fs::path>& data_dir) {
  // The hint is judged by its name and folder alone, not by whether the file is there.
  if (hint && is_antigravity_transcript(fs::path(*hint))) return fs::path(*hint);
  auto record = read_hook_record(ipc_dir / "antigravity-session.json");
  if (!record) return std::nullopt;
  // An empty transcriptPath still hides transcript_path.
  const std::string* path = string_at(*record, "transcriptPath");
  if (!path) path = string_at(*record, "transcript_path");
  if (path && !path->empty()) return fs::path(*path);
  const std::string* conversation = string_at(*record, "conversationId");
  // The path is built only when the caller gives a data folder: "/d" with conversation "abc" leads
  // to /d/brain/abc/.system_generated/logs/transcript.jsonl.
  if (conversation && !conversation->empty() && data_dir)
    return *data_dir / "brain" / *conversation / ".system_generated" / "logs" / "transcript.jsonl";
  return std::nullopt;
}

std::optional<fs::path> session_transcript_path(const fs::path& ipc_dir,
                                                const std::optional<std::string>& hint) {
  // Here the hint may have any name, as long as it is a regular file.
  if (hint && names_file(*hint)) return fs::path(*hint);
  // The hint is not passed on, since it has just failed as a file; passed on, its name alone could
  // win and hide the record.
  if (auto path = antigravity_transcript(ipc_dir, std::nullopt, antigravity_data_dir());
      path && names_file(*path))
    return path;
  if (auto codex = codex_session(ipc_dir); codex && codex->transcript &&
                                           names_file(*codex->transcript))
    return codex->transcript;
  return std::nullopt;
}

std::vector<std::string> message_text_parts(const Json& content) {
  std::vector<std::string> texts;
  if (!content.is_array()) return texts;
  for (const Json& part : content) {
    if (!part.is_object()) continue;
    const std::string* type = string_at(part, "type");
    if (!type || (*type != "output_text" && *type != "text")) continue;
    const std::string* text = string_at(part, "text");
    // Blank parts are dropped, but the texts that stay keep their own surrounding white space.
    if (!text || is_blank(*text)) continue;
    texts.push_back(*text);
  }
  return texts;
}

std::string unquote_json_text(std::string_view text) {
  // The quotes are only a first filter: "a"b" has them, does not parse, and comes back unchanged
  // with its quotes.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    auto json = parse_json(text);
    if (json && json->is_string()) return json->get<std::string>();
  }
  return std::string(text);
}

std::optional<Json> read_hook_record(const fs::path& file) {
  auto text = system::posix::read_file(file);
  if (!text) return std::nullopt;
  auto json = parse_json(*text);
  if (!json || !json->is_object()) return std::nullopt;
  // Dereferencing gives an lvalue, so without the move the whole document would be copied.
  return std::move(*json);
}

std::optional<Json> rollout_first_line(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  char buffer[8192];
  in.rdbuf()->pubsetbuf(buffer, sizeof buffer);
  std::string line;
  // A last line without a newline is still accepted; an empty file ends here.
  if (!std::getline(in, line) && line.empty()) return std::nullopt;
  if (!system::is_valid_utf8(line)) return std::nullopt;
  auto json = parse_json(line);
  if (!json) return std::nullopt;
  return std::move(*json);
}

}  // namespace bm::agent
