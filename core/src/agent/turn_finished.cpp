/*
 * Judges from a session's transcript, a file with one JSON record per line, whether the agent's
 * turn is over, and pulls out the last reply. The session checks find the transcript through the
 * session record and pass it to session_turn_finished, which weighs the newest decisive record
 * against the files in the session's ipc folder and the age of the last writes. The record shapes
 * of several tools are told apart by their fields, and for one tool by the file name. Nothing is
 * cached: each call reads the files afresh, so an answer holds only for that moment.
 */
#include "agent/turn_finished.h"

#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "agent/codex_files.h"
#include "agent/engine_labels.h"
#include "agent/session_conversation.h"
#include "agent/session_host.h"
#include "agent/session_record.h"
#include "agent/transcript_lookup.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/unique_fd.h"

namespace bm::agent {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A hard limit for the turn checks, which see nothing older than this, but only the first window
// for transcript_last_reply, which widens it when no reply turns up.
constexpr std::uint64_t kTailBytes = 262144;
// A Grok transcript shows no closing record; this long unchanged counts as finished.
constexpr auto kGrokQuiet = 300s;
// A claude whose transcript never records its Stop hooks' summary (older versions) is taken
// as done once its transcript has been this quiet.
constexpr auto kStopHookGrace = 10s;

// Gives null for a non-object as well as for a missing key, so lookups can be made on records of
// unknown shape. The pointer refers into `value` and lasts only as long as it does.
const Json* member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

const std::string* text_member(const Json& value, const char* key) {
  const Json* found = member(value, key);
  return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

bool text_is(const Json& value, const char* key, std::string_view expected) {
  const std::string* text = text_member(value, key);
  return text && *text == expected;
}

bool sidechain(const Json& record) {
  const Json* flag = member(record, "isSidechain");
  return flag && flag->is_boolean() && flag->get<bool>();
}

std::string payload_type(const Json& record) {
  const Json* payload = member(record, "payload");
  const std::string* type = payload ? text_member(*payload, "type") : nullptr;
  return type ? *type : std::string();
}

bool not_blank(const std::string* text) { return text && !system::trim(*text).empty(); }

// Reads `count` bytes at `offset` whole.
std::optional<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t count) {
  std::string bytes(count, '\0');
  std::uint64_t got = 0;
  while (got < count) {
    ssize_t n = ::pread(fd, bytes.data() + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    // End of file before `count` bytes is a failure too, so a file that shrank since its size was
    // taken yields nothing, not a string padded with zeros.
    if (n <= 0) return std::nullopt;
    got += static_cast<std::uint64_t>(n);
  }
  return bytes;
}

// Nothing means the file could not be opened or read; an empty list means no line in the tail
// parsed. Callers treat the two differently. A line cut off by the start of the window, or still
// being written at the end, drops out when it fails to parse.
std::optional<std::vector<Json>> tail_records(const fs::path& path) {
  auto fd = system::posix::open(path, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::nullopt;
  std::uint64_t start = 0;
  // A file of 300000 bytes is read from offset 37856. A shorter file, or one whose size can't be
  // had, is read from the beginning.
  if (auto info = system::posix::fstat(fd->get()); info && static_cast<std::uint64_t>(info->st_size) >= kTailBytes)
    start = static_cast<std::uint64_t>(info->st_size) - kTailBytes;
  std::string bytes;
  std::array<char, 65536> piece;
  // Reads on to the actual end, not to the size seen above, so records appended in the meantime
  // are included.
  for (std::uint64_t at = start;;) {
    ssize_t n = ::pread(fd->get(), piece.data(), piece.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(piece.data(), static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  // The window may begin in the middle of a multi-byte character, so the text is repaired before
  // it is parsed.
  std::string text = system::utf8_lossy(bytes);
  std::vector<Json> records;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto parsed = parse_json(line)) records.push_back(std::move(*parsed));
  }
  return records;
}

bool antigravity_step_type(const std::string* type) {
  return type &&
         (*type == "GENERIC" || *type == "USER_INPUT" || *type == "SYSTEM_MESSAGE" || *type == "PLANNER_RESPONSE");
}

// An unfinished status on any record in the tail, however old, keeps the turn open. After that the
// newest record of a known step type decides: it must be a planner response that is done and asks
// for no tools.
bool antigravity_finished(const std::vector<Json>& records) {
  for (const Json& record : records) {
    const std::string* status = text_member(record, "status");
    if (status && (*status == "RUNNING" || *status == "PENDING" || *status == "WAITING")) return false;
  }
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const std::string* type = text_member(*it, "type");
    if (!antigravity_step_type(type)) continue;
    if (*type != "PLANNER_RESPONSE") return false;
    const std::string* status = text_member(*it, "status");
    // A missing status counts as done, and the case of the word doesn't matter.
    bool done = !status || system::to_lower_ascii(*status) == "done";
    const Json* calls = member(*it, "tool_calls");
    bool no_calls = !calls || !calls->is_array() || calls->empty();
    return done && no_calls;
  }
  return false;
}

// Returns the assistant text of one record in any of the known shapes, or nothing, which lets the
// caller move on to an older record. Blank text in a plain string field counts as no reply.
std::optional<std::string> reply_of(const Json& record) {
  const std::string* type = text_member(record, "type");
  if (!type) return std::nullopt;
  if (*type == "PLANNER_RESPONSE") {
    const std::string* content = text_member(record, "content");
    if (not_blank(content)) return *content;
    return std::nullopt;
  }
  if (*type == "response_item") {
    const Json* payload = member(record, "payload");
    if (!payload || !text_is(*payload, "type", "message") || !text_is(*payload, "role", "assistant"))
      return std::nullopt;
    const Json* content = member(*payload, "content");
    if (!content || !content->is_array()) return std::nullopt;
    auto parts = message_text_parts(*content);
    if (parts.empty()) return std::nullopt;
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : "\n") + part;
    return joined;
  }
  if (*type == "event_msg") {
    const Json* payload = member(record, "payload");
    if (!payload) return std::nullopt;
    std::string kind = payload_type(record);
    // Both event kinds can carry the reply, under different keys; other kinds leave the pointer
    // null and so give nothing.
    const std::string* text = kind == "task_complete"   ? text_member(*payload, "last_agent_message")
                              : kind == "agent_message" ? text_member(*payload, "message")
                                                        : nullptr;
    if (not_blank(text)) return *text;
    return std::nullopt;
  }
  if (*type == "assistant") {
    const std::string* content = text_member(record, "content");
    if (not_blank(content)) return *content;
    const Json* message = member(record, "message");
    const Json* parts = message ? member(*message, "content") : nullptr;
    if (!parts || !parts->is_array() || parts->empty()) return std::nullopt;
    // Stays unset until a text part is found, so a message holding only tool calls is no reply.
    // Text "a", a tool call and text "b" give "a" and "b" on two lines.
    std::optional<std::string> joined;
    for (const Json& part : *parts) {
      const std::string* text = text_member(part, "text");
      if (!text_is(part, "type", "text") || !text) continue;
      joined = joined ? *joined + "\n" + *text : *text;
    }
    return joined;
  }
  return std::nullopt;
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Claude writes its final reply before running the Stop hooks, which may still keep the turn
// going (a message waiting in the inbox); the turn is over only once their summary follows.
bool claude_stop_hooks_pending(const fs::path& transcript) {
  auto records = tail_records(transcript);
  if (!records) return false;
  // Walking from the newest record, a summary met first means the hooks have run, and a user
  // record met first means no final reply is waiting for them. Records without a message or stop
  // reason, as other tools write them, are not pending either.
  for (auto it = records->rbegin(); it != records->rend(); ++it) {
    const std::string* type = text_member(*it, "type");
    if (!type || sidechain(*it)) continue;
    if (*type == "system" && text_is(*it, "subtype", "stop_hook_summary")) return false;
    if (*type == "user") return false;
    if (*type == "assistant") {
      const Json* message = member(*it, "message");
      const std::string* reason = message ? text_member(*message, "stop_reason") : nullptr;
      return reason && (*reason == "end_turn" || *reason == "stop_sequence");
    }
  }
  return false;
}

// The quiet period is the way out when no summary ever arrives; without it such a session would
// stay unfinished for good.
bool stop_hooks_done(const fs::path& transcript) {
  return !claude_stop_hooks_pending(transcript) || file_quiet_for(transcript, kStopHookGrace);
}

}  // namespace

bool file_quiet_for(const fs::path& path, std::chrono::nanoseconds duration) {
  auto modified = file_mtime(path);
  if (!modified) return false;
  auto now = std::chrono::system_clock::now();
  // A modification time ahead of the clock counts as not quiet, as does a file whose time can't be
  // read.
  if (*modified > now) return false;
  return now - *modified >= duration;
}

bool transcript_turn_finished(const fs::path& transcript) {
  bool grok = transcript.filename() == "chat_history.jsonl";
  auto grok_answer = [&] { return grok && file_quiet_for(transcript, kGrokQuiet); };
  auto records = tail_records(transcript);
  if (!records) return false;
  if (records->empty()) return grok_answer();

  // This shape is looked for across the whole tail first, because its statuses must be judged
  // together and not by the newest record alone.
  for (const Json& record : *records)
    if (member(record, "step_index") || antigravity_step_type(text_member(record, "type")))
      return antigravity_finished(*records);

  // The newest record that settles the matter wins; the others are passed over. With task_started
  // followed by agent_message, the message is skipped and task_started answers that the turn is
  // still running.
  for (auto it = records->rbegin(); it != records->rend(); ++it) {
    const std::string* type = text_member(*it, "type");
    if (!type) continue;
    // Input or a tool result after the last reply means the assistant still has to answer.
    // Sidechain records are skipped, since they don't speak for the main conversation.
    if ((*type == "user" && !sidechain(*it)) || *type == "tool_result") return grok_answer();
    if (*type == "assistant" && !sidechain(*it)) {
      if (const Json* message = member(*it, "message")) {
        const std::string* reason = text_member(*message, "stop_reason");
        return reason && (*reason == "end_turn" || *reason == "stop_sequence");
      }
      // Without a nested message the tool calls decide: a non-empty list means results are still
      // to come. An empty list ends the turn, though a Grok transcript must also have been quiet
      // for 300 seconds.
      const Json* calls = member(*it, "tool_calls");
      if (!calls || !calls->is_array()) return true;
      if (!calls->empty()) return false;
      return grok ? grok_answer() : true;
    }
    if (*type == "event_msg") {
      std::string kind = payload_type(*it);
      if (kind == "task_complete" || kind == "turn_aborted") return true;
      if (kind == "task_started" || kind == "user_message") return false;
    }
  }
  return grok_answer();
}

// Background work or an open question rules out a finished turn whatever the transcript says.
// Otherwise there are two ways to yes: the transcript shows the end, or the activity file says
// "finished" and the times agree. Both require a quiet transcript and finished Stop hooks.
bool session_turn_finished(const fs::path& folder, const fs::path& transcript, std::chrono::nanoseconds quiet) {
  fs::path ipc = folder / "ipc";
  std::error_code error;
  if (fs::exists(ipc / "background", error)) return false;
  std::string word;
  if (auto text = system::posix::read_file(ipc / "activity")) word = std::string(system::trim(*text));
  if (word == "asking") return false;
  if (transcript_turn_finished(transcript) && file_quiet_for(transcript, quiet)) return stop_hooks_done(transcript);
  if (word != "finished") return false;
  if (!file_quiet_for(transcript, quiet) || !file_quiet_for(ipc / "activity", quiet)) return false;
  auto written = file_mtime(transcript);
  auto marked = file_mtime(ipc / "activity");
  // A transcript written well after the mark suggests that a new turn has begun. With the mark at
  // 10:00:00, a last write at 10:00:01 is accepted and one at 10:00:03 is not.
  return written && marked && *written <= *marked + 2s && stop_hooks_done(transcript);
}

// Answers false when the engine is not a session engine or no transcript is known, unlike
// session_conversation_finished, which answers true for such an engine.
bool conversation_finished_for(const fs::path& folder, const Json& record, std::chrono::nanoseconds quiet) {
  if (!agent::is_session_engine(agent::meta_engine(record))) return false;
  auto conversation = session_conversation(folder, record);
  if (!conversation || !conversation->transcript) return false;
  return session_turn_finished(folder, *conversation->transcript, quiet);
}

// A session with no folder, live host, readable record or session engine has nothing left to wait
// for and counts as finished. A live one whose transcript isn't known yet does not.
bool session_conversation_finished(const fs::path& data, std::string_view id) {
  auto folder = session_dir(data, id);
  if (!folder) return true;
  if (!live_host_pid(*folder / "sock")) return true;
  auto record = read_session_meta(*folder);
  if (!record) return true;
  if (!agent::is_session_engine(agent::meta_engine(*record))) return true;
  auto conversation = session_conversation(*folder, *record);
  if (!conversation || !conversation->transcript) return false;
  return session_turn_finished(*folder, *conversation->transcript, 150ms);
}

// Searches backwards from the end in growing windows, so a reply near the end is found without
// reading a long file whole. The size is taken once, and later appends are ignored.
std::optional<std::string> transcript_last_reply(const fs::path& transcript) {
  auto fd = system::posix::open(transcript, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::nullopt;
  auto info = system::posix::fstat(fd->get());
  if (!info) return std::nullopt;
  auto size = static_cast<std::uint64_t>(info->st_size);
  std::uint64_t window = std::min(size, kTailBytes);
  for (;;) {
    auto bytes = read_at(fd->get(), size - window, window);
    if (!bytes) return std::nullopt;
    std::string_view text = *bytes;
    if (window < size) {
      // A window that starts inside the file most likely starts inside a line, so everything up to
      // the first line break is dropped. If there is none, no lines remain and the window grows.
      std::size_t cut = text.find('\n');
      text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    }
    std::vector<std::string_view> lines;
    for (std::size_t from = 0; from < text.size();) {
      std::size_t end = text.find('\n', from);
      if (end == std::string_view::npos) end = text.size();
      lines.push_back(text.substr(from, end - from));
      from = end + 1;
    }
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
      if (auto parsed = parse_json(system::utf8_lossy(*line)))
        if (auto reply = reply_of(*parsed)) return with_crlf(*reply);
    // Once the window covers the file there is nothing older to try; an empty file ends here on
    // the first pass.
    if (window >= size) return std::nullopt;
    // For a file of 3000000 bytes the windows are 262144, 1048576 and then the full 3000000.
    window = std::min(size, window * 4);
  }
}

}  // namespace bm::agent
