/*
 * Turns a command line that starts TAV into one that can run on this machine. prepare_tav_command
 * finds the "tav" word and asks find_tav_command what to put there: the installed launcher on the
 * search path, or Python running a checkout found under the candidate folders. A launcher is
 * checked by reading the folder and Python paths written in its script, without running it. On
 * both routes ensure_tav_ui_built may first run one npm step when the built UI is older than its
 * sources. No state is kept between calls, so each launch looks at the disk again.
 */
#include "agent/tav_command.h"

#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "reliability/process.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::agent {
namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

void log(const std::string& line) { system::log_line("tav", line); }

// The pieces are views into `text`, which must outlive them. Empty text gives one empty line, and
// a trailing newline adds an empty last one, because the loop also runs when `start` equals the
// size.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// With `python3 -c`, argv[1] is the checkout folder. Popping it into sys.path[0] makes `tav`
// import from there instead of the current folder, and leaves just the user's arguments for
// main().
constexpr std::string_view kCheckoutScript =
    "import sys; sys.path[0] = sys.argv.pop(1); sys.argv[0] = 'tav'; from tav.cli import main; raise "
    "SystemExit(main())";

bool regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Reads at most 8192 bytes, so assignments further down a launcher are not seen. The resize to
// gcount() drops the unused zero bytes when the file is shorter.
std::optional<std::string> read_head(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(8192, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return system::utf8_lossy(text);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

using Time = fs::file_time_type;

// The newest time of the file, or of everything inside the folder but its builds.
std::optional<Time> newest_mtime(const fs::path& path) {
  std::error_code error;
  if (!fs::exists(fs::status(path, error))) return std::nullopt;
  if (!fs::is_directory(fs::status(path, error))) {
    auto time = fs::last_write_time(path, error);
    return error ? std::nullopt : std::optional<Time>(time);
  }
  // A folder's own time does not count, only the files below it, so a folder without files gives
  // nullopt.
  std::optional<Time> newest;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (it->is_directory(error) && (name == "dist" || name == "node_modules")) continue;
    if (auto time = newest_mtime(it->path()); time && (!newest || *time > *newest)) newest = time;
  }
  return newest;
}

// The last lines of a text, at most `count`.
std::string last_lines(std::string_view text, std::size_t count) {
  std::vector<std::string> lines;
  for (auto part : split_lines(text))
    if (!system::trim(part).empty()) lines.emplace_back(part);
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return fmt::format("{}", fmt::join(lines, " | "));
}

}  // namespace

// Understands shell and batch forms, and the first match wins. For TAV_ROOT, `set
// "TAV_ROOT=C:\tav"` loses `set ` and the opening quote, matches the name, then drops the closing
// quote to give `C:\tav`.
std::optional<std::string> script_assignment(std::string_view script, std::string_view name) {
  for (auto raw : split_lines(script)) {
    std::string_view line = system::trim(raw);
    if (line.size() >= 4 && lower(line.substr(0, 4)) == "set ") {
      line.remove_prefix(4);
      while (!line.empty() && line.front() == '"') line.remove_prefix(1);
    }
    // The character after the name must be `=`, so TAV_ROOT does not match `TAV_ROOT_OLD=x`. A
    // line that ends right after the name yields an empty piece here and is skipped too.
    if (!line.starts_with(name) || line.substr(name.size()).substr(0, 1) != "=") continue;
    std::string_view value = system::trim(line.substr(name.size() + 1));
    while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
    return std::string(value);
  }
  return std::nullopt;
}

// nullopt means no problem was found, which includes a launcher that can't be read or that names
// no TAV_ROOT. Such a launcher is still used.
std::optional<std::string> tav_launcher_problem(const fs::path& launcher) {
  auto text = read_head(launcher);
  if (!text) return std::nullopt;
  auto root = script_assignment(*text, "TAV_ROOT");
  if (!root) return std::nullopt;
  if (!regular_file(fs::path(*root) / "tav" / "cli.py")) return fmt::format("its TAV folder {} is gone", *root);
  if (auto python = script_assignment(*text, "TAV_PY")) {
    std::error_code error;
    // symlink_status looks at the link itself, so a Python that is a symlink counts as present
    // whatever it points to.
    if (!fs::exists(fs::symlink_status(*python, error))) return fmt::format("its Python {} is gone", *python);
  }
  return std::nullopt;
}

// The root must stay the last element: the script pops it as argv[1], and prepare_tav_command
// appends the user's arguments after it.
Args tav_checkout_command(const fs::path& root) {
  return Args{"python3", "-c", std::string(kCheckoutScript), system::utf8_lossy(system::strip_verbatim_prefix(root).string())};
}

std::optional<fs::path> find_tav_checkout(const std::vector<fs::path>& candidates) {
  for (const auto& folder : candidates) {
    const fs::path checkout = folder / "tavelkin";
    std::error_code error;
    bool linked = false;
    // The checkout folder, its `tav` folder and cli.py must each be real entries, not symlinks. A
    // failed status check rules the candidate out as well.
    for (const fs::path& part : {checkout, checkout / "tav", checkout / "tav" / "cli.py"}) {
      auto status = fs::symlink_status(part, error);
      if (error || fs::is_symlink(status)) linked = true;
    }
    if (!linked && regular_file(checkout / "tav" / "cli.py")) return checkout;
  }
  return std::nullopt;
}

// A missing dist/cli.js is not stale, so a UI that was never built does not trigger npm. Sources
// that don't exist are ignored, and equal times count as fresh.
bool tav_ui_build_stale(const fs::path& ui) {
  std::error_code error;
  const fs::path built = ui / "dist" / "cli.js";
  if (!regular_file(built)) return false;
  auto time = fs::last_write_time(built, error);
  if (error) return false;
  for (const char* source : {"src", "package.json", "package-lock.json", "tsconfig.json"})
    if (auto newest = newest_mtime(ui / source); newest && *newest > time) return true;
  return false;
}

// Returns nothing: a skipped or failed build is only logged, and the caller goes on to launch TAV.
// `npm run build` executes commands from the checkout's own package.json, hence the "all" approval
// level, and a symlinked ui folder is refused.
void ensure_tav_ui_built(const fs::path& root, std::string_view search_path, std::string_view approval) {
  const fs::path ui = root / "ui";
  if (!tav_ui_build_stale(ui)) return;
  bool built = false;
  std::error_code error;
  if (approval != "all") {
    log(fmt::format("skipped auto-building {} (approval level is not 'all')", ui.string()));
  } else if (fs::is_symlink(fs::symlink_status(ui, error))) {
    log(fmt::format("refused to build symlinked ui folder {}", ui.string()));
  } else {
    // One step per launch: after an install the next launch still finds it stale and builds.
    const Args step = fs::is_directory(ui / "node_modules", error)
                          ? Args{"run", "build"}
                          : Args{"install", "--ignore-scripts", "--no-audit", "--no-fund", "--loglevel=error"};
    reliability::ChildCommand npm;
    npm.program = "npm";
    npm.args = step;
    npm.cwd = ui;
    // npm gets the same search path that was used to look for tav.
    npm.env_set = {{"AGY_CLI_DISABLE_AUTO_UPDATE", "true"}, {"PYTHONIOENCODING", "utf-8"},
                   {"PATH", std::string(search_path)}};
    const auto start = std::chrono::steady_clock::now();
    auto ran = reliability::run_to_end(npm);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ran) {
      log(fmt::format("npm could not run in {}: {}", ui.string(), ran.error()));
    } else if (!ran->success) {
      log(fmt::format("npm {} in {} failed ({}): {}", step.front(), ui.string(),
                      ran->code ? fmt::format("exit status {}", *ran->code) : std::string("ended by a signal"),
                      last_lines(ran->stderr_bytes, 5)));
    } else {
      log(fmt::format("built {} with npm {} in {:.1f}s", ui.string(), step.front(), seconds));
      built = true;
    }
  }
  log(fmt::format("ui/dist in {} was older than its sources: rebuild {}", root.string(), built ? "succeeded" : "failed"));
}

std::optional<Args> find_tav_command(std::string_view search_path, const std::vector<fs::path>& candidates,
                                     bool checkout_allowed, std::string_view approval) {
  std::string reason = "no tav on PATH";
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t colon = search_path.find(':', start);
    std::string_view entry = search_path.substr(start, colon == std::string_view::npos ? colon : colon - start);
    // One past the size ends the loop, since its condition still accepts `start` equal to the size
    // for a trailing empty entry.
    start = colon == std::string_view::npos ? search_path.size() + 1 : colon + 1;
    // Shells read an empty PATH entry as the current folder; here it is skipped, so a `tav` in the
    // working folder is not picked up that way.
    if (entry.empty()) continue;
    const fs::path candidate = fs::path(entry) / "tav";
    if (!regular_file(candidate)) continue;
    if (auto problem = tav_launcher_problem(candidate)) {
      reason = fmt::format("the launcher {} is broken: {}", candidate.string(), *problem);
      // A broken launcher ends the search: later PATH entries are not tried, and only the checkout
      // fallback remains.
      break;
    }
    if (auto text = read_head(candidate))
      if (auto root = script_assignment(*text, "TAV_ROOT")) ensure_tav_ui_built(*root, search_path, approval);
    // The bare name tells prepare_tav_command to keep the command as it was.
    return Args{"tav"};
  }
  if (!checkout_allowed) {
    log(fmt::format("{}; refusing project checkout fallback without approval=all", reason));
    return std::nullopt;
  }
  if (auto checkout = find_tav_checkout(candidates)) {
    ensure_tav_ui_built(*checkout, search_path, approval);
    log(fmt::format("{}; running the checkout {} with {}", reason, checkout->string(), "python3"));
    return tav_checkout_command(*checkout);
  }
  std::vector<std::string> folders;
  for (const auto& folder : candidates) folders.push_back(folder.string());
  log(fmt::format("{}, and no {} checkout in {}", reason, "tavelkin", fmt::join(folders, ", ")));
  return std::nullopt;
}

// Handles `tav ...` and `sh ... tav`, where tav is the last word. For example {"tav", "-h"} with a
// checkout becomes {"python3", "-c", script, root, "-h"}.
Args prepare_tav_command(Args command, std::string_view search_path, const std::vector<fs::path>& candidates,
                         bool show_error, std::string_view approval) {
  std::optional<std::size_t> at;
  if (!command.empty() && command.front() == "tav")
    at = 0;
  else if (command.size() > 1 && command.front() == "sh" && command.back() == "tav")
    at = command.size() - 1;
  if (!at) return command;
  auto found = find_tav_command(search_path, candidates, approval == "all", approval);
  if (!found) {
    // Without show_error the caller gets the original command back, even though no usable tav was
    // found.
    if (!show_error) return command;
    const std::string message =
        system::ui_is_korean()
            ? "TAV를 시작하지 못했습니다: tav 명령이 없거나, 설치한 폴더가 옮겨졌거나 지워졌습니다. TAV 폴더에서 "
              "`python3 -m tav install`을 다시 실행하세요."
            : "TAV could not start: the tav command is missing, or the folder it was installed from was moved or "
              "deleted. Run `python3 -m tav install` again in TAV's folder.";
    // The message travels as $1, with "tav" filling $0, so sh does not interpret the backticks and
    // apostrophe in it. `read _` keeps the text on screen until Enter is pressed.
    return Args{"sh", "-c", "printf '%s\\n' \"$1\"; read _", "tav", message};
  }
  if (found->size() == 1 && found->front() == "tav") return command;
  Args out(command.begin(), command.begin() + static_cast<std::ptrdiff_t>(*at));
  out.insert(out.end(), found->begin(), found->end());
  // The + 1 skips the "tav" word itself, which the found command replaces.
  out.insert(out.end(), command.begin() + static_cast<std::ptrdiff_t>(*at) + 1, command.end());
  return out;
}

}  // namespace bm::agent
