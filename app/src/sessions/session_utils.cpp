/*
 * Helpers shared by session code: typing a request into a live session from a background thread,
 * checking names and paths before they are used, and finding account and checkout folders. The
 * path checks first refuse relative paths and parent steps, then resolve links and compare whole
 * components against resolved roots. Dropped picture names are rewritten rather than refused, with
 * a fixed name when nothing usable is left. Apart from the typing, which reports failure only in
 * the log, results come back through return values.
 */
#include "sessions/session_utils.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <optional>

#include "agent/account_folders.h"
#include "agent/session_hooks.h"
#include "agent/terminal_client.h"
#include "agent/terminal_client_typing.h"
#include "git/submodules.h"
#include "git/worktree_list.h"
#include "hub_changed.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "terminal_view.h"
#include "threads.h"

namespace bm::app::sessions {

namespace fs = std::filesystem;

// The thread outlives the call, so it owns copies of the id and text; the views may point at
// memory the caller frees at once.
void deliver_typed_request(const fs::path& data, std::string_view session, std::string_view text) {
  auto started = spawn_detached(
      "deliver", kSessionThreadStackBytes, [data, id = std::string(session), request = std::string(text)] {
        // The host serves one viewer at a time: a session this window shows is typed into
        // through the window's own attachment, else a short-lived connection attaches.
        const bool shown = terminal_attached(id);
        // Shared by all attempts: it records how far the typing got, so a second attempt through
        // the other route continues from there instead of typing the start of the request twice.
        agent::TypedPart done = agent::TypedPart::nothing;
        auto through_window = [&] {
          return agent::type_request(id, request, [&](std::string_view bytes) { return terminal_type(id, bytes); },
                                     &done);
        };
        std::expected<void, std::string> typed =
            shown ? through_window() : agent::type_request_into_session(data, id, request, &done);
        // The window's view and the short-lived connection replace each other at the host:
        // the request goes on through whichever holds the session now, from where it stopped.
        if (!typed && shown && !terminal_attached(id)) typed = agent::type_request_into_session(data, id, request, &done);
        // Mirrors the line above for a window that attached during the first attempt. When the
        // first route moved the request on to the other one, this does not run, as shown is then
        // true.
        if (!typed && !shown && terminal_attached(id)) typed = through_window();
        if (typed) {
          agent::touch_session_activity(data, id);
          return;
        }
        system::log_line("session", fmt::format("{}: request not typed in: {}", id, typed.error()));
      });
  if (!started)
    system::log_line("session", fmt::format("request not typed in: the thread did not start: {}", started.error()));
}

// The name becomes a single folder name: refusing a leading dot rules out "." and "..", and the
// character set has no slash. Bytes above 127 are refused too.
bool valid_session_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

namespace {

bool has_parent_step(const fs::path& path) {
  for (const auto& part : path)
    if (part == "..") return true;
  return false;
}

// Resolves links and needs the path to exist; a missing path or a failed lookup both give none.
std::optional<fs::path> canonical_of(const fs::path& path) {
  std::error_code error;
  fs::path out = fs::canonical(path, error);
  if (error) return std::nullopt;
  return out;
}

// Whole components: "/a/bc" is not inside "/a/b".
bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Candidate roots only, which may not exist; the caller resolves each and skips those that fail. A
// relative environment value is ignored, since its meaning would depend on the working directory.
std::vector<fs::path> transcript_roots(const fs::path& data, const fs::path& home) {
  std::vector<fs::path> roots;
  for (const char* name : {".claude", ".codex", ".gemini", ".grok"}) roots.push_back(home / name);
  for (const char* name :
       {"sessions", "claude-accounts", "codex-accounts", "antigravity-accounts", "grok-accounts", "dadi-accounts"})
    roots.push_back(data / name);
  for (const char* name : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "ANTIGRAVITY_APP_DATA_DIR", "GROK_HOME"})
    if (const char* value = std::getenv(name); value && value[0] == '/') roots.emplace_back(value);
  return roots;
}

}  // namespace

// Accepts exactly one shape after links are resolved: sessions/ab12/ipc splits into "ab12" and
// "ipc" and passes, while sessions/ab12 or sessions/ab12/ipc/x has the wrong number of parts. The
// resolved path is returned, so callers should use that and not their input.
std::optional<fs::path> checked_session_ipc_dir(const fs::path& data, const fs::path& path) {
  if (!path.is_absolute() || has_parent_step(path)) return std::nullopt;
  auto sessions = canonical_of(data / "sessions");
  auto target = canonical_of(path);
  if (!sessions || !target || !inside(*target, *sessions)) return std::nullopt;
  fs::path relative = target->lexically_relative(*sessions);
  std::vector<std::string> parts;
  for (const auto& part : relative) parts.push_back(part.string());
  if (parts.size() != 2 || !valid_session_name(parts[0]) || parts[1] != "ipc") return std::nullopt;
  return target;
}

std::optional<fs::path> checked_transcript_path(const fs::path& data, const fs::path& home,
                                                const fs::path& session_folder, const fs::path& path) {
  if (!path.is_absolute() || has_parent_step(path)) return std::nullopt;
  auto target = canonical_of(path);
  if (!target) {
    std::error_code error;
    // Looks at the entry itself without following it, so a dangling link is reported as a link and
    // refused, not taken for a file yet to be written.
    auto status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found) return path;
    return std::nullopt;
  }
  // The file the session itself reported is accepted ahead of the extension and root checks, so it
  // may lie elsewhere.
  if (auto reported = agent::last_session_file_time(session_folder); reported && !reported->path.empty())
    if (auto own = canonical_of(reported->path); own && *own == *target) return target;
  auto extension = target->extension();
  if (extension != ".json" && extension != ".jsonl") return std::nullopt;
  for (const auto& root : transcript_roots(data, home)) {
    auto resolved = canonical_of(root);
    // A root that resolves to "/" would contain every file and make the check meaningless.
    if (!resolved || *resolved == resolved->root_path()) continue;
    if (inside(*target, *resolved)) return target;
  }
  return std::nullopt;
}

namespace {

// The lead byte gives the length, and 0 marks a byte that cannot start a character, such as a lone
// continuation byte or 0xC0. The size test catches a character cut off at the end, so
// code_point_at can read its bytes without running past the text.
bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >> 4) == 0xE ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    i += length;
  }
  return true;
}

// The code point at `i` of valid UTF-8 text, and its length.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return {c, 1};
  std::size_t length = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
  // The mask strips the length bits: two bytes leave 0x1F, three 0x0F, four 0x07. For C3 A9 that
  // is 3, then 3 * 64 + 0x29 = 233, the code point of é.
  char32_t value = c & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return {value, length};
}

}  // namespace

// Keeps the last component under either slash, so "C:\shots\a:b.png " gives "a:b.png ", then
// "a_b.png" once the colon is replaced and the trailing space cut.
std::string dropped_picture_name(std::string_view name) {
  const std::string fallback = "pasted-image.png";
  std::string slashed(name);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  while (!slashed.empty() && slashed.back() == '/') slashed.pop_back();
  std::string last = slashed.substr(slashed.rfind('/') == std::string::npos ? 0 : slashed.rfind('/') + 1);
  if (last.empty() || last == "." || last == ".." || !valid_utf8(last)) return fallback;
  std::string safe;
  for (std::size_t i = 0; i < last.size();) {
    auto [point, length] = code_point_at(last, i);
    // Tested on code points, not bytes: 128 to 159 are control characters, yet the same byte
    // values occur inside ordinary multi-byte letters and must survive there.
    bool replace = point < 32 || (point >= 127 && point <= 159) || point == '"' || point == '*' || point == '/' ||
                   point == ':' || point == '<' || point == '>' || point == '?' || point == '|' || point == '\\';
    if (replace)
      safe += '_';
    else
      safe.append(last, i, length);
    i += length;
  }
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t from = 0, to = safe.size();
  while (from < to && blank(safe[from])) ++from;
  while (to > from && blank(safe[to - 1])) --to;
  while (from < to && safe[from] == '.') ++from;
  while (to > from && (safe[to - 1] == '.' || blank(safe[to - 1]))) --to;
  // A name such as "..." passes the earlier test but is trimmed to nothing here.
  if (from == to) return fallback;
  return safe.substr(from, to - from);
}

// An engine without a home variable has no separate accounts, and the error is a sentence in the
// interface language, ready to show.
[[nodiscard]] std::expected<AccountScope, std::string> agent_account_scope(std::string_view engine) {
  auto env = agent::agent_home_env(engine);
  if (!env)
    return std::unexpected(std::string(system::ui_is_korean() ? "이 에이전트는 계정을 따로 두지 않습니다."
                                                              : "This agent keeps no accounts of its own."));
  return AccountScope{std::string(engine), system::data_dir(), std::string(*env)};
}

// An unknown project comes back as the given text with no checkouts. Otherwise the project folder
// is in the list even when the worktree listing is empty or leaves it out, and is appended only if
// no entry matches it.
CheckoutFolders project_checkout_folders(std::string_view project) {
  auto folder = find_project_folder(project);
  if (!folder) return {fs::path(std::string(project)), {}};
  CheckoutFolders found{*folder, {}};
  bool listed = false;
  for (const auto& entry : git::list_worktrees(*folder)) {
    found.checkouts.emplace_back(entry.path);
    listed = listed || git::paths_match(entry.path, *folder);
  }
  if (!listed) found.checkouts.push_back(*folder);
  return found;
}

}  // namespace bm::app::sessions
