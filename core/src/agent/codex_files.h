#pragma once
// The records Codex and Antigravity hooks leave in a session's IPC folder, and the rules
// that turn them (or a transcript path a hook reported) into a conversation and its file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::agent {

struct CodexSession {
  std::string id;
  std::optional<std::filesystem::path> transcript;
};

// A Codex conversation from a rollout hint's first line, else from codex-session.json.
std::optional<CodexSession> codex_session(const std::filesystem::path& ipc_dir,
                                          const std::optional<std::string>& hint = std::nullopt);

// The Antigravity data folder: ANTIGRAVITY_APP_DATA_DIR when set and non-empty, else
// ~/.gemini/antigravity-cli.
std::filesystem::path antigravity_data_dir();

std::optional<std::filesystem::path> antigravity_transcript(
    const std::filesystem::path& ipc_dir, const std::optional<std::string>& hint = std::nullopt,
    const std::optional<std::filesystem::path>& data_dir = std::nullopt);

// True when the file is "transcript.jsonl" in a folder named "logs".
bool is_antigravity_transcript(const std::filesystem::path& path);

// The first existing transcript of: the hint, the Antigravity record, the Codex record.
std::optional<std::filesystem::path> session_transcript_path(
    const std::filesystem::path& ipc_dir, const std::optional<std::string>& hint = std::nullopt);

// The texts of a message content's "output_text" and "text" parts that are not blank.
std::vector<std::string> message_text_parts(const Json& content);

// A hook record: the file's JSON object, or nothing when it does not read as one.
std::optional<Json> read_hook_record(const std::filesystem::path& file);
// The first line of a Codex rollout as JSON (read whole, however long; UTF-8 only).
std::optional<Json> rollout_first_line(const std::filesystem::path& file);

// The decoded string when the text is a JSON string literal, else the text unchanged.
std::string unquote_json_text(std::string_view text);

}  // namespace bm::agent
