/*
 * Lists a project's earlier conversations with Claude Code, Antigravity and Codex, and reopens one
 * of them. Each engine's files are read into the same row type and filtered to folders of the
 * project, with one ProjectFolderSet caching the folder decisions. The listing then sorts and
 * searches the rows, names them by the ticket found in their first prompt, and marks those a
 * session already holds. Resuming checks for such a session first, and only starts a new one when
 * there is none. Unreadable or malformed input is skipped, so it costs single rows and not the
 * list.
 */
#include "agent/past_conversations.h"

#include <fmt/format.h>
#include <functional>
#include <optional>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <system_error>
#include <unordered_map>

#include "agent/session_command.h"
#include "agent/session_host.h"
#include "agent/session_list.h"
#include "agent/session_record.h"
#include "agent/session_sleep.h"
#include "agent/transcript_lookup.h"
#include "git/output.h"
#include "git/worktree_list.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferBytes = 8 * 1024;
// Bound on the first line of a Codex session file; a file whose first line is not finished within
// it is left out of the list.
constexpr std::size_t kCodexHeadBytes = 4 * 1024 * 1024;

void history_log(const std::string& line) { system::log_line("history", line); }

// Calls `each` with every line of a JSON Lines file that parses as an object. A missing
// file is silent; a file that cannot be opened otherwise is logged.
void read_json_lines(const fs::path& file, const std::function<void(const Json&)>& each) {
  std::ifstream in;
  std::array<char, kBufferBytes> buffer{};
  // The buffer is set before the file is opened, because some standard libraries ignore one handed
  // over later.
  in.rdbuf()->pubsetbuf(buffer.data(), buffer.size());
  in.open(file, std::ios::binary);
  if (!in) {
    std::error_code error;
    bool exists = fs::exists(file, error);
    if (exists || (error && error != std::errc::no_such_file_or_directory))
      history_log(fmt::format("could not read {}: {}", file.string(),
                              error ? error.message() : std::generic_category().message(errno)));
    return;
  }
  std::string line;
  while (std::getline(in, line)) {
    std::string_view text = system::trim_ascii_space(line);
    // A cheap test that spares the parser lines which cannot be objects. A malformed line is
    // passed over and the rest of the file is still read.
    if (text.empty() || text.front() != '{') continue;
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) continue;
    each(*parsed);
  }
}

// The pointer leads into `object` and is valid only as long as that object lives unchanged; null
// means the key is absent or not a string.
const std::string* text_key(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

// An optional key: absent or null gives the default, another type refuses the line.
template <typename T>
std::optional<T> optional_key(const Json& object, const char* key, T fallback) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return fallback;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!found->is_string()) return std::nullopt;
    return found->get<std::string>();
  } else {
    if (!found->is_number()) return std::nullopt;
    return found->get<double>();
  }
}

// Reads "history.jsonl" of Claude Code or Antigravity into the map.
void read_history(const fs::path& file, const char* id_key, const char* folder_key, bool seconds_or_ms,
                  HistoryMap& map) {
  read_json_lines(file, [&](const Json& line) {
    const std::string* id = text_key(line, id_key);
    const std::string* folder = text_key(line, folder_key);
    if (!id || !folder) return;
    auto display = optional_key<std::string>(line, "display", "");
    auto time = optional_key<double>(line, "timestamp", 0.0);
    if (!display || !time) return;
    double stamp = *time;
    // Brings times in seconds to milliseconds: 1'700'000'000 is not above the bound and becomes
    // 1'700'000'000'000, while a value already in milliseconds passes unchanged.
    if (seconds_or_ms && !(stamp > 100'000'000'000.0)) stamp *= 1000.0;
    merge_history_line(map, *id, *folder, *display, stamp);
  });
}

// The first line of a file, at most `limit` bytes of it; none when the limit is reached
// before its end or the read fails.
std::optional<std::string> first_line_of(const fs::path& file, std::size_t limit) {
  std::ifstream in;
  std::array<char, kBufferBytes> buffer{};
  in.rdbuf()->pubsetbuf(buffer.data(), buffer.size());
  in.open(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  std::array<char, kBufferBytes> chunk{};
  while (line.size() < limit) {
    // Asks for no more than the room left under the limit, so the collected line cannot outgrow
    // it.
    in.read(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), limit - line.size())));
    std::size_t got = static_cast<std::size_t>(in.gcount());
    std::string_view part(chunk.data(), got);
    if (auto end = part.find('\n'); end != std::string_view::npos) {
      line.append(part.substr(0, end));
      return line;
    }
    line.append(part);
    // A short read at the end of the file sets the fail state together with eof, so eof is tested
    // first. A last line without a newline is thus still returned, and an empty file gives an
    // empty string.
    if (in.eof()) return line;
    if (!in) return std::nullopt;
  }
  return std::nullopt;
}

// Milliseconds since 1970, so it compares with the history times: 5 s and 250'000'000 ns give
// 5250. A failed stat or a time before 1970 gives 0.
std::int64_t modified_ms(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
}

std::string untitled() { return system::ui_is_korean() ? "제목 없음" : "Untitled"; }

// The last component of a folder's path, trailing separators ignored.
std::string own_name(const fs::path& folder) {
  // With a separator left at the end, filename() would be empty.
  std::string text = trim_trailing_separators(folder.string());
  return fs::path(text).filename().string();
}

bool starts_with_capital(std::string_view text) { return !text.empty() && text.front() >= 'A' && text.front() <= 'Z'; }

}  // namespace

// Makes a title from a prompt: its first line, trimmed, at most 120 characters. "Fix login\r\nand
// more" gives "Fix login"; an empty prompt gives an empty title.
std::string first_line_title(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() != text.size() && line.ends_with('\r')) line.remove_suffix(1);
  return std::string(system::utf8_first_chars(system::trim(line), 120));
}

// Accepts ids that can stand as one file name: 1 to 128 ASCII letters, digits, '-', '.' and '_',
// but not "." or "..". A leading '-' is refused as well, because a command line could read such an
// id as an option.
bool is_safe_conversation_id(std::string_view id) {
  if (id.empty() || id.size() > 128 || id == "." || id == ".." || id.front() == '-') return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

// Gives the one spelling by which folders are compared: links resolved, a "//?/" prefix removed,
// no slash at the end. A path that cannot be resolved is used as given. "/work/app/" becomes
// "/work/app", and the root "/" becomes an empty string.
std::string normalize_folder(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  std::string text = git::plain_path_string(error ? path : resolved);
  if (text.starts_with("//?/")) text.erase(0, 4);
  while (text.ends_with('/')) text.pop_back();
  return text;
}

// Holds the project's worktrees and then the project folder itself, so the set is not empty even
// when no worktree is listed. The project may appear twice, which does no harm because the list is
// only searched.
ProjectFolderSet project_folder_set(const fs::path& project) {
  ProjectFolderSet set;
  for (const auto& worktree : git::list_worktrees(project)) set.folders.push_back(normalize_folder(worktree.path));
  set.folders.push_back(normalize_folder(project));
  return set;
}

// Decides once for each spelling of a folder and keeps the answer in the set, so many history
// lines from the same folder cost one look at the disk. An answer is not renewed while the set
// lives.
bool folder_in_project(ProjectFolderSet& set, const std::string& folder) {
  if (auto known = set.cache.find(folder); known != set.cache.end()) return known->second;
  auto decide = [&]() {
    std::error_code error;
    // A folder that no longer exists belongs to no project, so its conversations drop out of the
    // list.
    if (folder.empty() || !fs::is_directory(folder, error)) return false;
    auto listed = [&](const std::string& text) { return std::ranges::find(set.folders, text) != set.folders.end(); };
    // The repository the folder lies in decides: one of the project's worktrees or not.
    for (fs::path at = fs::absolute(fs::path(folder), error);; at = at.parent_path()) {
      // Tests for existence and not for a directory, because a linked worktree has a `.git` file.
      // The nearest one ends the walk: a separate repository nested inside the project is not part
      // of it unless it is one of the listed worktrees.
      if (fs::exists(at / ".git", error)) return listed(normalize_folder(at));
      // The root is its own parent, which ends the walk when no repository was found.
      if (at == at.parent_path()) break;
    }
    std::string text = normalize_folder(folder);
    // Outside any repository the path decides. The slash after the base is required, so
    // "/work/app" takes in "/work/app/src" but not "/work/app2".
    return std::ranges::any_of(set.folders, [&](const std::string& base) {
      return text == base || (text.size() > base.size() && text.starts_with(base) && text[base.size()] == '/');
    });
  };
  bool answer = decide();
  set.cache.emplace(folder, answer);
  return answer;
}

// The id is checked before it becomes part of a path. The transcript is looked for in the
// subfolder named after the conversation's directory, so a wrong directory means it is not found.
bool claude_transcript_exists(const fs::path& projects, const PastConversation& conversation) {
  if (!is_safe_conversation_id(conversation.id)) return false;
  std::error_code error;
  return fs::is_regular_file(
      projects / claude_project_folder_name(conversation.directory) / (conversation.id + ".jsonl"), error);
}

// Folds one history line into the entry of its conversation: the newest time is kept as latest,
// the directory comes from the oldest line, and a title starting with '/' gives way to a prompt
// that does not. Lines "/clear" in folder B at 20 and "Fix login" in folder A at 10 end as latest
// 20, earliest 10, folder A, title "Fix login".
void merge_history_line(HistoryMap& map, const std::string& id, const std::string& directory, std::string_view prompt,
                        double timestamp) {
  auto [at, added] = map.try_emplace(id, HistoryEntry{directory, first_line_title(prompt), timestamp, timestamp});
  if (added) return;
  HistoryEntry& entry = at->second;
  // Comparisons with NaN are false, so it is tested for explicitly: a NaN time changes neither
  // bound, and a stored NaN is replaced by the first real time.
  if (!std::isnan(timestamp)) {
    if (std::isnan(entry.latest) || timestamp > entry.latest) entry.latest = timestamp;
    if (std::isnan(entry.earliest) || timestamp < entry.earliest) {
      entry.earliest = timestamp;
      entry.directory = directory;
    }
  }
  if ((entry.title.empty() || entry.title.starts_with('/')) && (prompt.empty() || !prompt.starts_with('/')))
    entry.title = first_line_title(prompt);
}

// Casting a double outside the integer's range is undefined behaviour, so such values are clamped
// first and NaN becomes 0. Anything else is cut towards zero: 1.9 gives 1.
std::int64_t whole_milliseconds(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// Turns each merged entry into a row dated by its latest line. Ids and folders are not checked
// here; the collector filters the result for each engine.
std::vector<PastConversation> history_conversations(const HistoryMap& map, std::string_view engine) {
  std::vector<PastConversation> out;
  out.reserve(map.size());
  for (const auto& [id, entry] : map)
    out.push_back({id, entry.directory, entry.title, std::string(engine), whole_milliseconds(entry.latest)});
  return out;
}

// Called with depth 0 for the top folder. Folders are entered as long as their parent's depth is
// at most 3, so files up to four folders below the top are found and deeper ones are not. Entries
// that cannot be examined are skipped, and an error while iterating ends that folder but keeps the
// files found so far.
void collect_jsonl_files(const fs::path& folder, unsigned depth, std::vector<fs::path>& files) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    std::error_code kind_error;
    // Links are not followed, so a linked folder cannot lead the recursion in a circle, and linked
    // files are left out too.
    fs::file_status status = it->symlink_status(kind_error);
    if (kind_error) continue;
    if (fs::is_directory(status)) {
      if (depth <= 3) collect_jsonl_files(it->path(), depth + 1, files);
    } else if (fs::is_regular_file(status)) {
      std::string name = it->path().filename().string();
      auto dot = name.rfind('.');
      if (dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "jsonl") files.push_back(it->path());
    }
  }
}

// Works in two passes: the first line of every session file gives id and folder, then two shared
// files give the titles. A conversation found in neither keeps an empty title.
std::vector<PastConversation> codex_conversations(const fs::path& codex, ProjectFolderSet& set) {
  std::vector<fs::path> files;
  collect_jsonl_files(codex / "sessions", 0, files);
  std::vector<PastConversation> found;
  for (const auto& file : files) {
    // Codex rows are dated by the file's modification time, unlike the others, which use their
    // history lines.
    std::int64_t date = modified_ms(file);
    auto line = first_line_of(file, kCodexHeadBytes);
    if (!line) continue;
    auto head = parse_json(system::trim_ascii_space(*line));
    if (!head || !head->is_object()) continue;
    auto payload = head->find("payload");
    if (payload == head->end() || !payload->is_object()) continue;
    const std::string* id = text_key(*payload, "id");
    const std::string* cwd = text_key(*payload, "cwd");
    if (!id || !cwd) continue;
    // A session Codex ran for a subagent is not a conversation of the user's.
    if (auto source = payload->find("source"); source != payload->end() && source->is_object()) {
      auto subagent = source->find("subagent");
      if (subagent != source->end() && !subagent->is_null()) continue;
    }
    if (!is_safe_conversation_id(*id) || !folder_in_project(set, *cwd)) continue;
    found.push_back({*id, *cwd, "", "codex", date});
  }
  // Without rows there is nothing to name, so the two title files are not read.
  if (found.empty()) return found;

  std::unordered_map<std::string, std::optional<std::string>> titles;
  // Seeding the map with the wanted ids lets both readers below ignore lines of other
  // conversations.
  for (const auto& conversation : found) titles.emplace(conversation.id, std::nullopt);
  read_json_lines(codex / "history.jsonl", [&](const Json& line) {
    const std::string* id = text_key(line, "session_id");
    const std::string* text = text_key(line, "text");
    if (!id || !text) return;
    auto at = titles.find(*id);
    // Only the first text seen for a conversation is kept as its title.
    if (at != titles.end() && !at->second) at->second = first_line_title(*text);
  });
  read_json_lines(codex / "session_index.jsonl", [&](const Json& line) {
    const std::string* id = text_key(line, "id");
    const std::string* name = text_key(line, "thread_name");
    if (!id || !name) return;
    // A thread name replaces the prompt text, and a later name replaces an earlier one: text "Fix
    // login" followed by the names "A" and "B" gives "B".
    if (auto at = titles.find(*id); at != titles.end()) at->second = first_line_title(*name);
  });
  for (auto& conversation : found) conversation.title = titles[conversation.id].value_or("");
  return found;
}

// Gathers the rows of all three engines, unsorted. One folder set serves them all, so a folder
// used with several engines is decided only once.
std::vector<PastConversation> collect_project_conversations(const fs::path& project, const AgentConfigDirs& dirs) {
  ProjectFolderSet set = project_folder_set(project);

  HistoryMap claude_map;
  read_history(dirs.claude / "history.jsonl", "sessionId", "project", false, claude_map);
  std::vector<PastConversation> found;
  const fs::path projects = dirs.claude / "projects";
  for (auto& conversation : history_conversations(claude_map, "claude"))
    if (claude_transcript_exists(projects, conversation)) found.push_back(std::move(conversation));

  HistoryMap antigravity_map;
  read_history(dirs.antigravity / "history.jsonl", "conversationId", "workspace", true, antigravity_map);
  // Antigravity rows need just a well-formed id here, while a Claude row above also needs its
  // transcript on disk.
  for (auto& conversation : history_conversations(antigravity_map, "antigravity"))
    if (is_safe_conversation_id(conversation.id)) found.push_back(std::move(conversation));

  // Runs before the Codex rows are added, because codex_conversations has already checked their
  // folders.
  std::erase_if(found, [&](const PastConversation& c) { return !folder_in_project(set, c.directory); });
  for (auto& conversation : codex_conversations(dirs.codex, set)) found.push_back(std::move(conversation));
  return found;
}

// Splits "12 of" into 12 and " of". Gives nothing when the text does not start with a digit or the
// digits do not parse as a 64-bit number.
std::optional<std::pair<std::int64_t, std::string_view>> split_leading_number(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  auto number = system::parse_signed_decimal<std::int64_t>(text.substr(0, digits));
  if (!number) return std::nullopt;
  return std::pair{*number, text.substr(digits)};
}

// Reads a ticket at the very start of the text and returns it with what follows. With the word
// "mission", "mission 12 of" gives mission 12 and " of"; "BRD-7 now" gives key BRD, number 7 and "
// now". Once the word and a space match, the key form is no longer tried.
std::optional<std::pair<Ticket, std::string_view>> ticket_after_word(std::string_view text, std::string_view word) {
  if (text.size() > word.size() && text.starts_with(word) && text[word.size()] == ' ') {
    auto number = split_leading_number(text.substr(word.size() + 1));
    if (!number) return std::nullopt;
    return std::pair{Ticket{Ticket::Kind::mission, "", number->first}, number->second};
  }
  auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // Everything before the first dash has to be the key, made of capitals and digits and starting
  // with a capital. "brd-7" is refused, and so is "Fix A-1", whose key would be "Fix A".
  std::string_view key = text.substr(0, dash);
  if (!starts_with_capital(key) ||
      !std::ranges::all_of(key, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
    return std::nullopt;
  auto number = split_leading_number(text.substr(dash + 1));
  if (!number) return std::nullopt;
  return std::pair{Ticket{Ticket::Kind::issue_key, std::string(key), number->first}, number->second};
}

// Recognises a few fixed openings, tried in turn, and looks at nothing but the start of the title;
// a ticket mentioned later in free text gives none. Each form also checks what follows the number,
// so that "Issue #12abc" is not read as issue 12.
std::optional<Ticket> ticket_in_prompt(std::string_view title) {
  // The Korean hand-off: "'<project>' 프로젝트의 작업 12를 ..." or "... BRD-7을 ...".
  {
    std::string_view text = title;
    constexpr std::string_view kOfProject = "' 프로젝트의 ";
    if (title.starts_with('\'')) {
      // The search starts after the opening quote, so 1 is added back when cutting. The quoted
      // project name is dropped and the text goes on at the ticket.
      if (auto at = title.substr(1).find(kOfProject); at != std::string_view::npos)
        text = title.substr(1 + at + kOfProject.size());
    }
    // "작업 12를 맡아" leaves "를 맡아" after the number; the particle is removed and the space behind it
    // confirms mission 12. The double form "을(를)" is accepted too.
    if (auto found = ticket_after_word(text, "작업")) {
      std::string_view rest = found->second;
      bool particle = false;
      for (std::string_view p : {std::string_view("을"), std::string_view("를")})
        if (rest.starts_with(p)) {
          rest.remove_prefix(p.size());
          particle = true;
          break;
        }
      if (particle) {
        if (rest.starts_with("(를)")) rest.remove_prefix(std::string_view("(를)").size());
        if (rest.starts_with(' ')) return found->first;
      }
    }
  }
  // The English hand-off: "Take over mission 12 of the project 'x'." or "Take BRD-7 ...".
  if (title.starts_with("Take ")) {
    std::string_view text = title.substr(5);
    if (text.starts_with("over ")) text.remove_prefix(5);
    if (auto found = ticket_after_word(text, "mission")) {
      std::string_view rest = found->second;
      constexpr std::string_view kOfProject = " of the project '";
      // For "Take over mission 12 of the project 'x'." the rest after the number is cut behind the
      // closing quote, leaving ".", which the test below accepts.
      if (rest.starts_with(kOfProject)) {
        if (auto close = rest.find('\'', kOfProject.size()); close != std::string_view::npos)
          rest = rest.substr(close + 1);
      }
      if (rest.empty() || rest.starts_with('.') || rest.starts_with(' ')) return found->first;
    }
  }
  constexpr std::string_view kKoreanIssue = "Brindlemor 프로젝트의 이슈 #";
  if (title.starts_with(kKoreanIssue)) {
    auto number = split_leading_number(title.substr(kKoreanIssue.size()));
    if (number && number->second.starts_with(' ')) return Ticket{Ticket::Kind::issue_number, "", number->first};
  }
  if (title.starts_with("Issue #")) {
    auto number = split_leading_number(title.substr(7));
    if (number && number->second.starts_with(" \"")) return Ticket{Ticket::Kind::issue_number, "", number->first};
  }
  return std::nullopt;
}

// Builds the name a row is shown under: the ticket's issue id followed by the mission's title, or
// the issue's own title when there is no mission text. Prefix BRD, issue 7 and a mission titled
// "Login" give "BRD-7 Login"; a mission with no issue gives just its title.
std::optional<std::string> ticket_name(const fs::path& hub, const Ticket& ticket) {
  const std::string prefix = hub::ticket_prefix(hub);
  std::optional<hub::Issue> issue;
  std::optional<hub::Mission> mission;
  auto mission_of_issue = [&]() {
    if (issue && issue->mission) mission = hub::read_mission_file(hub, *issue->mission);
  };
  switch (ticket.kind) {
    case Ticket::Kind::issue_key:
      // A key of another project's prefix never names an issue of this hub.
      if (fmt::format("{}-{}", prefix, ticket.number) != fmt::format("{}-{}", ticket.key, ticket.number))
        return std::nullopt;
      issue = hub::read_hub_issue(hub, ticket.number);
      if (!issue) return std::nullopt;
      mission_of_issue();
      break;
    case Ticket::Kind::issue_number:
      issue = hub::read_hub_issue(hub, ticket.number);
      if (!issue) return std::nullopt;
      mission_of_issue();
      break;
    case Ticket::Kind::mission:
      // The first issue that points to the mission lends its id to the name; the search may also
      // end without one.
      for (const auto& summary : hub::read_issues(hub))
        if (summary->mission() == ticket.number) {
          issue = hub::read_hub_issue(hub, summary->id);
          break;
        }
      mission = hub::read_mission_file(hub, ticket.number);
      // A mission ticket needs its mission file, even if an issue was found. For the issue kinds a
      // missing mission only means that the issue's title is used.
      if (!mission) return std::nullopt;
      break;
  }
  std::string text;
  if (mission) {
    const Json* display = mission->extra.find("displayTitle");
    if (display && display->is_string() && !system::trim(display->get_ref<const std::string&>()).empty())
      text = std::string(system::trim(display->get_ref<const std::string&>()));
    else
      text = std::string(system::trim(mission->title));
  }
  if (text.empty() && issue) text = std::string(system::trim(issue->title));
  if (!issue && text.empty()) return std::nullopt;
  std::string name = issue ? fmt::format("{}-{} {}", prefix, issue->id, text) : text;
  if (system::trim(name).empty()) return std::nullopt;
  return name;
}

// Collects, sorts, then names and filters row by row, and marks held conversations at the end.
// `total` counts every match, while the list stops at kPastConversationRows.
ConversationList list_past_conversations(const fs::path& data, const fs::path& hub, const fs::path& project,
                                         std::string_view search, const AgentConfigDirs& dirs) {
  std::vector<PastConversation> all = collect_project_conversations(project, dirs);
  std::ranges::sort(all, [](const PastConversation& a, const PastConversation& b) {
    // Newest first; the id settles equal dates so that the order stays the same between calls.
    if (a.date != b.date) return a.date > b.date;
    return a.id < b.id;
  });
  const std::string needle = system::to_lower(system::trim(search));

  ConversationList out;
  std::size_t named = 0;
  // Looking up a ticket reads hub files, so each distinct title is resolved once, and a title that
  // yields no name is remembered too.
  std::unordered_map<std::string, std::optional<std::string>> names;
  for (const auto& conversation : all) {
    auto known = names.find(conversation.title);
    if (known == names.end()) {
      auto ticket = ticket_in_prompt(conversation.title);
      known = names.emplace(conversation.title, ticket ? ticket_name(hub, *ticket) : std::nullopt).first;
    }
    const std::optional<std::string>& name = known->second;
    // A row matches by its ticket name or by its original title, so a search for words of the
    // prompt still finds a row displayed under its ticket.
    if (!needle.empty() && !(name && system::to_lower(*name).find(needle) != std::string::npos) &&
        system::to_lower(conversation.title).find(needle) == std::string::npos)
      continue;
    ++out.total;
    // Continues instead of stopping, because the remaining matches still have to be counted.
    if (out.list.size() >= kPastConversationRows) continue;
    if (name) ++named;
    out.list.push_back({conversation.id, conversation.directory,
                        name ? *name : (conversation.title.empty() ? untitled() : conversation.title), std::nullopt,
                        conversation.engine, conversation.date, false});
  }
  // Looked up once for all rows, after the cut, so only displayed rows are marked.
  auto held = sessions_by_conversation(data);
  for (auto& row : out.list)
    if (auto at = held.find(row.id); at != held.end()) {
      row.session = at->second.session;
      row.asleep = at->second.asleep;
    }
  history_log(fmt::format("{} past conversation(s) of {}, {} named by their ticket, {} shown", out.total,
                          own_name(hub), named, out.list.size()));
  return out;
}

Json conversation_list_json(const ConversationList& list) {
  Json rows = Json::array();
  for (const auto& row : list.list) {
    Json item = Json::object();
    item["engine"] = row.engine;
    item["id"] = row.id;
    item["directory"] = row.directory;
    item["title"] = row.title;
    item["date"] = row.date;
    item["session"] = row.session ? Json(*row.session) : Json(nullptr);
    item["asleep"] = row.asleep;
    rows.push_back(std::move(item));
  }
  Json out = Json::object();
  out["list"] = std::move(rows);
  out["total"] = list.total;
  return out;
}

// Maps each conversation id to the session that holds it, from the session folders. Sessions that
// are neither asleep nor live are left out. If two sessions hold the same conversation, the one
// read later stays in the map.
std::map<std::string, SessionRef> sessions_by_conversation(const fs::path& data) {
  std::map<std::string, SessionRef> held;
  std::error_code error;
  fs::directory_iterator it(data / "sessions", error);
  if (error) return held;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const fs::path folder = it->path();
    auto meta = read_session_meta(folder);
    if (!meta || !meta->is_object()) continue;
    std::string name = system::utf8_lossy(folder.filename().string());
    // The value of "slept" is itself the conversation id, so a sleeping session needs no look at
    // its socket or transcript.
    if (const std::string* slept = text_key(*meta, "slept"); slept && !slept->empty()) {
      held[*slept] = {name, true};
      continue;
    }
    if (!live_host_pid(folder / "sock")) continue;
    std::string conversation;
    // A transcript ending in "abc.jsonl" gives the id "abc". The id in the session record is used
    // only when no transcript path is known.
    if (auto transcript = last_transcript_path(folder / "ipc"))
      conversation = system::utf8_lossy(fs::path(*transcript).stem().string());
    else if (const std::string* recorded = text_key(*meta, "conversation"))
      conversation = *recorded;
    if (conversation.empty()) continue;
    held[conversation] = {name, false};
  }
  return held;
}

HeldConversation session_holding_conversation(const fs::path& data, const std::string& id) {
  auto held = sessions_by_conversation(data);
  auto at = held.find(id);
  if (at == held.end()) return {};
  return {at->second.asleep ? HeldConversation::Where::asleep : HeldConversation::Where::open, at->second.session};
}

// Wraps the usual command builder so that its arguments end up resuming the given conversation.
// The callable owns copies of everything it needs, so it may outlive the caller's variables.
CommandBuilder resume_command_callback(CommandBuilder interactive, std::string conversation, std::string cwd) {
  return [interactive = std::move(interactive), conversation = std::move(conversation), cwd = std::move(cwd)](
             const std::string& engine, const std::string& request,
             const ToolContext& context) -> std::optional<std::vector<std::string>> {
    // An id the resume options refuse would start a fresh conversation under its name.
    if (!is_conversation_id(conversation)) return std::nullopt;
    auto args = interactive(engine, request, context);
    if (!args) return std::nullopt;
    return append_resume_args(engine, std::move(*args), !request.empty(), conversation, cwd, true);
  };
}

// Takes one of three ways: an open conversation returns its session, a sleeping one is woken, and
// otherwise a new session is started. The first two come first so that one conversation does not
// run in two sessions. The result is the session's id, or the error text.
std::expected<std::string, std::string> resume_past_conversation(const fs::path& data, const fs::path& zor,
                                                                 const fs::path& hub, const fs::path& project,
                                                                 const std::string& engine, const std::string& id,
                                                                 const AgentChoice& choice, const AgentConfigDirs& dirs,
                                                                 const CommandBuilderSource& commands) {
  HeldConversation held = session_holding_conversation(data, id);
  if (held.where == HeldConversation::Where::open) {
    history_log(fmt::format("conversation {} is open in session {}", id, held.session));
    return held.session;
  }
  if (held.where == HeldConversation::Where::asleep) {
    CommandBuilder command = commands(data);
    // Adapts the command builder to the shape that waking expects: the three paths are packed into
    // a ToolContext, and conversation and folder arrive from the waking code instead of being
    // captured.
    ResumeCommandBuilder waking = [command](const std::string& tool, const std::string& conversation,
                                            const std::string& cwd, const std::string& request, const fs::path& mcp,
                                            const fs::path& companion,
                                            const fs::path& ipc) -> std::optional<std::vector<std::string>> {
      auto args = command(tool, request, ToolContext{mcp.string(), companion.string(), ipc.string()});
      if (!args) return std::nullopt;
      return append_resume_args(tool, std::move(*args), !request.empty(), conversation, cwd, true);
    };
    auto woken = wake_sleeping_session(data, zor, held.session, "", waking);
    if (!woken) return std::unexpected(woken.error());
    return held.session;
  }

  // The project is read again rather than trusting the caller's id: the conversation has to be
  // among its rows still, and the row also supplies the folder to start in.
  auto conversations = collect_project_conversations(project, dirs);
  auto found = std::ranges::find_if(
      conversations, [&](const PastConversation& c) { return c.engine == engine && c.id == id; });
  if (found == conversations.end()) {
    history_log(fmt::format("conversation {} of {} not resumed: {} has none", id, engine, own_name(hub)));
    return std::unexpected(std::string(system::ui_is_korean() ? "이 대화를 더는 찾을 수 없습니다."
                                                              : "This conversation cannot be found any more."));
  }
  SessionLaunch launch;
  launch.engine = engine;
  launch.effort = choice.effort.empty() ? "default" : choice.effort;
  // Starts in the conversation's own folder, which may be a worktree or a subfolder, while
  // `project` stays the project's folder.
  launch.cwd = found->directory;
  launch.project = project.string();
  launch.hub = hub.string();
  launch.name = new_session_name(engine);
  if (choice.model) launch.env.emplace_back("BRINDLEMOR_MODEL", *choice.model);
  auto started = start_agent_session(data, zor, launch, id, false, resume_command_callback(commands(data), id, launch.cwd));
  if (!started) return std::unexpected(started.error());
  history_log(fmt::format("conversation {} of {} resumed in session {}", id, engine, *started));
  return *started;
}

}  // namespace bm::agent
