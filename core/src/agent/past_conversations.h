// The agent tools' own records of earlier conversations (Claude Code's and Antigravity's
// history files, Codex's session files), read for one project so the sessions page can
// list them and go on with one. The tools' files are only read, never written.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/account_folders.h"
#include "agent/cmdline.h"
#include "agent/session_start.h"
#include "system/json.h"

namespace bm::agent {

struct PastConversation {
  std::string id;
  std::string directory;
  std::string title;   // at most 120 characters; may be empty
  std::string engine;  // "claude", "antigravity" or "codex"
  std::int64_t date = 0;  // milliseconds since the Unix epoch
  bool operator==(const PastConversation&) const = default;
};

// The project's folders (its worktrees, then the project folder itself), normalized, and
// the answers already given for working folders during one collection.
struct ProjectFolderSet {
  std::vector<std::string> folders;
  std::map<std::string, bool> cache;
};
ProjectFolderSet project_folder_set(const std::filesystem::path& project);
// The folder exists, and the repository it lies in (or, outside any, the folder itself)
// is one of the set's folders.
bool folder_in_project(ProjectFolderSet& set, const std::string& folder);

// Every conversation of the project in the three tools' files, unsorted. Never fails.
std::vector<PastConversation> collect_project_conversations(const std::filesystem::path& project,
                                                            const AgentConfigDirs& dirs);
std::vector<PastConversation> codex_conversations(const std::filesystem::path& codex, ProjectFolderSet& set);
// Appends the ".jsonl" regular files of the tree, down to four levels below the folder
// when called with depth 0; links are never followed.
void collect_jsonl_files(const std::filesystem::path& folder, unsigned depth, std::vector<std::filesystem::path>& files);

// The first line, trimmed, cut to 120 characters.
std::string first_line_title(std::string_view text);
// 1 to 128 bytes of ASCII letters, digits, "-", "." and "_"; not "." or ".."; no "-" first.
bool is_safe_conversation_id(std::string_view id);
// The canonical path when it resolves, else the path; as plain text without a trailing "/".
std::string normalize_folder(const std::filesystem::path& path);
// The conversation's transcript exists in Claude Code's projects folder.
bool claude_transcript_exists(const std::filesystem::path& projects, const PastConversation& conversation);

// What history lines of one conversation fold into.
struct HistoryEntry {
  std::string directory;
  std::string title;
  double earliest = 0;
  double latest = 0;
};
using HistoryMap = std::map<std::string, HistoryEntry>;
void merge_history_line(HistoryMap& map, const std::string& id, const std::string& directory,
                        std::string_view prompt, double timestamp);
std::vector<PastConversation> history_conversations(const HistoryMap& map, std::string_view engine);
// Milliseconds as a whole number: not a number gives 0, beyond the range its ends.
std::int64_t whole_milliseconds(double value);

// A ticket a first prompt names.
struct Ticket {
  enum class Kind { issue_key, mission, issue_number };
  Kind kind = Kind::issue_number;
  std::string key;  // the key text before "-", for an issue key
  std::int64_t number = 0;
  bool operator==(const Ticket&) const = default;
};
std::optional<Ticket> ticket_in_prompt(std::string_view title);
// The ticket at the start of the text, written as "<word> <n>" or "<KEY>-<n>", with the
// text after its number.
std::optional<std::pair<Ticket, std::string_view>> ticket_after_word(std::string_view text, std::string_view word);
// The number of the leading ASCII digits and the text after them; none when there are no
// digits or they do not fit a signed 64-bit number.
std::optional<std::pair<std::int64_t, std::string_view>> split_leading_number(std::string_view text);
// The name the hub gives the ticket: "<prefix>-<n> <title>", or a mission's title alone.
std::optional<std::string> ticket_name(const std::filesystem::path& hub, const Ticket& ticket);

struct ConversationEntry {
  std::string id;
  std::string directory;
  std::string title;
  std::optional<std::string> session;
  std::string engine;
  std::int64_t date = 0;
  bool asleep = false;
};
struct ConversationList {
  std::vector<ConversationEntry> list;  // at most 300
  std::size_t total = 0;                // every match, shown or not
};
inline constexpr std::size_t kPastConversationRows = 300;

// The project's conversations newest first, named by their tickets, narrowed by the
// search text, marked with the session holding them.
ConversationList list_past_conversations(const std::filesystem::path& data, const std::filesystem::path& hub,
                                         const std::filesystem::path& project, std::string_view search,
                                         const AgentConfigDirs& dirs);
// {"list": [...], "total": n} as the window receives it.
Json conversation_list_json(const ConversationList& list);

struct SessionRef {
  std::string session;
  bool asleep = false;
  bool operator==(const SessionRef&) const = default;
};
// Conversation id to the session that holds it: asleep on it, or live and in it.
std::map<std::string, SessionRef> sessions_by_conversation(const std::filesystem::path& data);

struct HeldConversation {
  enum class Where { none, open, asleep };
  Where where = Where::none;
  std::string session;
};
HeldConversation session_holding_conversation(const std::filesystem::path& data, const std::string& id);

// Builds the interactive command line of the engine; asked only when a session is woken
// or started, so the rules are delivered only then.
using CommandBuilderSource = std::function<CommandBuilder(const std::filesystem::path& data)>;
// The builder that starts the engine's interactive command resuming the conversation.
CommandBuilder resume_command_callback(CommandBuilder interactive, std::string conversation, std::string cwd);

// The name of the session that now holds the conversation (opened, woken or newly
// started on it), or one sentence.
[[nodiscard]] std::expected<std::string, std::string> resume_past_conversation(
    const std::filesystem::path& data, const std::filesystem::path& zor, const std::filesystem::path& hub,
    const std::filesystem::path& project, const std::string& engine, const std::string& id, const AgentChoice& choice,
    const AgentConfigDirs& dirs, const CommandBuilderSource& commands);

}  // namespace bm::agent
