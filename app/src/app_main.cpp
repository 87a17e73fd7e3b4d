/*
 * Chooses what the program does from its first argument: a short task that prints or serves and
 * ends with a status, or the desktop application through run_app. The smoke modes also end in
 * run_app, but have a condition to meet first.
 */
#include "app_main.h"

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string_view>

#include "browser/browser_mcp.h"
#include "browser_service.h"
#include "crash_guard.h"
#include "run_workflow_cli.h"
#include "self_check.h"
#include "shell/gl_renderer.h"
#include "system/usage_ledger.h"

namespace bm::app {
int app_main(std::span<const std::string> args, std::ostream& out, std::ostream& err,
             const std::function<int()>& run_app) {
  if (args.empty()) return run_app();
  const std::string& mode = args.front();
  if (mode == "--smoke" || mode == "--smoke-lang" || mode == "--smoke-restore") {
    // A variable that is set but empty counts as missing, and the run ends with 2 before run_app
    // is reached.
    const char* home = std::getenv("BRINDLEMOR_HOME");
    if (!home || !*home) {
      err << "desktop smoke refuses to start without BRINDLEMOR_HOME\n";
      return 2;
    }
    return run_app();
  }
  if (mode == "--bench") {
    err << "--bench web was retired with the built-in browser: run `python3 scripts/browser-bench.py record`\n";
    return 2;
  }
  if (mode == "--crash-guard") return run_crash_guard_mode(args, err);
  if (mode == "--self-check") {
    out << self_check() << '\n' << std::flush;
    return 0;
  }
  // Asked by the window's own process, which keeps GL drivers out of itself.
  if (mode == "--gl-renderer") {
    auto renderer = shell::read_gl_renderer();
    // Nothing is printed on failure, so the asking process has the exit status 1 to go by.
    if (!renderer) return 1;
    out << *renderer << '\n' << std::flush;
    return 0;
  }
  // The mode word is cut off; the workflow code gets just the arguments after it.
  if (mode == "--run-workflow") return run_workflow_cli(args.subspan(1), err);
  if (mode == "--browser-serve") {
    browser_service();
    return 0;
  }
  if (mode == "--mcp") {
    browser::browser_mcp_serve(0, out);
    (void)system::flush_telemetry();
    return 0;
  }
  return run_app();
}

}  // namespace bm::app
