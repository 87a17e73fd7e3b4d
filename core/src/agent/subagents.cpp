/*
 * Builds the list of subagents of one session, with their state, running time, tokens and latest
 * steps, from the files that four agent tools leave on disk. scan_session_subagents gathers the
 * question and stop marks from the ipc folder, runs the scanner for each tool that applies, then
 * sorts the rows. The scanners keep their progress in a SubagentScanState that the caller passes
 * back each time, so a scan reads just the lines added since the last one. For each subagent they
 * take its progress out, apply the new lines, and store what finish_row returns. stop_subagent_ids
 * writes the file that the next scan reads its stop marks from.
 */
#include "agent/subagents.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <compare>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <system_error>

#include "agent/codex_files.h"
#include "agent/session_list.h"
#include "agent/usage_readers.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/percent.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxSteps = 6;
// Number of messages whose token count can still be replaced; older counts are folded into one
// sum.
constexpr std::size_t kMaxMessageTokens = 16;
// Seconds a finished or stopped subagent stays in the list after its last sign of life.
constexpr double kShownAfterEnd = 600.0;

// Gives null for a missing key and for a value that is not an object, so lookups can be chained
// without type checks. The pointer leads into the given object and is good only while that object
// lives unchanged.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

const std::string* text_at(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Walks one key per level and gives up at the first gap: {"payload", "id"} on {"payload": 5} ends
// in null, because 5 has no members. With no keys it returns the object itself.
const Json* path_at(const Json& object, std::initializer_list<std::string_view> keys) {
  const Json* at = &object;
  for (auto key : keys) {
    at = member(*at, key);
    if (!at) return nullptr;
  }
  return at;
}

const std::string* text_path(const Json& object, std::initializer_list<std::string_view> keys) {
  const Json* value = path_at(object, keys);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A missing or unusable count becomes 0, so callers can add up fields that a log line may lack.
std::int64_t count_at(const Json& object, std::string_view key) {
  return json_int64(member(object, key)).value_or(0);
}

std::optional<double> time_of(const std::string* text) {
  if (!text) return std::nullopt;
  return rfc3339_seconds(*text);
}

std::string trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// An empty file gives an empty string, and nullopt means it could not be opened. The content is
// held in memory at once, so this is meant for mark files and small JSON, while growing logs go
// through tail_lines.
std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

std::optional<Json> read_json_file(const fs::path& path) {
  auto text = read_small_file(path);
  if (!text) return std::nullopt;
  auto parsed = parse_json(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

void log_unreadable(std::string_view id, const std::string& error) {
  system::log_line("subagents", fmt::format("could not read the record of subagent {}: {}", id, error));
}

// Reads the complete lines appended since `offset`; `reset` runs when the file shrank (or
// its size is gone while something was read before) and the owner must start over.
std::vector<Json> tail_lines(const fs::path& file, std::uint64_t& offset, std::string_view id,
                             const std::function<void()>& reset) {
  std::vector<Json> values;
  // Cleared so that an old error is not reported as the reason if the open below fails.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    int error = errno;
    std::error_code ec;
    // A log that does not exist yet is an ordinary case and stays silent. Other open failures are
    // logged, and the offset is kept so a later scan can go on from there.
    bool missing = !fs::exists(file, ec) && !ec;
    if (!missing) log_unreadable(id, std::strerror(error ? error : EACCES));
    return values;
  }
  std::error_code ec;
  std::uintmax_t size = fs::file_size(file, ec);
  if (ec) {
    if (offset > 0) {
      reset();
      offset = 0;
    }
    return values;
  }
  bool shrank = size < offset;
  // After a shrink the file is read from its start, matching the owner's state that reset has just
  // emptied. With offset 500 and a size of 200, reading starts at 0.
  std::uint64_t start = shrank ? 0 : offset;
  if (shrank) reset();
  if (start >= size) {
    offset = start;
    return values;
  }
  in.seekg(static_cast<std::streamoff>(start));
  if (!in) {
    // The owner has already been reset here, so keeping the old offset would skip lines that its
    // empty state still needs.
    if (shrank) offset = 0;
    return values;
  }
  // Reading stops at the size measured above. Text added meanwhile waits for the next scan.
  std::uint64_t left = size - start, used = 0;
  std::string line;
  char buffer[4096];
  while (left > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buffer));
    in.read(buffer, static_cast<std::streamsize>(want));
    std::size_t got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    left -= got;
    for (std::size_t i = 0; i < got; ++i) {
      if (buffer[i] != '\n') {
        line.push_back(buffer[i]);
        continue;
      }
      // Only bytes up to a line break count as used. If "ab\ncd" is new, used becomes 3 and "cd"
      // is read again once its line is complete, so a half-written record is never parsed.
      used += line.size() + 1;
      if (!line.empty()) {
        // A line that is not valid JSON is dropped but still counts as used, so it can't block the
        // lines after it.
        if (auto value = parse_json(line)) values.push_back(std::move(*value));
      }
      line.clear();
    }
  }
  offset = start + used;
  return values;
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The row rule: appends the row when shown and returns the record to keep.
SubagentProgress finish_row(SubagentProgress progress, SubagentState state, double first, double last,
                            const SubagentAsk& ask, SubagentRow base, std::vector<SubagentRow>& rows) {
  bool running = state == SubagentState::working || state == SubagentState::asking;
  // The limit itself still counts: a subagent that ended at 1000 is shown at 1600 and hidden at
  // 1601. One that is working or asking is shown however old its last line is.
  bool shown = running || ask.now - last <= kShownAfterEnd;
  if (shown) {
    // The time of an ended subagent stands still at its last line, while a running one counts up
    // to now. The lower bound of 0 covers log times that lie ahead of the clock.
    double end = running ? ask.now : last;
    base.state = state;
    base.elapsed = std::max(0.0, end - first);
    // Folded counts, the latest context and the messages still held add up to the total: 100, 50
    // and 20 + 30 give 200. The total reported by the tool is used only when this sum is below 1.
    std::int64_t tokens = progress.folded_tokens + progress.context_tokens;
    for (const auto& [key, count] : progress.message_tokens) tokens += count;
    base.tokens = tokens < 1 ? progress.reported_total : tokens;
    base.steps = progress.steps;
    base.step_commands = progress.step_commands;
    base.started = first;
    rows.push_back(std::move(base));
  }
  // The progress must go back to the caller even for a hidden row, because it holds the offset
  // from which the next scan reads.
  return settle_subagent_progress(std::move(progress), shown);
}

SubagentProgress build_row(SubagentProgress progress, SubagentState state, const SubagentAsk& ask, SubagentRow base,
                           std::vector<SubagentRow>& rows) {
  // A subagent without any time starts and ends now, so it is shown with an elapsed time of 0
  // instead of being hidden as old.
  double first = progress.started.value_or(ask.now);
  double last = progress.last.value_or(first);
  return finish_row(std::move(progress), state, first, last, ask, std::move(base), rows);
}

// The start is set once, while the last time follows the order of the lines, even if a later line
// carries an earlier time. A line without a time changes neither.
void note_time(SubagentProgress& progress, std::optional<double> time) {
  if (!time) return;
  if (!progress.started) progress.started = time;
  progress.last = time;
}

}  // namespace

std::string_view subagent_state_text(SubagentState state) {
  switch (state) {
    case SubagentState::asking: return "asking";
    case SubagentState::done: return "done";
    case SubagentState::stopped: return "stopped";
    // Leaves the switch so that the return below also serves a value outside the enum.
    case SubagentState::working: break;
  }
  return "working";
}

Json subagent_row_json(const SubagentRow& row) {
  Json out = Json::object();
  out["id"] = row.id;
  out["type"] = row.type;
  out["title"] = row.title;
  out["background"] = row.background;
  out["state"] = subagent_state_text(row.state);
  out["elapsed"] = row.elapsed;
  out["tokens"] = row.tokens;
  out["steps"] = row.steps;
  Json commands = Json::array();
  // A step without a command becomes null and is not left out, so that index i in both arrays
  // means the same step.
  for (const auto& command : row.step_commands) commands.push_back(command ? Json(*command) : Json(nullptr));
  out["stepCommands"] = std::move(commands);
  out["started"] = row.started;
  return out;
}

// Adds to two lists that run in parallel, so a label and its command must be added and dropped
// together. With 6 steps held, a seventh pushes out the oldest of each.
void push_subagent_step(SubagentProgress& progress, std::string label, std::optional<std::string> command) {
  progress.steps.push_back(std::move(label));
  progress.step_commands.push_back(std::move(command));
  if (progress.steps.size() > kMaxSteps) {
    std::size_t drop = progress.steps.size() - kMaxSteps;
    progress.steps.erase(progress.steps.begin(), progress.steps.begin() + static_cast<std::ptrdiff_t>(drop));
    // Limits the drop to what the command list holds, so a shorter list is not erased past its
    // end.
    std::size_t drop_commands = std::min(drop, progress.step_commands.size());
    progress.step_commands.erase(progress.step_commands.begin(),
                                 progress.step_commands.begin() + static_cast<std::ptrdiff_t>(drop_commands));
  }
}

// A log may repeat a message with a new count, so the same key replaces its count and does not add
// to it: 5 and then 40 for one key give 40, not 45.
void record_message_tokens(SubagentProgress& progress, const std::string& key, std::int64_t count) {
  for (auto& entry : progress.message_tokens) {
    if (entry.first == key) {
      entry.second = count;
      return;
    }
  }
  progress.message_tokens.emplace_back(key, count);
  if (progress.message_tokens.size() > kMaxMessageTokens) {
    // The seventeenth message pushes the oldest count into the folded sum. The total stays the
    // same, but that count can no longer be replaced.
    progress.folded_tokens += progress.message_tokens.front().second;
    progress.message_tokens.erase(progress.message_tokens.begin());
  }
}

// Slims down the progress of a hidden subagent. Token counts move into the folded sum before the
// list is cleared, so the total is unchanged. The offset, times and completion marks stay, so new
// lines can bring the row back without a full reread.
SubagentProgress settle_subagent_progress(SubagentProgress progress, bool shown) {
  if (shown || progress.steps.empty()) return progress;
  for (const auto& [key, count] : progress.message_tokens) progress.folded_tokens += count;
  progress.message_tokens.clear();
  progress.steps.clear();
  progress.step_commands.clear();
  return progress;
}

std::vector<Json> read_subagent_lines(const fs::path& file, SubagentProgress& progress, std::string_view id) {
  // The offset is worked on as a copy because the reset replaces the whole progress, its offset
  // included. The copy is stored afterwards and so survives that.
  std::uint64_t offset = progress.offset;
  auto values = tail_lines(file, offset, id, [&] { progress = SubagentProgress{}; });
  progress.offset = offset;
  return values;
}

SubagentState subagent_state(std::string_view id, bool completed, bool interrupted,
                             const std::optional<std::string>& asker, bool asking, const StoppedSet& stopped) {
  // The order sets the priority. A stop by the user wins over what the log says, an ended run wins
  // over an open question, and an interrupted run counts as stopped even if it is also marked
  // completed.
  if (stopped.contains(id)) return SubagentState::stopped;
  if (completed || interrupted) return interrupted ? SubagentState::stopped : SubagentState::done;
  // The session has one asker at a time, so a question marks only the subagent whose id matches
  // it.
  if (asking && asker && *asker == id) return SubagentState::asking;
  return SubagentState::working;
}

StoppedSet read_stopped_agents(const fs::path& ipc) {
  StoppedSet ids;
  auto text = read_small_file(ipc / "stopped-agents");
  if (!text) return ids;
  std::size_t start = 0;
  // Running up to and including the size also takes a last line without a line break. The empty
  // piece after a final break is skipped below.
  while (start <= text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string id = trimmed(std::string_view(*text).substr(start, end - start));
    if (!id.empty()) ids.insert(std::move(id));
    start = end + 1;
  }
  return ids;
}

// Returns only the ids that were newly stopped. Ids already in the file, repeated in the request
// or malformed are left out, and if none remain the file is not touched.
std::expected<std::vector<std::string>, std::string> stop_subagent_ids(const fs::path& ipc,
                                                                       const std::vector<std::string>& ids) {
  StoppedSet known = read_stopped_agents(ipc);
  std::vector<std::string> added;
  // Each id becomes one line of the file, so a line break or blank inside it would be read back as
  // something else. Letters, digits, "-" and "_" are allowed, from 1 to 64 characters.
  auto valid = [](const std::string& id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
  };
  for (const std::string& id : ids) {
    if (!valid(id)) {
      // Dumping the id as JSON escapes control characters for the log, and the replace handler
      // keeps invalid UTF-8 from throwing.
      system::log_line("subagents", fmt::format("stop refused: {} is not a subagent id",
                                                Json(id).dump(-1, ' ', false, Json::error_handler_t::replace)));
      continue;
    }
    if (known.insert(id).second) added.push_back(id);
  }
  if (added.empty()) return added;
  std::string text;
  for (const std::string& id : added) text += id + "\n";
  auto fail = [&](const std::string& error) -> std::expected<std::vector<std::string>, std::string> {
    system::log_line("subagents", fmt::format("could not stop {} subagent(s) in {}: {}", added.size(), ipc.string(), error));
    return std::unexpected(fmt::format("Could not stop the subagents: {}", error));
  };
  std::error_code ec;
  fs::create_directories(ipc, ec);
  if (ec) return fail(ec.message());
  fs::path file = ipc / "stopped-agents";
  // A partial line left by a failed write must not swallow the first new id.
  if (auto current = read_small_file(file); current && !current->empty() && current->back() != '\n')
    text.insert(text.begin(), '\n');
  errno = 0;
  // Append mode keeps the ids stopped earlier, which read_stopped_agents needs on later scans.
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (!out) return fail(std::strerror(errno ? errno : EIO));
  out << text;
  // Buffered text may fail only when it is written out, so the flush has to come before the check
  // that decides about success.
  out.flush();
  if (!out) return fail(std::strerror(errno ? errno : EIO));
  std::string joined;
  for (const std::string& id : added) joined += (joined.empty() ? "" : ", ") + id;
  system::log_line("subagents",
                   fmt::format("{} subagent(s) stopped by the user in {}: {}", added.size(), ipc.string(), joined));
  return added;
}

std::string step_summary(std::string_view text) {
  std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string first = trimmed(line);
  // Count characters, not bytes, so a cut never splits a UTF-8 sequence.
  std::size_t chars = 0, cut = first.size();
  for (std::size_t i = 0; i < first.size(); ++i) {
    if ((static_cast<unsigned char>(first[i]) & 0xC0) == 0x80) continue;
    // Remembers the byte where the 120th character starts. A line of 121 characters keeps 119 and
    // gets the ellipsis, 120 in all, while a line of exactly 120 is returned whole.
    if (chars == 119) cut = i;
    ++chars;
  }
  if (chars <= 120) return first;
  return first.substr(0, cut) + "\u2026";
}

// The order of the keys is the order of preference, so a description wins over the raw command:
// "Bash" with the description "List files" and the command "ls" gives "Bash: List files". Empty
// texts are passed over, and without a usable key the tool name stands alone.
std::string tool_step_label(std::string_view tool, const Json& input) {
  if (input.is_object()) {
    for (std::string_view key : {"description", "command", "cmd", "CommandLine", "file_path", "Path", "pattern", "url",
                                 "query", "Query", "path", "prompt"}) {
      const std::string* text = text_at(input, key);
      if (text && !text->empty()) return fmt::format("{}: {}", tool, step_summary(*text));
    }
  }
  return std::string(tool);
}

// Unlike the label, the command keeps its full length and inner line breaks. Only blanks at its
// ends are removed, and a command of blanks alone counts as none.
std::optional<std::string> tool_step_command(const Json& input) {
  if (!input.is_object()) return std::nullopt;
  for (std::string_view key : {"command", "cmd", "CommandLine"}) {
    const std::string* text = text_at(input, key);
    if (!text) continue;
    std::string command = trimmed(*text);
    if (!command.empty()) return command;
  }
  return std::nullopt;
}

// Percent escapes can decode to bytes that are not valid UTF-8, so the result is repaired before
// it is used as text.
std::string percent_decode_text(std::string_view text) { return system::utf8_lossy(system::percent_decode(text)); }

// ---- Claude Code

void scan_claude_subagents(SubagentScanState& state, const fs::path& transcript, const SubagentAsk& ask,
                           std::vector<SubagentRow>& rows) {
  // The folder is named after the transcript without its extension: "/p/abc.jsonl" leads to
  // "/p/abc/subagents".
  fs::path folder = fs::path(transcript).replace_extension() / "subagents";
  // Progress belongs to one session's folder. Without this, offsets from another transcript could
  // be applied to files with the same id.
  if (!state.claude_folder || *state.claude_folder != folder) {
    state.claude_folder = folder;
    state.claude_progress.clear();
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  // The map is rebuilt from the files found in this scan, so progress for files that are gone is
  // dropped with the old map.
  ProgressMap previous = std::move(state.claude_progress);
  state.claude_progress = {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    // The prefix and the suffix take 6 characters each, hence 12. "agent-x1.jsonl" has 14, which
    // leaves the 2 characters "x1" as the id. The ".meta.json" files beside the logs fail the
    // suffix test.
    if (name.size() < 12 || !name.starts_with("agent-") || !name.ends_with(".jsonl")) continue;
    std::string id = name.substr(6, name.size() - 12);
    Json meta = read_json_file(folder / ("agent-" + id + ".meta.json")).value_or(Json::object());
    SubagentProgress progress;
    if (auto found = previous.find(id); found != previous.end()) {
      progress = std::move(found->second);
      previous.erase(found);
    }
    for (const Json& line : read_subagent_lines(it->path(), progress, id)) {
      // Noted before the message check, so that lines without a message also count as signs of
      // life.
      note_time(progress, time_of(text_at(line, "timestamp")));
      const Json* message = member(line, "message");
      if (!message || !message->is_object()) continue;
      const std::string* type = text_at(line, "type");
      if (type && *type == "assistant") {
        if (const Json* usage = member(*message, "usage"); usage && usage->is_object()) {
          if (const std::string* mid = text_at(*message, "id"))
            record_message_tokens(progress, *mid, count_at(*usage, "output_tokens"));
          // The context is replaced while outputs add up, since a later request's input already
          // holds the earlier conversation. Inputs of 100 and then 150 with outputs of 20 and 30
          // give 150 + 50 = 200.
          progress.context_tokens = count_at(*usage, "input_tokens") + count_at(*usage, "cache_creation_input_tokens") +
                                    count_at(*usage, "cache_read_input_tokens");
        }
        // Only "end_turn" completes the run. Another stop reason, such as a tool call, marks it as
        // going on, and a line without a reason leaves the earlier verdict in place.
        if (const std::string* stop = text_at(*message, "stop_reason")) progress.completed = *stop == "end_turn";
        if (const Json* content = member(*message, "content"); content && content->is_array()) {
          for (const Json& block : *content) {
            const std::string* kind = text_at(block, "type");
            if (!kind) continue;
            if (*kind == "text") {
              if (const std::string* text = text_at(block, "text")) {
                std::string summary = step_summary(*text);
                if (!summary.empty()) push_subagent_step(progress, std::move(summary), std::nullopt);
              }
            } else if (*kind == "tool_use") {
              const std::string* tool = text_at(block, "name");
              const Json* input = member(block, "input");
              Json value = input ? *input : Json(nullptr);
              push_subagent_step(progress, tool_step_label(tool ? *tool : "tool", value), tool_step_command(value));
            }
          }
        }
      } else if (type && *type == "user") {
        // New input, such as a tool result or a further prompt, means the agent has work again
        // after an earlier end.
        progress.completed = false;
      }
    }
    const Json* finished = member(meta, "finished");
    // Either source is enough: the flag in the meta file, which is read anew on each scan, or the
    // last turn seen in the log.
    bool done = (finished && finished->is_boolean() && finished->get<bool>()) || progress.completed;
    SubagentRow base;
    base.id = id;
    const std::string* agent_type = text_at(meta, "agentType");
    base.type = agent_type ? *agent_type : "agent";
    if (const std::string* description = text_at(meta, "description")) base.title = *description;
    const std::string* shape = text_at(meta, "requestShape");
    base.background = shape && *shape == "background";
    auto row_state = subagent_state(id, done, false, ask.asker, ask.asking, ask.stopped);
    state.claude_progress[id] = build_row(std::move(progress), row_state, ask, std::move(base), rows);
  }
}

// ---- Codex

namespace {

bool is_rollout_file_name(const std::string& name) {
  return system::is_valid_utf8(name) && name.size() >= 8 && name.starts_with("rollout-") && name.ends_with(".jsonl");
}

}  // namespace

// The set is shared between calls, so a folder reached by several routes is listed once and its
// files appear in the list once. A folder that can't be read adds nothing.
void collect_rollout_files(std::set<fs::path>& listed, std::vector<fs::path>& files, const fs::path& folder) {
  if (!listed.insert(folder).second) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_rollout_file_name(it->path().filename().string())) files.push_back(it->path());
  }
}

namespace {

fs::path day_folder(const fs::path& sessions, std::int64_t seconds) {
  // Rounds down before 1970 as well: plain division would turn -1 into day 0, but (-1 - 86399) /
  // 86400 gives day -1, which is 1969-12-31.
  auto days = std::chrono::sys_days(std::chrono::days(seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400));
  std::chrono::year_month_day date(days);
  return sessions / fmt::format("{:04}", static_cast<int>(date.year())) /
         fmt::format("{:02}", static_cast<unsigned>(date.month())) /
         fmt::format("{:02}", static_cast<unsigned>(date.day()));
}

// Reads just the first line, in blocks, since the rest of a rollout file can be long. Any failure
// returns the default head, whose subagent flag is not set here, so the caller passes the file
// over.
RolloutHead read_rollout_head(const fs::path& file) {
  RolloutHead head;
  std::ifstream in(file, std::ios::binary);
  if (!in) return head;
  std::string line;
  char buffer[8192];
  bool ended = false;
  while (!ended) {
    in.read(buffer, sizeof buffer);
    if (in.gcount() <= 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(in.gcount()));
    if (auto nl = chunk.find('\n'); nl != std::string_view::npos) {
      chunk = chunk.substr(0, nl);
      ended = true;
    }
    line.append(chunk);
  }
  if (!system::is_valid_utf8(line)) return head;
  auto parsed = parse_json(line);
  if (!parsed) return head;
  const Json& json = *parsed;
  const std::string* type = text_at(json, "type");
  const std::string* id = text_path(json, {"payload", "id"});
  if (!type || *type != "session_meta" || !id || id->empty()) return head;
  const Json* spawn = path_at(json, {"payload", "source", "subagent", "thread_spawn"});
  static const Json none = Json::object();
  // The fields are looked up in the payload first and in the nested spawn record second. The
  // static empty object gives the reference something that lives on when there is no such record.
  const Json& thread_spawn = spawn ? *spawn : none;
  const std::string* parent = text_path(json, {"payload", "parent_thread_id"});
  if (!parent) parent = text_at(thread_spawn, "parent_thread_id");
  // A session without a parent is a main thread and not a subagent, so it leaves with the default
  // head.
  if (!parent || parent->empty()) return head;
  head.subagent = true;
  head.id = *id;
  head.parent = *parent;
  const std::string* role = text_path(json, {"payload", "agent_role"});
  if (!role) role = text_at(thread_spawn, "agent_role");
  head.role = role && !role->empty() ? *role : "subagent";
  if (const std::string* nick = text_path(json, {"payload", "agent_nickname"})) head.nickname = *nick;
  else if (const std::string* nick2 = text_at(thread_spawn, "agent_nickname")) head.nickname = *nick2;
  else if (const std::string* agent_path = text_at(thread_spawn, "agent_path")) {
    // Keeps the last part of the agent path, so "/root/scan" gives "scan". A path without a
    // separator is used whole.
    auto cut = agent_path->find_last_of("/\\");
    head.nickname = cut == std::string::npos ? *agent_path : agent_path->substr(cut + 1);
  }
  const std::string* stamp = text_path(json, {"payload", "timestamp"});
  if (!stamp) stamp = text_at(json, "timestamp");
  head.started = time_of(stamp);
  return head;
}

// Applies one rollout line to the progress. Response items supply steps and the task text, and
// event messages supply tokens and the end or restart of a turn. Since each line is applied once,
// in file order, the latest event decides the completion marks.
void apply_codex_line(SubagentProgress& progress, const Json& line) {
  note_time(progress, time_of(text_at(line, "timestamp")));
  const std::string* type = text_at(line, "type");
  const Json* payload = member(line, "payload");
  if (!type || !payload) return;
  const std::string* kind = text_at(*payload, "type");
  if (!kind) return;
  auto tool_name = [&] {
    const std::string* name = text_at(*payload, "name");
    return name ? *name : std::string("tool");
  };
  if (*type == "response_item") {
    if (*kind == "message") {
      const std::string* role = text_at(*payload, "role");
      const Json* content = member(*payload, "content");
      if (!role || *role != "assistant" || !content || !content->is_array()) return;
      for (const Json& part : *content) {
        if (const std::string* text = text_at(part, "text")) {
          std::string summary = step_summary(*text);
          if (!summary.empty()) push_subagent_step(progress, std::move(summary), std::nullopt);
        }
      }
    } else if (*kind == "agent_message") {
      // The first task found is kept for the title, so later messages between agents don't rename
      // the row.
      if (!progress.task.empty()) return;
      const Json* content = member(*payload, "content");
      if (!content || !content->is_array()) return;
      for (const Json& part : *content) {
        const std::string* text = text_at(part, "text");
        if (!text) continue;
        std::size_t start = 0;
        while (start <= text->size()) {
          std::size_t end = text->find('\n', start);
          if (end == std::string::npos) end = text->size();
          std::string one = trimmed(std::string_view(*text).substr(start, end - start));
          start = end + 1;
          // Header lines are skipped to reach the task itself: "Task name: a" followed by "Check
          // the parser" gives "Check the parser".
          if (one.empty() || one.starts_with("Message Type:") || one.starts_with("Task name:")) continue;
          progress.task = step_summary(one);
          break;
        }
        // Only the first part with text is searched, even if it holds nothing but headers.
        break;
      }
    } else if (*kind == "custom_tool_call") {
      std::string tool = tool_name();
      const Json* input = member(*payload, "input");
      if (input && input->is_string()) {
        const std::string& text = input->get_ref<const std::string&>();
        // The input text may be a JSON object or free text. An object goes through the same key
        // search as other tools, while free text is shown by its first line and gets no command.
        auto parsed = parse_json(text);
        if (parsed && parsed->is_object()) {
          push_subagent_step(progress, tool_step_label(tool, *parsed), tool_step_command(*parsed));
        } else {
          std::string summary = step_summary(text);
          push_subagent_step(progress, summary.empty() ? tool : fmt::format("{}: {}", tool, summary), std::nullopt);
        }
      } else {
        Json value = input ? *input : Json(nullptr);
        push_subagent_step(progress, tool_step_label(tool, value), tool_step_command(value));
      }
    } else if (*kind == "function_call") {
      std::string tool = tool_name();
      const Json* arguments = member(*payload, "arguments");
      Json value = arguments ? *arguments : Json(nullptr);
      // Arguments usually arrive as JSON inside a string. If that doesn't parse, the value stays a
      // string, and the label falls back to the tool name alone.
      if (arguments && arguments->is_string()) {
        if (auto parsed = parse_json(arguments->get_ref<const std::string&>())) value = std::move(*parsed);
      }
      push_subagent_step(progress, tool_step_label(tool, value), tool_step_command(value));
    }
  } else if (*type == "event_msg") {
    // These events carry a running total, so it replaces the earlier one. This function sets no
    // message or context counts, so finish_row falls through to this number.
    if (*kind == "token_count") {
      const Json* usage = path_at(*payload, {"info", "total_token_usage"});
      if (!usage) return;
      auto total = json_int64(member(*usage, "total_tokens"));
      if (total && *total >= 1) {
        progress.reported_total = *total;
      } else if (usage->is_object()) {
        // Stands in when the total is missing or below 1. A sum of 0 is ignored, so an empty
        // report doesn't wipe out an earlier total.
        std::int64_t sum = count_at(*usage, "input_tokens") + count_at(*usage, "output_tokens");
        if (sum >= 1) progress.reported_total = sum;
      }
    } else if (*kind == "task_complete") {
      progress.completed = true;
    } else if (*kind == "task_started") {
      // Both marks are cleared, or a subagent resumed after an interruption would still show as
      // stopped.
      progress.completed = false;
      progress.interrupted = false;
    } else if (*kind == "turn_aborted") {
      // An aborted turn has ended in any case, but it shows as stopped only with the reason
      // "interrupted", and as done otherwise.
      progress.completed = true;
      const std::string* reason = text_at(*payload, "reason");
      if (reason && *reason == "interrupted") progress.interrupted = true;
    }
  }
}

// Joins both names when they differ and avoids a doubled one: "Ada" and "Fix tests" give "Ada ·
// Fix tests", while equal texts appear once.
std::string codex_title(const std::string& task, const std::string& nickname) {
  if (task.empty()) return nickname;
  if (nickname.empty()) return task;
  if (nickname == task) return nickname;
  return fmt::format("{} \u00b7 {}", nickname, task);
}

}  // namespace

std::vector<SubagentRow> scan_codex_subagents(SubagentScanState& state, const std::string& thread,
                                              const std::optional<fs::path>& transcript,
                                              const std::optional<fs::path>& codex_home, const SubagentAsk& ask) {
  std::set<fs::path> listed;
  std::vector<fs::path> files;
  if (transcript && transcript->has_parent_path()) collect_rollout_files(listed, files, transcript->parent_path());
  if (codex_home) {
    fs::path sessions = *codex_home / "sessions";
    collect_rollout_files(listed, files, sessions);
    double whole = std::floor(ask.now);
    // Huge values are clamped before the cast, because converting a double beyond the 64-bit range
    // is undefined. The sum below is clamped for the same reason, so a shift can't overflow.
    std::int64_t now = whole >= 9.2e18 ? INT64_MAX : whole <= -9.2e18 ? INT64_MIN : static_cast<std::int64_t>(whole);
    for (std::int64_t shift : {-86400LL, 0LL, 86400LL}) {
      std::int64_t moment = (shift < 0 && now < INT64_MIN - shift) ? INT64_MIN
                            : (shift > 0 && now > INT64_MAX - shift) ? INT64_MAX
                                                                     : now + shift;
      // Dates beyond what a calendar can show are skipped.
      if (moment < -62135596800LL || moment > 253402300799LL) continue;
      // Rollouts lie in folders by date, and the date may be the UTC or the local one. At 23:30
      // UTC with an offset of +9 hours the local date is already the next day. Yesterday and
      // tomorrow are searched too, and the shared set removes the repeats.
      collect_rollout_files(listed, files, day_folder(sessions, moment));
      collect_rollout_files(listed, files, day_folder(sessions, moment + system::local_utc_offset(moment)));
    }
  }
  ProgressMap previous = std::move(state.codex_progress);
  state.codex_progress = {};
  std::set<std::string> seen;
  std::vector<SubagentRow> rows;
  for (const fs::path& file : files) {
    std::error_code ec;
    std::uintmax_t size = fs::file_size(file, ec);
    // An empty file has no first line yet. Skipping it before the cache means no useless head is
    // stored for it.
    if (ec || size == 0) continue;
    std::string key = file.string();
    RolloutHead head;
    auto cached = state.rollout_heads.find(key);
    // The head of a subagent is final once read. Another head is trusted only while the size is
    // the same, because its first line may have been incomplete at the time.
    if (cached != state.rollout_heads.end() && (cached->second.second.subagent || cached->second.first == size)) {
      head = cached->second.second;
    } else {
      head = read_rollout_head(file);
      // Bounds the cache. Clearing it costs no more than reading the heads again.
      if (state.rollout_heads.size() >= 512) state.rollout_heads.clear();
      state.rollout_heads[key] = {size, head};
    }
    // Only direct children of this thread count. The id check comes last, so files of other
    // threads don't reserve an id, and the first file with an id wins.
    if (!head.subagent || head.parent != thread || !seen.insert(head.id).second) continue;
    SubagentProgress progress;
    if (auto found = previous.find(head.id); found != previous.end()) {
      progress = std::move(found->second);
      previous.erase(found);
    }
    // Set before the lines are applied, since note_time keeps a start that is already there.
    if (!progress.started) progress.started = head.started;
    for (const Json& line : read_subagent_lines(file, progress, head.id)) apply_codex_line(progress, line);
    SubagentRow base;
    base.id = head.id;
    base.type = head.role;
    base.title = codex_title(progress.task, head.nickname);
    base.background = true;
    auto row_state =
        subagent_state(head.id, progress.completed, progress.interrupted, ask.asker, ask.asking, ask.stopped);
    state.codex_progress[head.id] = build_row(std::move(progress), row_state, ask, std::move(base), rows);
  }
  return rows;
}

// ---- Antigravity

void clear_antigravity_subagents(SubagentScanState& state) { state.antigravity_subagents.clear(); }

namespace {

void forget_antigravity(SubagentScanState& state) {
  // Queue, subagents and progress all come from the same parent transcript, so they must be
  // dropped together when it is read from the start again.
  state.pending_spawns.clear();
  clear_antigravity_subagents(state);
  state.antigravity_progress.clear();
}

// Follows the parent's side of a spawn in two steps: a tool call queues the type and role, and a
// later line announces the conversation id that was created for it.
void apply_antigravity_parent_line(SubagentScanState& state, const Json& line) {
  std::optional<double> time = time_of(text_at(line, "created_at"));
  const std::string* type = text_at(line, "type");
  if (!type) return;
  if (*type == "PLANNER_RESPONSE") {
    const Json* calls = member(line, "tool_calls");
    if (!calls || !calls->is_array()) return;
    for (const Json& call : *calls) {
      const std::string* name = text_at(call, "name");
      if (!name || *name != "invoke_subagent") continue;
      const Json* args = member(call, "args");
      const std::string* type_name = args ? text_at(*args, "TypeName") : nullptr;
      const std::string* role = args ? text_at(*args, "Role") : nullptr;
      PendingSpawn spawn{unquote_json_text(type_name ? *type_name : "subagent"), unquote_json_text(role ? *role : "")};
      if (spawn.type.empty()) spawn.type = "subagent";
      state.pending_spawns.push_back(std::move(spawn));
    }
  } else if (*type == "GENERIC") {
    const std::string* content = text_at(line, "content");
    if (!content) return;
    std::size_t marker = content->find("Created the following subagent:");
    if (marker == std::string::npos) return;
    std::size_t open = content->find('{', marker);
    if (open == std::string::npos) return;
    // The text up to the first closing brace is parsed, so the announced object has to be flat.
    std::size_t close = content->find('}', open);
    if (close == std::string::npos) return;
    auto parsed = parse_json(std::string_view(*content).substr(open, close - open + 1));
    if (!parsed) return;
    const std::string* conversation = text_at(*parsed, "conversationId");
    if (!conversation || conversation->empty()) return;
    std::optional<std::string> log_path;
    if (const std::string* uri = text_at(*parsed, "logAbsoluteUri"); uri && uri->size() >= 7 && uri->starts_with("file://"))
      log_path = percent_decode_text(std::string_view(*uri).substr(7));
    PendingSpawn spawn{"subagent", ""};
    // Announcements carry no type or role here, so each takes the oldest queued call. Calls for A
    // and B followed by two announcements give A to the first id and B to the second.
    if (!state.pending_spawns.empty()) {
      spawn = std::move(state.pending_spawns.front());
      state.pending_spawns.pop_front();
    }
    AntigravitySubagent& entry = state.antigravity_subagents[*conversation];
    entry.id = *conversation;
    // Fields already filled are kept, so a repeated announcement of the same id doesn't overwrite
    // its details.
    if (entry.type.empty()) entry.type = spawn.type;
    if (entry.title.empty()) entry.title = spawn.role;
    if (!entry.log_path) entry.log_path = log_path;
    if (!entry.started) entry.started = time;
  } else if (*type == "SYSTEM_MESSAGE") {
    const std::string* content = text_at(line, "content");
    if (!content) return;
    // A message that names the subagent as its sender is the parent's only evidence of a reply.
    // The scan uses it when the subagent's own log has given no lines.
    for (auto& [id, entry] : state.antigravity_subagents)
      if (content->find("sender=" + id) != std::string::npos) entry.replied = true;
  }
}

void apply_antigravity_line(SubagentProgress& progress, const Json& line) {
  note_time(progress, time_of(text_at(line, "created_at")));
  const std::string* type = text_at(line, "type");
  if (!type) return;
  if (*type == "SYSTEM_MESSAGE") {
    auto step = json_int64(member(line, "step_index"));
    // A system message at step 0 is part of the start and changes nothing. A later one wakes the
    // agent up again.
    if (step && *step >= 1) progress.completed = false;
  } else if (*type == "PLANNER_RESPONSE") {
    std::int64_t context = count_at(line, "input_tokens") + count_at(line, "cache_read_tokens");
    if (context >= 1) progress.context_tokens = context;
    auto output = json_int64(member(line, "output_tokens"));
    auto step = json_int64(member(line, "step_index"));
    // The step index serves as the message key, so a repeated line for the same step replaces its
    // count. Without an index or a positive count nothing is recorded.
    if (output && *output >= 1 && step) record_message_tokens(progress, std::to_string(*step), *output);
    const Json* calls = member(line, "tool_calls");
    if (calls && calls->is_array() && !calls->empty()) {
      progress.completed = false;
      for (const Json& call : *calls) {
        const std::string* name = text_at(call, "name");
        std::string tool = name ? *name : "tool";
        const Json* args = member(call, "args");
        if (args && args->is_object()) {
          // Copied because the string values are unquoted in place and the parsed line is const.
          Json copy = *args;
          for (auto& [key, value] : copy.items())
            if (value.is_string()) value = unquote_json_text(value.get_ref<const std::string&>());
          push_subagent_step(progress, tool_step_label(tool, copy), tool_step_command(copy));
        } else {
          push_subagent_step(progress, tool_step_label(tool, args ? *args : Json(nullptr)), std::nullopt);
        }
      }
    } else if (const std::string* status = text_at(line, "status"); status && *status == "DONE") {
      progress.completed = true;
      if (const std::string* content = text_at(line, "content")) {
        std::string summary = step_summary(*content);
        if (!summary.empty()) push_subagent_step(progress, std::move(summary), std::nullopt);
      }
    }
  }
}

bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

std::vector<SubagentRow> scan_antigravity_subagents(SubagentScanState& state, const fs::path& transcript,
                                                    const std::optional<fs::path>& antigravity_dir,
                                                    const SubagentAsk& ask) {
  // A different parent transcript starts from zero. The offset must be reset together with the
  // state, or the first lines of the new file would be skipped.
  if (!state.tracked_transcript || *state.tracked_transcript != transcript) {
    state.tracked_transcript = transcript;
    state.parent_offset = 0;
    forget_antigravity(state);
  }
  for (const Json& line : tail_lines(transcript, state.parent_offset, "antigravity-parent", [&] { forget_antigravity(state); }))
    apply_antigravity_parent_line(state, line);

  std::optional<fs::path> brain;
  fs::path up = transcript;
  int depth = 0;
  // Climbs four levels to the folder that holds the conversations: from
  // "brain/c1/.system_generated/logs/transcript.jsonl" this passes "logs", ".system_generated" and
  // "c1" and ends at "brain". A shorter path falls back to the data folder.
  for (; depth < 4 && up.has_parent_path() && up.parent_path() != up; ++depth) up = up.parent_path();
  if (depth == 4) brain = up;
  else if (antigravity_dir) brain = *antigravity_dir / "brain";

  std::vector<SubagentRow> rows;
  for (auto& [id, entry] : state.antigravity_subagents) {
    std::optional<fs::path> file;
    // The announced log path is used only if it is a regular file now. Otherwise the path is built
    // from the id in the usual layout, and the choice is made anew on each scan.
    if (entry.log_path && is_plain_file(*entry.log_path)) file = fs::path(*entry.log_path);
    else if (brain) file = *brain / id / ".system_generated" / "logs" / "transcript.jsonl";
    SubagentProgress progress;
    if (auto found = state.antigravity_progress.find(id); found != state.antigravity_progress.end()) {
      progress = std::move(found->second);
      state.antigravity_progress.erase(found);
    }
    if (!progress.started) progress.started = entry.started;
    if (file)
      for (const Json& line : read_subagent_lines(*file, progress, id)) apply_antigravity_line(progress, line);
    // The parent's note of a reply counts only while no complete line of the own log has been
    // read. After that the log alone decides, so an agent woken again shows as working.
    bool done = progress.completed || (progress.offset == 0 && entry.replied);
    SubagentRow base;
    base.id = id;
    base.type = entry.type.empty() ? "subagent" : entry.type;
    base.title = entry.title;
    base.background = true;
    auto row_state = subagent_state(id, done, false, ask.asker, ask.asking, ask.stopped);
    state.antigravity_progress[id] = build_row(std::move(progress), row_state, ask, std::move(base), rows);
  }
  return rows;
}

// ---- Grok

namespace {

void forget_grok(SubagentScanState& state) {
  state.grok_subagents.clear();
  state.grok_progress.clear();
}

const std::string* first_text(const Json& line, std::initializer_list<std::string_view> keys) {
  for (auto key : keys)
    if (const std::string* text = text_at(line, key)) return text;
  return nullptr;
}

const std::string* first_nonempty(const Json& line, std::string_view a, std::string_view b) {
  const std::string* text = text_at(line, a);
  if (text && !text->empty()) return text;
  text = text_at(line, b);
  return text && !text->empty() ? text : nullptr;
}

// Applies one hook line to its subagent, creating the entry at first sight. The type follows the
// latest line that has one, while the title, working folder and start keep their first value.
void apply_grok_hook(SubagentScanState& state, const Json& line) {
  const std::string* id = first_text(line, {"sessionId", "subagentId", "agentId", "agent_id"});
  if (!id || id->empty()) return;
  GrokSubagent& entry = state.grok_subagents[*id];
  if (const std::string* type = first_nonempty(line, "subagentType", "subagent_type")) entry.type = *type;
  if (entry.title.empty())
    if (const std::string* title = first_nonempty(line, "description", "task")) entry.title = step_summary(*title);
  if (!entry.working_folder)
    if (const std::string* cwd = first_nonempty(line, "cwd", "workspaceRoot")) entry.working_folder = *cwd;
  if (auto time = time_of(text_at(line, "timestamp"))) {
    if (!entry.started) entry.started = time;
    entry.last = time;
  }
  const std::string* event = text_at(line, "hookEventName");
  if (!event) event = text_at(line, "hook_event_name");
  if (!event) return;
  static const std::set<std::string, std::less<>> ends = {"SessionEnd",  "SubagentEnd",  "SubagentStop",
                                                          "session_end", "subagent_end", "subagent_stop"};
  // Start and end events switch the finished mark, so a subagent that starts again shows as
  // working. Other events leave it alone.
  if (ends.contains(*event)) entry.finished = true;
  else if (*event == "SubagentStart" || *event == "subagent_start") entry.finished = false;
}

void apply_grok_update(SubagentProgress& progress, const Json& line) {
  // The time here is a number of seconds and not a date text. Zero and negative values are
  // ignored, so they can't become the start.
  if (const Json* stamp = member(line, "timestamp"); stamp && stamp->is_number()) {
    double time = stamp->get<double>();
    if (time > 0) note_time(progress, time);
  }
  const Json* update = path_at(line, {"params", "update"});
  if (!update) return;
  const std::string* kind = text_at(*update, "sessionUpdate");
  if (!kind) return;
  if (*kind == "agent_message_chunk") {
    const std::string* text = text_path(*update, {"content", "text"});
    if (!text) return;
    std::string summary = step_summary(*text);
    // A chunk equal to the latest step is skipped, so a repeated text doesn't push useful steps
    // out of the short list.
    if (!summary.empty() && (progress.steps.empty() || progress.steps.back() != summary))
      push_subagent_step(progress, std::move(summary), std::nullopt);
  } else if (*kind == "tool_call") {
    const std::string* name = text_at(*update, "toolName");
    if (!name) name = text_at(*update, "title");
    const Json* raw = member(*update, "rawInput");
    Json input = raw ? *raw : Json(nullptr);
    push_subagent_step(progress, tool_step_label(name ? *name : "tool", input), tool_step_command(input));
  }
}

}  // namespace

void scan_grok_subagents(SubagentScanState& state, const fs::path& hook_file, const std::optional<fs::path>& grok_home,
                         const SubagentAsk& ask, std::vector<SubagentRow>& rows) {
  // As with the other tools, a new hook file clears offset and state together so that both
  // describe the same file.
  if (!state.grok_file || *state.grok_file != hook_file) {
    state.grok_file = hook_file;
    state.grok_offset = 0;
    forget_grok(state);
  }
  for (const Json& line : tail_lines(hook_file, state.grok_offset, "grok-subagents", [&] { forget_grok(state); }))
    apply_grok_hook(state, line);
  for (auto& [id, entry] : state.grok_subagents) {
    // The session folder is searched for until it is found and then kept, so later scans avoid the
    // lookup.
    if (!entry.session_folder && grok_home) {
      fs::path sessions = *grok_home / "sessions";
      // A known working folder gives the path directly, since its encoded form is the folder name.
      // Without one, the folders under "sessions" are searched for one that contains the id.
      if (entry.working_folder) {
        fs::path candidate = sessions / system::percent_encode(*entry.working_folder, system::kUnreservedBytes) / id;
        if (is_folder(candidate)) entry.session_folder = candidate;
      } else {
        std::error_code ec;
        fs::directory_iterator it(sessions, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
          if (is_folder(it->path() / id)) {
            entry.session_folder = it->path() / id;
            break;
          }
        }
      }
    }
    SubagentProgress progress;
    if (auto found = state.grok_progress.find(id); found != state.grok_progress.end()) {
      progress = std::move(found->second);
      state.grok_progress.erase(found);
    }
    if (entry.session_folder) {
      // The summary file is only a fallback for a title that no hook line supplied, and it is read
      // again on each scan until it yields one.
      if (entry.title.empty()) {
        if (auto summary = read_json_file(*entry.session_folder / "summary.json"))
          if (const std::string* text = text_at(*summary, "session_summary"))
            if (std::string one = step_summary(*text); !one.empty()) entry.title = one;
      }
      if (auto usage = read_json_file(*entry.session_folder / "usage.json")) {
        if (const Json* session = member(*usage, "session")) {
          auto total = json_int64(member(*session, "totalTokens"));
          std::int64_t sum = count_at(*session, "inputTokens") + count_at(*session, "cachedReadTokens") +
                             count_at(*session, "cacheCreationTokens") + count_at(*session, "outputTokens");
          // The reported total comes first and the sum of the four parts second: parts of 10, 5, 0
          // and 20 without a total give 35. If neither is positive, the earlier value stays.
          if (total && *total > 0) progress.reported_total = *total;
          else if (sum > 0) progress.reported_total = sum;
        }
      }
      for (const Json& line : read_subagent_lines(*entry.session_folder / "updates.jsonl", progress, id))
        apply_grok_update(progress, line);
    }
    auto row_state = subagent_state(id, entry.finished, false, ask.asker, ask.asking, ask.stopped);
    // The hook's start time wins over the one from the updates, and now is the last resort. The
    // end is the latest of the start and both last times, so either file can show that the
    // subagent is alive.
    double first = entry.started ? *entry.started : progress.started ? *progress.started : ask.now;
    double last = first;
    for (std::optional<double> other : {entry.last, progress.last})
      if (other && !std::isnan(*other)) last = std::max(last, *other);
    SubagentRow base;
    base.id = id;
    base.type = entry.type.empty() ? "subagent" : entry.type;
    base.title = entry.title;
    base.background = true;
    state.grok_progress[id] = finish_row(std::move(progress), row_state, first, last, ask, std::move(base), rows);
  }
}

// ---- One session

SubagentHomes subagent_homes() {
  auto from = [](const char* name, fs::path fallback) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset, so it can't turn into an empty path.
    if (value && *value) return fs::path(value);
    return fallback;
  };
  fs::path home = system::home_dir();
  return {from("CODEX_HOME", home / ".codex"), antigravity_data_dir(), from("GROK_HOME", home / ".grok")};
}

// Runs one full scan. The ask marks are read once at the start, so the rows of all tools are
// judged by the same question and stop list. Missing mark files mean no asker, no question and no
// stops.
std::vector<SubagentRow> scan_session_subagents(SubagentScanState& state, const fs::path& ipc,
                                                const std::optional<fs::path>& transcript, double now,
                                                const SubagentHomes& homes) {
  SubagentAsk ask;
  ask.now = now;
  if (auto asker = read_small_file(ipc / "asker")) {
    std::string id = trimmed(*asker);
    if (!id.empty()) ask.asker = std::move(id);
  }
  if (auto activity = read_small_file(ipc / "activity")) ask.asking = trimmed(*activity) == "asking";
  ask.stopped = read_stopped_agents(ipc);

  std::optional<fs::path> claude = transcript;
  // Without a given transcript the one last recorded in the ipc folder is used, for this scanner
  // alone. The hint for the others below is built from the given transcript only.
  if (!claude)
    if (auto recorded = last_transcript_path(ipc)) claude = fs::path(*recorded);

  std::vector<SubagentRow> rows;
  if (claude) {
    std::string name = claude->filename().string();
    bool rollout = system::is_valid_utf8(name) && name.starts_with("rollout-") && name.ends_with(".jsonl");
    // The Claude scanner derives a folder from whatever path it gets, so transcripts of the other
    // tools are kept away from it.
    if (!rollout && !is_antigravity_transcript(*claude)) scan_claude_subagents(state, *claude, ask, rows);
  }
  std::optional<std::string> hint;
  if (transcript) hint = transcript->string();
  if (auto codex = codex_session(ipc, hint)) {
    auto found = scan_codex_subagents(state, codex->id, codex->transcript, homes.codex, ask);
    std::move(found.begin(), found.end(), std::back_inserter(rows));
  }
  if (auto parent = antigravity_transcript(ipc, hint, homes.antigravity)) {
    auto found = scan_antigravity_subagents(state, *parent, homes.antigravity, ask);
    std::move(found.begin(), found.end(), std::back_inserter(rows));
  }
  if (fs::path hooks = ipc / "grok-subagents.jsonl"; is_plain_file(hooks))
    scan_grok_subagents(state, hooks, homes.grok, ask, rows);

  std::stable_sort(rows.begin(), rows.end(), [](const SubagentRow& a, const SubagentRow& b) {
    // Newest first, with the id deciding between equal starts so the order stays steady from scan
    // to scan. strong_order ranks even NaN, which a plain comparison would not, and the sort needs
    // a consistent order.
    if (auto order = std::strong_order(a.started, b.started); order != 0) return order > 0;
    return a.id < b.id;
  });
  std::string signature;
  for (const SubagentRow& row : rows) {
    // The state's number is the index, so these names must stay in the order of the SubagentState
    // values.
    static constexpr std::string_view names[] = {"Working", "Asking", "Done", "Stopped"};
    if (!signature.empty()) signature += ", ";
    signature += fmt::format("{} {}", row.id, names[static_cast<int>(row.state)]);
  }
  // Logs only when the ids, their states or their order change, as from "a1 Working" to "a1 Done".
  // Growing times and token counts would otherwise add a log line on each scan.
  if (signature != state.last_signature) {
    system::log_line("subagents", fmt::format("{} subagent(s) in {}: {}", rows.size(), ipc.string(), signature));
    state.last_signature = signature;
  }
  return rows;
}

}  // namespace bm::agent
