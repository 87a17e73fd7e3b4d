#pragma once
// The subagents a running agent session started, found in the files its agent tool writes
// (Claude Code subagent files, Codex rollouts, Antigravity transcripts, Grok hook lines).
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/json.h"

namespace bm::agent {

enum class SubagentState : int { working = 0, asking = 1, done = 2, stopped = 3 };

std::string_view subagent_state_text(SubagentState state);

struct SubagentRow {
  std::string id;
  std::string type;
  std::string title;
  bool background = false;
  SubagentState state = SubagentState::working;
  double elapsed = 0;
  std::int64_t tokens = 0;
  std::vector<std::string> steps;
  std::vector<std::optional<std::string>> step_commands;
  double started = 0;
};

Json subagent_row_json(const SubagentRow& row);

struct SubagentProgress {
  std::optional<double> started;
  std::optional<double> last;
  std::vector<std::pair<std::string, std::int64_t>> message_tokens;
  std::vector<std::string> steps;
  std::vector<std::optional<std::string>> step_commands;
  std::string task;
  std::uint64_t offset = 0;
  std::int64_t folded_tokens = 0;
  std::int64_t context_tokens = 0;
  std::int64_t reported_total = 0;
  bool completed = false;
  bool interrupted = false;
};

void push_subagent_step(SubagentProgress& progress, std::string label, std::optional<std::string> command);
void record_message_tokens(SubagentProgress& progress, const std::string& key, std::int64_t count);
SubagentProgress settle_subagent_progress(SubagentProgress progress, bool shown);
// The JSON values of the complete lines appended since the progress's offset.
std::vector<Json> read_subagent_lines(const std::filesystem::path& file, SubagentProgress& progress,
                                      std::string_view id);

using StoppedSet = std::set<std::string, std::less<>>;

SubagentState subagent_state(std::string_view id, bool completed, bool interrupted,
                             const std::optional<std::string>& asker, bool asking, const StoppedSet& stopped);
StoppedSet read_stopped_agents(const std::filesystem::path& ipc);
// Appends the ids not yet stopped to `stopped-agents`; answers those ids, or the sentence
// "Could not stop the subagents: …". Ids that are not 1 to 64 of [A-Za-z0-9_-] are refused.
std::expected<std::vector<std::string>, std::string> stop_subagent_ids(const std::filesystem::path& ipc,
                                                                       const std::vector<std::string>& ids);

// Small text rules shared by the scanners.
std::string step_summary(std::string_view text);
std::string tool_step_label(std::string_view tool, const Json& input);
std::optional<std::string> tool_step_command(const Json& input);
std::string percent_decode_text(std::string_view text);

struct RolloutHead {
  bool subagent = false;
  std::string id, parent, role, nickname;
  std::optional<double> started;
};

struct PendingSpawn {
  std::string type, role;
};

struct AntigravitySubagent {
  std::string id;
  std::optional<double> started;
  std::string type, title;
  std::optional<std::string> log_path;
  bool replied = false;
};

struct GrokSubagent {
  std::optional<double> started, last;
  std::string type, title;
  std::optional<std::string> working_folder;
  std::optional<std::filesystem::path> session_folder;
  bool finished = false;
};

using ProgressMap = std::map<std::string, SubagentProgress>;

struct SubagentScanState {
  std::string last_signature;
  std::optional<std::filesystem::path> claude_folder;
  ProgressMap claude_progress;
  std::map<std::string, std::pair<std::uintmax_t, RolloutHead>> rollout_heads;
  ProgressMap codex_progress;
  std::optional<std::filesystem::path> tracked_transcript;
  std::uint64_t parent_offset = 0;
  std::deque<PendingSpawn> pending_spawns;
  std::map<std::string, AntigravitySubagent> antigravity_subagents;
  ProgressMap antigravity_progress;
  std::optional<std::filesystem::path> grok_file;
  std::uint64_t grok_offset = 0;
  std::map<std::string, GrokSubagent> grok_subagents;
  ProgressMap grok_progress;
};

// What every scanner is told about the session besides its own records.
struct SubagentAsk {
  double now = 0;
  std::optional<std::string> asker;
  bool asking = false;
  StoppedSet stopped;
};

void scan_claude_subagents(SubagentScanState& state, const std::filesystem::path& transcript,
                           const SubagentAsk& ask, std::vector<SubagentRow>& rows);
void collect_rollout_files(std::set<std::filesystem::path>& listed, std::vector<std::filesystem::path>& files,
                           const std::filesystem::path& folder);
std::vector<SubagentRow> scan_codex_subagents(SubagentScanState& state, const std::string& thread,
                                              const std::optional<std::filesystem::path>& transcript,
                                              const std::optional<std::filesystem::path>& codex_home,
                                              const SubagentAsk& ask);
std::vector<SubagentRow> scan_antigravity_subagents(SubagentScanState& state, const std::filesystem::path& transcript,
                                                    const std::optional<std::filesystem::path>& antigravity_dir,
                                                    const SubagentAsk& ask);
void clear_antigravity_subagents(SubagentScanState& state);
void scan_grok_subagents(SubagentScanState& state, const std::filesystem::path& hook_file,
                         const std::optional<std::filesystem::path>& grok_home, const SubagentAsk& ask,
                         std::vector<SubagentRow>& rows);

struct SubagentHomes {
  std::optional<std::filesystem::path> codex, antigravity, grok;
};
// CODEX_HOME, ANTIGRAVITY_APP_DATA_DIR and GROK_HOME, else their folders in the home folder.
SubagentHomes subagent_homes();

// Every subagent of one session, newest first; logs when the list or a state changes.
std::vector<SubagentRow> scan_session_subagents(SubagentScanState& state, const std::filesystem::path& ipc,
                                                const std::optional<std::filesystem::path>& transcript, double now,
                                                const SubagentHomes& homes);

}  // namespace bm::agent
