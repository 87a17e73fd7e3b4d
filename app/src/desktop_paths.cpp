/*
 * Checks a path and then passes it to a desktop program, in two ways. Revealing, opening a
 * document and trashing go through run_opener, which waits for the program and turns its outcome
 * into a Ran; start_opener returns as soon as xdg-open has started and leaves the reaping to a
 * thread. Revealing has the strictest checks: the path is resolved first and must then lie in one
 * of the allowed folders. Failures come back as text for the user, except from open_url_detached,
 * which drops them.
 */
#include "desktop_paths.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "desktop_child.h"
#include "hub/hub_folders.h"
#include "open_checks.h"
#include "reliability/process.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "system/trash.h"
#include "system/unique_fd.h"
#include "threads.h"

namespace bm::app {

namespace {

namespace fs = std::filesystem;

constexpr auto kOpenerLimit = std::chrono::seconds(60);

// Tells network shares from local paths by their first characters: "\\server\share" and
// "//server/share" count as network paths, "\\?\C:\x" does not.
bool network_form(std::string_view text) {
  if (text.starts_with("\\\\?\\UNC\\")) return true;
  if (text.starts_with("\\\\") && !text.starts_with("\\\\?\\")) return true;
  return text.starts_with("//");
}

// Whole path components: /a/bc is not inside /a/b.
bool inside(const fs::path& path, const fs::path& folder) {
  // A folder counts as inside itself: the loop then runs out of folder components without a
  // mismatch.
  auto p = path.begin(), f = folder.begin();
  for (; f != folder.end(); ++f, ++p)
    if (p == path.end() || *p != *f) return false;
  return true;
}

struct Ran {
  bool started = false;
  std::string error;  // when it could not start
  // Kept in the raw wait form so that wait_status_text can read it: exit code 3 is stored as 3 <<
  // 8, or 768.
  int status = 0;
};

// Runs the desktop program and waits for it, its group ended if it outlives the limit.
Ran run_opener(const std::vector<std::string>& argv) {
  reliability::ChildCommand command;
  command.program = argv.front();
  command.args.assign(argv.begin() + 1, argv.end());
  auto outcome = reliability::wait_with_timeout(command, kOpenerLimit, false);
  if (!outcome) return {false, outcome.error(), 0};
  if (outcome->success) return {true, {}, 0};
  // A code of its own, else a kill when the limit passed.
  return {true, {}, outcome->code ? (*outcome->code << 8) : SIGKILL};
}

std::string error_text(const std::error_code& error) { return error.message(); }

}  // namespace

// Goes by the name alone, without touching the disk. Trailing spaces, dots and slashes are cut
// first, so "Foo.APP/" is still seen as "app"; a name whose one dot comes first, such as ".app",
// has no extension and is no bundle.
bool is_bundle_path(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '.' || text.back() == '/')) text.remove_suffix(1);
  auto slash = text.rfind('/');
  std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "..") return false;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string extension = system::to_lower(name.substr(dot + 1));
  static constexpr std::array<std::string_view, 18> kBundles = {
      "app",     "pkg",    "xpc",      "mpkg",    "kext",     "osax",   "scptd",     "saver",       "appex",
      "action", "bundle", "plugin", "service", "workflow", "prefpane", "framework", "mdimporter", "qlgenerator"};
  return std::find(kBundles.begin(), kBundles.end(), extension) != kBundles.end();
}

[[nodiscard]] std::expected<void, std::string> reveal_in_file_manager(std::string_view given) {
  std::string trimmed(system::trim(given));
  if (trimmed.empty() || network_form(trimmed)) return std::unexpected(std::string("Path not allowed."));
  fs::path path(trimmed);
  std::error_code error;
  // Looks at the entry itself without following a link, because a symlink is later shown in its
  // parent folder. A dangling link gets past this test and fails at canonical() below.
  auto own = fs::symlink_status(path, error);
  if (error || own.type() == fs::file_type::not_found) return std::unexpected(std::string("Path not found."));
  fs::path canonical = fs::canonical(path, error);
  if (error) return std::unexpected(std::string("Path not found."));
  // Asked again because a harmless-looking path may resolve to a network form.
  if (network_form(canonical.string())) return std::unexpected(std::string("Path not allowed."));

  auto data = system::data_dir();
  std::vector<fs::path> allowed;
  for (const auto& hub : hub::list_project_hubs(data))
    if (hub.path && !hub.path->empty()) allowed.push_back(*hub.path);
  allowed.push_back(system::worktrees_root(data));
  allowed.push_back(data);
  bool found = false;
  for (const auto& folder : allowed) {
    std::error_code ignored;
    fs::path resolved = fs::canonical(folder, ignored);
    // A folder that does not resolve is passed over. One that resolves to the root is too, since
    // every absolute path would be inside it.
    if (ignored || resolved == resolved.root_path()) continue;
    if (inside(canonical, resolved)) {
      found = true;
      break;
    }
  }
  if (!found) return std::unexpected(std::string("Path is outside allowed folders."));

  auto target_status = fs::status(canonical, error);
  if (error) return std::unexpected(error_text(error));
  // The folder itself is opened when it is a real directory and neither its given nor its resolved
  // name is a bundle. Anything else, a file or a symlink to a folder for example, has its parent
  // opened instead, so the item is shown and not launched.
  bool folder = own.type() != fs::file_type::symlink && fs::is_directory(target_status) && !is_bundle_path(trimmed) &&
                !is_bundle_path(canonical.string()) && !opens_folder_instead(path) && !opens_folder_instead(canonical);
  fs::path target = folder ? path : path.parent_path();
  Ran ran = run_opener({"xdg-open", "--", target.string()});
  if (!ran.started) return std::unexpected(ran.error);
  if (ran.status != 0) return std::unexpected(fmt::format("Could not open folder (exit {}).", wait_status_text(ran.status)));
  system::log_line("sidebar", fmt::format("revealed {} in file manager: {}", folder ? "folder" : "file location", trimmed));
  return {};
}

[[nodiscard]] std::expected<void, std::string> open_with_default_app(const fs::path& path) {
  if (is_mail_store_path(path)) {
    system::log_line("mail", fmt::format("refused opening {} natively: would launch an external mail app", path.string()));
    return std::unexpected(
        std::string("This mail file is not opened in an external mail app; view it in its folder instead."));
  }
  // xdg-open would take a path such as "-notes.txt" for an option.
  if (path.string().starts_with("-")) return std::unexpected(fmt::format("refused to open {}", path.string()));
  Ran ran = run_opener({"xdg-open", path.string()});
  if (!ran.started) return std::unexpected(fmt::format("could not open document: {}", ran.error));
  if (ran.status != 0) return std::unexpected(fmt::format("could not open document (exit {})", wait_status_text(ran.status)));
  return {};
}

[[nodiscard]] std::expected<void, std::string> start_opener(std::string_view target) {
  reliability::ChildCommand opener;
  opener.program = "xdg-open";
  opener.args = {std::string(target)};
  opener.stdout_mode = opener.stderr_mode = reliability::ChildCommand::Output::null;
  auto started = reliability::start_child(opener);
  if (!started) return std::unexpected(fmt::format("Could not start xdg-open: {}.", started.error()));
  pid_t pid = started->pid;
  // Without a wait the finished opener would stay behind as a zombie. The program already runs at
  // this point, so a missing thread is logged and the call still succeeds.
  if (auto reaper = spawn_detached("open-url", 256 * 1024, [pid] { ::waitpid(pid, nullptr, 0); }); !reaper)
    system::log_line("app", fmt::format("no thread to wait for xdg-open: {}", reaper.error()));
  return {};
}

void open_url_detached(std::string_view address) { (void)start_opener(address); }

// A gio that is missing, fails or outlives the opener limit leads to the second way, whose result
// is then the answer.
[[nodiscard]] std::expected<void, std::string> move_to_trash(const fs::path& path) {
  Ran ran = run_opener({"gio", "trash", path.string()});
  if (ran.started && ran.status == 0) return {};
  return system::move_to_trash(path);
}

}  // namespace bm::app
