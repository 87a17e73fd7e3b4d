/*
 * Parses the command line into a mode and an optional project, finds the hub folder for that
 * project, and runs the check or the mark on both. The status is the negated result of the mark
 * but the direct result of neither: each branch maps true to 1 and false to 0.
 */
#include "subcommands/board_tidy_command.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "hub/board_tidy.h"
#include "hub/hub_folders.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::mcp {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage = "Usage: brindlemor-zor board-tidy --check|--mark [--project <path>]\n";

enum class Mode { none, check, mark };

// --project, else a non-blank BRINDLEMOR_PROJECT as it stands, else the current folder.
fs::path project_path(const std::optional<std::string>& given) {
  if (given) return *given;
  // Trimming serves only the blank test; the path keeps any surrounding spaces.
  if (const char* named = std::getenv("BRINDLEMOR_PROJECT"); named && !system::trim(named).empty()) return named;
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  // The error_code form does not throw when the current folder is gone; "." stands in for it then.
  return ec ? fs::path(".") : here;
}

}  // namespace

int board_tidy_command(const Invocation& call) {
  Mode mode = Mode::none;
  std::optional<std::string> project;
  bool wrong = false;
  for (std::size_t i = 0; i < call.args.size() && !wrong; ++i) {
    const std::string& arg = call.args[i];
    if (arg == "--check") {
      // With both mode flags given, the later one wins.
      mode = Mode::check;
    } else if (arg == "--mark") {
      mode = Mode::mark;
    } else if (arg == "--project" && i + 1 < call.args.size()) {
      // The increment consumes the path, so it is not read as a flag. A closing "--project"
      // without a path fails the bound check and ends as a wrong command line.
      project = call.args[++i];
    } else {
      wrong = true;
    }
  }
  if (wrong || mode == Mode::none) {
    call.io.err << kUsage << std::flush;
    return 2;
  }
  const fs::path folder = project_path(project);
  const fs::path hub = hub::hub_dir_for_project(folder, system::data_dir());
  if (mode == Mode::check) return hub::board_tidy_check(folder, hub, call.io.out) ? 1 : 0;
  return hub::board_tidy_mark(folder, hub, call.io.out, call.io.err) ? 1 : 0;
}

}  // namespace bm::mcp
