// Starting tav: its launcher on the search path, a checkout of its sources when the user
// allows full autonomy, the command that says why it cannot start, and the rebuild of its
// user interface with the real npm when the build is older than its sources.
#include "agent/tav_command.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using bm::testing::LogSince;

// Builds launchers and source folders in a temporary directory and checks what
// `prepare_tav_command` does with a command line for a given search path, project list and
// approval level. The line comes back unchanged, turned into a shell command that prints an error,
// or with `tav` replaced by a Python call into a checkout. The interface test works on a `ui`
// folder and runs npm for real. Log watchers are created before the calls they observe, since the
// logged reason is part of what is checked.
class TavCommand : public ::testing::Test {
 protected:
  // A source folder with its `tav/cli.py`, and a launcher that remembers it.
  fs::path source(std::string_view name) {
    // The file may be empty; its presence at this path is what makes the folder pass as TAV's
    // source.
    testing::write_file(dir / name / "tav" / "cli.py", "");
    return dir / name;
  }
  void launcher(const fs::path& folder, std::string_view text) { testing::write_executable(folder / "tav", text); }
  Args error_command() {
    // The shell takes "tav" as its $0 and the message as $1. Passed as an argument to printf, the
    // message's backticks are printed and not run as a command. `read _` keeps the shell alive
    // until a line of input arrives.
    return {"sh", "-c", "printf '%s\\n' \"$1\"; read _", "tav",
            "TAV could not start: the tav command is missing, or the folder it was installed from was moved or "
            "deleted. Run `python3 -m tav install` again in TAV's folder."};
  }
  testing::TempDir dir;
  const Args line = {"tav", "ask", "--repo", "/tmp/x", "Map it."};
};

TEST_F(TavCommand, ScriptAssignmentsAreReadFromShellAndBatchLines) {
  struct Case {
    const char* script;
    std::optional<std::string> value;
  };
  // Quotes and a carriage return are stripped, and `set` is matched in either case. Blanks around
  // the equals sign, an `export` prefix or a longer name such as TAV_ROOTS mean no match. An empty
  // assignment gives an empty string, which differs from no assignment at all.
  const std::vector<Case> cases = {
      {"#!/bin/sh\nTAV_ROOT='/opt/tav'\nexec python3 -m tav \"$@\"\n", "/opt/tav"},
      {"@echo off\r\nset TAV_ROOT=/opt/tav\r\n", "/opt/tav"},
      {"SET \"TAV_ROOT=/opt/tav\"\n", "/opt/tav"},
      {"  TAV_ROOT = x\nTAV_ROOT=\"\"\n", ""},
      {"export TAV_ROOT=/opt/tav\n", std::nullopt},
      {"TAV_ROOTS=/opt/tav\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(script_assignment(c.script, "TAV_ROOT"), c.value) << c.script;
}

TEST_F(TavCommand, AWorkingLauncherKeepsTheLineAndABrokenOneStopsTheWalk) {
  const fs::path first = dir / "first", second = dir / "second";
  const fs::path root = source("tav-src");
  launcher(second, fmt::format("#!/bin/sh\nTAV_ROOT={}\n", root.string()));
  // The path begins with empty entries and then names a folder that does not exist yet; the search
  // must pass over both and reach the launcher in `second`.
  const std::string path = fmt::format("::{}:{}", first.string(), second.string());
  EXPECT_EQ(prepare_tav_command(line, path, {}, true, "tools"), line);

  // A launcher of another kind, without TAV_ROOT, is trusted as it is.
  launcher(first, "#!/bin/sh\nexec /usr/local/bin/other-tav \"$@\"\n");
  EXPECT_EQ(prepare_tav_command(line, path, {}, true, "tools"), line);

  // The launcher in `second` still works, so getting the error command shows that the first one
  // found decides.
  launcher(first, "#!/bin/sh\nTAV_ROOT=/gone/tav\n");
  LogSince log;
  EXPECT_EQ(prepare_tav_command(line, path, {}, true, "tools"), error_command()) << "the later launcher is not tried";
  EXPECT_TRUE(log.has(fmt::format("the launcher {}/tav is broken: its TAV folder /gone/tav is gone; refusing project "
                                  "checkout fallback without approval=all",
                                  first.string())))
      << log.text();
  EXPECT_EQ(prepare_tav_command(line, path, {}, false, "tools"), line) << "without the error flag, unchanged";

  // The source folder exists this time, so the check goes on to the second assignment and reports
  // the missing Python.
  launcher(first, fmt::format("#!/bin/sh\nTAV_ROOT={}\nTAV_PY=/gone/python3\n", root.string()));
  EXPECT_EQ(tav_launcher_problem(first / "tav"), "its Python /gone/python3 is gone");
  Args other = {"claude", "-p", "x"};
  EXPECT_EQ(prepare_tav_command(other, path, {}, true, "tools"), other) << "a line without tav";
}

TEST_F(TavCommand, WithApprovalAllAProjectsCheckoutStandsInButNotALinkedOne) {
  const fs::path project = dir / "project", linked = dir / "linked";
  fs::create_directories(project);
  // The checkout is complete but can be reached from `linked` just through a symbolic link, so the
  // refusal below comes from the link and not from missing files.
  testing::write_file(dir / "real" / "tavelkin" / "tav" / "cli.py", "");
  fs::create_directories(linked);
  fs::create_directory_symlink(dir / "real" / "tavelkin", linked / "tavelkin");
  LogSince log;
  EXPECT_EQ(prepare_tav_command(line, "/nowhere", {linked, project}, true, "all"), error_command());
  EXPECT_TRUE(log.has(fmt::format("no tav on PATH, and no tavelkin checkout in {}, {}", linked.string(),
                                  project.string())));

  testing::write_file(project / "tavelkin" / "tav" / "cli.py", "");
  // Here `tav` is the last word of a shell wrapper and not the first of the line. That one word
  // gives way to four, which takes the line from 4 words to 7.
  Args shell = {"sh", "-lc", "exec \"$@\"", "tav"};
  Args wrapped = prepare_tav_command(shell, "/nowhere", {linked, project}, true, "all");
  ASSERT_EQ(wrapped.size(), 7u);
  EXPECT_EQ(Args(wrapped.begin(), wrapped.begin() + 3), (Args{"sh", "-lc", "exec \"$@\""}));
  EXPECT_EQ(wrapped[3], "python3");
  // `pop(1)` takes the checkout folder out of the arguments and puts it first on the import path.
  // What is left in `sys.argv` is then "tav" and the user's own arguments, as `main` would see
  // them from a normal launcher.
  EXPECT_EQ(wrapped[5], "import sys; sys.path[0] = sys.argv.pop(1); sys.argv[0] = 'tav'; from tav.cli import main; "
                        "raise SystemExit(main())");
  EXPECT_EQ(wrapped[6], (project / "tavelkin").string());
  EXPECT_TRUE(log.has(fmt::format("no tav on PATH; running the checkout {} with python3",
                                  (project / "tavelkin").string())));
}

TEST_F(TavCommand, AStaleInterfaceIsInstalledThenBuiltWithTheRealNpm) {
  const fs::path root = source("tav-src"), ui = root / "ui";
  testing::write_file(ui / "dist" / "cli.js", "old\n");
  // The package has no dependencies, so the install has nothing to download, and the build merely
  // overwrites cli.js with a known word.
  testing::write_file(ui / "package.json",
                      R"({"name":"tav-ui","version":"1.0.0","private":true,"scripts":{"build":"echo built > dist/cli.js"}})");
  // The build is older than its sources.
  const auto past = fs::last_write_time(ui / "package.json") - std::chrono::hours(1);
  // Setting the build's time one hour before package.json makes it stale without waiting for the
  // clock.
  fs::last_write_time(ui / "dist" / "cli.js", past);
  ASSERT_TRUE(tav_ui_build_stale(ui));
  EXPECT_FALSE(tav_ui_build_stale(dir / "nothing")) << "no build, nothing stale";

  const std::string path = "/usr/local/bin:/usr/bin:/bin";
  LogSince log;
  // Below approval "all" nothing is run, yet the stale build is still reported, as a failed
  // rebuild.
  ensure_tav_ui_built(root, path, "tools");
  EXPECT_TRUE(log.has(fmt::format("skipped auto-building {} (approval level is not 'all')", ui.string())));
  EXPECT_TRUE(log.has(fmt::format("ui/dist in {} was older than its sources: rebuild failed", root.string())));

  ensure_tav_ui_built(root, path, "all");
  EXPECT_TRUE(log.has(fmt::format("built {} with npm install in ", ui.string()))) << log.text();
  EXPECT_TRUE(log.has(fmt::format("ui/dist in {} was older than its sources: rebuild succeeded", root.string())));
  EXPECT_EQ(testing::read_text(ui / "dist" / "cli.js"), "old\n") << "one step per call: the install only";

  // With this folder present, the next call builds instead of installing. It is made by hand
  // because installing a package without dependencies need not create one.
  fs::create_directories(ui / "node_modules");
  ensure_tav_ui_built(root, path, "all");
  EXPECT_TRUE(log.has(fmt::format("built {} with npm run in ", ui.string()))) << log.text();
  EXPECT_EQ(testing::read_text(ui / "dist" / "cli.js"), "built\n");
  // The build has just rewritten cli.js, so it is now newer than its sources.
  EXPECT_FALSE(tav_ui_build_stale(ui));
}

}  // namespace
}  // namespace bm::agent
