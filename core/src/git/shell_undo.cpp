/*
 * Snapshots a git checkout before a shell command and, after it, takes newly changed files out to
 * a holding folder and puts the checkout back. record_before_state writes a status list, a
 * MEMORY.md record and, if that file exists, its backup, under a name built from checkout, session
 * and tool call. undo_shell_changes must get an event giving the same name; it reads and deletes
 * those files, so a second call for the same event finds nothing. Paths missing from the earlier
 * list are held, then unstaged or checked out from HEAD, while MEMORY.md is also compared by hash.
 */
#include "git/shell_undo.h"

#include <algorithm>
#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <set>

#include "git/output.h"
#include "git/runner.h"
#include "git/tool_targets.h"
#include "system/atomic_file.h"
#include "system/hash.h"
#include "system/json_writer.h"
#include "system/move_file.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::git {
namespace fs = std::filesystem;
namespace {

// Each pattern becomes an exclude pathspec in checkout_changes that matches at every depth, so
// these files are neither recorded nor undone as listed changes.
constexpr std::string_view kNoiseFiles[] = {".merge_file_*",   ".DS_Store",         "._*", "Thumbs.db", "desktop.ini",
                                            "CLAUDE.local.md", "AGENTS.override.md"};

// The first key present decides: if its value is not a string, the fallback is returned without
// trying later keys. `inner` is looked up inside "toolCall" only when none of the keys is present.
std::string event_string(const Json& event, std::initializer_list<std::string_view> keys, std::string_view inner,
                         std::string fallback) {
  if (!event.is_object()) return fallback;
  for (auto key : keys) {
    auto it = event.find(std::string(key));
    if (it == event.end()) continue;
    if (it->is_string()) return it->get<std::string>();
    return fallback;
  }
  if (!inner.empty()) {
    auto call = event.find("toolCall");
    if (call != event.end() && call->is_object()) {
      auto id = call->find(std::string(inner));
      if (id != call->end() && id->is_string()) return id->get<std::string>();
    }
  }
  return fallback;
}

// Letters and digits stay; any other character, of however many bytes, becomes "_".
std::string key_text(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += char(c);
      continue;
    }
    out += '_';
    if (c >= 0xC0) {
      // The lead byte gives the number of continuation bytes to skip, so a two-byte "é" becomes
      // one "_". The loop stops early at a byte that is not a continuation, so broken UTF-8 loses
      // no following letter.
      std::size_t more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
      while (more-- && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  // Cuts from the front, because guard_state_file puts session and call at the end and those tell
  // apart the calls in one checkout.
  if (out.size() > 180) out.erase(0, out.size() - 180);
  return out;
}

// The name must end in ".status", whose seven characters are cut: "k.status" with ".memory.bak"
// gives "k.memory.bak" in the same folder.
fs::path with_suffix(const fs::path& status_file, std::string_view suffix) {
  std::string name = status_file.filename().string();
  name.resize(name.size() - std::string_view(".status").size());
  return status_file.parent_path() / (name + std::string(suffix));
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

bool copy_into(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  fs::create_directories(dst.parent_path(), ec);
  if (ec) return false;
  // A symlink is copied as a link, so the held copy shows what the checkout had and not the link's
  // target.
  fs::copy(src, dst, fs::copy_options::overwrite_existing | fs::copy_options::copy_symlinks, ec);
  return !ec;
}

// Folders a moved file leaves empty go too; the checkout's top folder stays.
void remove_empty_parents(const fs::path& root, const std::string& rel) {
  // `rel` is relative, so its parents run out before the root: "a/b/c.txt" tries "a/b", then "a",
  // then stops at the empty path.
  fs::path parent = fs::path(rel).parent_path();
  while (!parent.empty()) {
    std::error_code ec;
    fs::directory_iterator it(root / parent, ec);
    if (ec || it != fs::directory_iterator()) return;
    if (!fs::remove(root / parent, ec) || ec) return;
    parent = parent.parent_path();
  }
}

std::string answer_text(const std::string& message, bool camel_dialect) {
  Json answer = Json::object();
  if (camel_dialect) {
    answer["overwriteResult"] = message;
  } else {
    answer["decision"] = "block";
    answer["reason"] = message;
    answer["hookSpecificOutput"] = Json{{"hookEventName", "PostToolUse"}, {"additionalContext", message}};
  }
  return system::json_text(answer);
}

}  // namespace

std::vector<StatusEntry> status_entries(std::string_view output) {
  std::vector<StatusEntry> out;
  std::size_t i = 0;
  while (i < output.size()) {
    std::size_t end = output.find('\0', i);
    if (end == std::string_view::npos) end = output.size();
    std::string_view record = output.substr(i, end - i);
    if (record.size() >= 4) out.push_back({std::string(record.substr(0, 2)), std::string(record.substr(3))});
    i = end + 1;
  }
  return out;
}

[[nodiscard]] std::expected<std::vector<StatusEntry>, std::string> checkout_changes(const std::string& root) {
  // The parser relies on these options: -z separates by NUL and leaves paths unquoted, and
  // --no-renames keeps one path per record, as a rename would add a second field. Listing all
  // untracked files names each one instead of just its folder.
  Args args{"status", "--porcelain=v1", "-z", "--untracked-files=all", "--no-renames", "--"};
  for (auto name : kNoiseFiles) args.push_back(":(exclude,glob)**/" + std::string(name));
  auto run = run_git(args, root);
  if (!run.ok) return std::unexpected(run.stderr_text.empty() ? std::string("git status failed") : run.stderr_text);
  return status_entries(run.stdout_text);
}

fs::path guard_state_file(const Json& event, const std::string& root) {
  // Both hooks must derive the same name. Events without ids fall back to fixed words, and so
  // share one state file per checkout.
  std::string session = event_string(event, {"session_id", "conversationId"}, "", "session");
  std::string call = event_string(event, {"tool_use_id", "call_id"}, "id", "call");
  fs::path tmp = system::data_dir() / "tmp";
  (void)system::ensure_parent_dir(tmp);
  return tmp / "brindlemor-main-guard" / (key_text(root + "|" + session + "|" + call) + ".status");
}

fs::path guard_held_folder(const std::string& root) {
  std::string name = system::utf8_lossy(fs::path(root).filename().string());
  if (name.empty()) name = "repo";
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  long long now = std::max<long long>(0, seconds.count());
  fs::path base = system::data_dir() / "main-folder-held" / name;
  fs::path folder = base / std::to_string(now);
  std::error_code ec;
  // Two undos within one second get separate folders: 1000, then 1000-2, then 1000-3.
  for (int n = 2; fs::exists(folder, ec); ++n) folder = base / fmt::format("{}-{}", now, n);
  return folder;
}

void record_before_state(const Json& event, const std::string& root) {
  auto changes = checkout_changes(root);
  // Without a status file, undo_shell_changes returns at once, so a failed git status here means
  // nothing gets undone.
  if (!changes) return;
  std::string status;
  for (std::size_t i = 0; i < changes->size(); ++i) {
    if (i) status += '\0';
    // Same layout as git's records, so the path again starts at offset 3 when the after half reads
    // it.
    status += (*changes)[i].xy + " " + (*changes)[i].path;
  }
  fs::path file = guard_state_file(event, root);
  (void)system::write_file_atomic(file, status);
  // A backup left under the same name must not pass for this call's when no new one gets written.
  remove_quietly(with_suffix(file, ".memory.bak"));
  auto memory = system::posix::read_file(fs::path(root) / "MEMORY.md");
  Json meta = Json::object();
  meta["existed"] = memory.has_value();
  meta["sha256"] = memory ? system::sha256_hex(*memory) : std::string();
  (void)system::write_file_atomic(with_suffix(file, ".memory.meta"), system::json_text(meta));
  if (memory) (void)system::write_file_atomic(with_suffix(file, ".memory.bak"), *memory);
}

std::optional<std::string> undo_shell_changes(const Json& event, const std::string& root, bool camel_dialect) {
  fs::path status_file = guard_state_file(event, root);
  auto status = system::posix::read_file(status_file);
  if (!status) return std::nullopt;
  remove_quietly(status_file);
  std::optional<Json> meta;
  if (auto text = system::posix::read_file(with_suffix(status_file, ".memory.meta"))) {
    if (auto parsed = parse_json(*text)) meta = std::move(*parsed);
  }
  auto backup = system::posix::read_file(with_suffix(status_file, ".memory.bak"));
  remove_quietly(with_suffix(status_file, ".memory.meta"));
  remove_quietly(with_suffix(status_file, ".memory.bak"));

  std::set<std::string> before;
  std::size_t i = 0;
  while (i < status->size()) {
    std::size_t end = status->find('\0', i);
    if (end == std::string::npos) end = status->size();
    // Only the path is kept. A file that was already listed counts as known even if its code
    // differs afterwards.
    if (end - i > 3) before.insert(status->substr(i + 3, end - i - 3));
    i = end + 1;
  }
  auto now = checkout_changes(root);
  if (!now) return std::nullopt;
  std::vector<StatusEntry> changed;
  // Leaves alone paths listed before the command, entries that are whole folders, and conflicted
  // files with a U in their code.
  for (auto& e : *now)
    if (!before.contains(e.path) && !e.path.ends_with('/') && e.xy.find('U') == std::string::npos)
      changed.push_back(std::move(e));

  fs::path memory_file = fs::path(root) / "MEMORY.md";
  bool existed = meta && meta->is_object() && meta->value("existed", Json()) == Json(true);
  bool memory_changed = false;
  bool names_memory = std::any_of(changed.begin(), changed.end(), [](const auto& e) { return is_memory_md(e.path); });
  // When git status already names MEMORY.md as a new change, the general loop handles it. The hash
  // covers what that list can't show, such as a file that was already modified before the command.
  if (!names_memory && meta) {
    std::string sha;
    if (meta->is_object()) {
      auto it = meta->find("sha256");
      if (it != meta->end() && it->is_string()) sha = it->get<std::string>();
    }
    auto current = system::posix::read_file(memory_file);
    // A present file is unchanged only if it existed before with the same hash; a missing one
    // counts as changed only if it existed. So a file absent before and present now is a change.
    memory_changed = current ? !(existed && system::sha256_hex(*current) == sha) : existed;
  }
  if (changed.empty() && !memory_changed) return std::nullopt;

  fs::path held = guard_held_folder(root);
  bool held_used = false;
  std::vector<std::string> failures, moved, unstage, restore;
  for (const auto& e : changed) {
    bool tracked = e.xy != "??";
    bool added = e.xy.find('A') != std::string::npos;
    fs::path src = fs::path(root) / e.path;
    std::error_code ec;
    // symlink_status doesn't follow links, so a dangling link still counts as present. A file the
    // command deleted has nothing to hold and goes straight to the lists below.
    if (fs::exists(fs::symlink_status(src, ec))) {
      fs::path dst = held / e.path;
      // Tracked files are copied, since the checkout from HEAD overwrites them in place. Untracked
      // and newly added ones are moved, which already takes them out of the checkout.
      bool ok = tracked && !added ? copy_into(src, dst) : system::move_file(src, dst).has_value();
      if (!ok) {
        failures.push_back(e.path);
        // A file that could not be held is kept off the unstage and restore lists, so its only
        // copy isn't overwritten.
        continue;
      }
      held_used = true;
      if (!tracked || added) moved.push_back(e.path);
    }
    if (added)
      unstage.push_back(e.path);
    else if (tracked)
      restore.push_back(e.path);
  }
  if (memory_changed) {
    std::error_code ec;
    if (fs::exists(memory_file, ec) && copy_into(memory_file, held / "MEMORY.md")) held_used = true;
    bool ok = true;
    if (existed) {
      // The backup comes first because it has the text from just before the command, including
      // uncommitted edits that HEAD lacks.
      if (backup)
        ok = system::write_file_atomic(memory_file, *backup).has_value();
      else
        ok = run_git({"checkout", "HEAD", "--", "MEMORY.md"}, root).ok;
    } else if (fs::exists(fs::symlink_status(memory_file, ec))) {
      ok = fs::remove(memory_file, ec) && !ec;
    }
    if (!ok) failures.push_back("MEMORY.md");
  }
  if (!unstage.empty()) {
    // --cached touches only the index, as the files themselves were moved or are gone.
    // --ignore-unmatch keeps a path no longer in the index from failing the whole command.
    Args args{"rm", "-q", "--cached", "--ignore-unmatch", "--"};
    args.insert(args.end(), unstage.begin(), unstage.end());
    if (!run_git(args, root).ok) failures.insert(failures.end(), unstage.begin(), unstage.end());
  }
  if (!restore.empty()) {
    // Naming HEAD resets both index and working file, so staged edits are undone too. One git call
    // takes all paths, so its failure reports every one of them.
    Args args{"checkout", "HEAD", "--"};
    args.insert(args.end(), restore.begin(), restore.end());
    if (!run_git(args, root).ok) failures.insert(failures.end(), restore.begin(), restore.end());
  }
  for (const auto& rel : moved) remove_empty_parents(root, rel);

  std::vector<std::string> names;
  for (const auto& e : changed) names.push_back(e.path);
  if (memory_changed) names.push_back("MEMORY.md");
  std::vector<std::string> shown(names.begin(),
                                 names.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(10, names.size())));
  // Twelve names show the first ten followed by "and 2 more".
  std::string more = names.size() > 10 ? fmt::format(" and {} more", names.size() - 10) : std::string();
  std::string message = fmt::format(
      "Brindlemor put back what this command changed in a checkout reserved for integrating missions ({}{}): files "
      "changed here get mixed into the user's tree.",
      join_texts(shown, ", "), more);
  if (held_used) message += fmt::format(" The files are kept in {}.", plain_path_string(held));
  if (!failures.empty())
    message += fmt::format(" These could not be put back and stay changed: {}.", join_texts(failures, ", "));
  message +=
      " Write outputs to a temporary folder, or hand the change to a mission with the brindlemor server's "
      "mission_create.";
  return answer_text(message, camel_dialect);
}

}  // namespace bm::git
