/*
 * Holds the usage text as a list of lines and joins them with line ends into one string. The
 * string is built at the first call and shared by later ones.
 */
#include "subcommands/usage.h"

#include <string_view>

namespace bm::mcp {
namespace {

// Commas decide where a line ends. Adjacent literals without one form a single entry, so the
// pieces ending in "--goal-file " and "agent signs " each print on one line with the literal below
// them.
constexpr std::string_view kUsageLines[] = {
    "usage: brindlemor-zor mcp    Serve the project and app tools to Claude Code, Codex or any MCP host over stdio.",
    "brindlemor-zor browser-mcp",
    "Serve the built-in browser's tools over stdio, handing each call to the running app.",
    "brindlemor-zor app-mcp",
    "Serve only the app tools (computer use) over stdio; BRINDLEMOR_ZOR_BENCH=<task> serves a bench app.",
    "brindlemor-zor workflow run <project> <id> [--retry | <hub>]",
    "Run one workflow of the project to its end, as its routine or workflow_run starts it.",
    "brindlemor-zor workflow refresh <project> <workflow.json> [<before.json>]",
    "Update a registered workflow whose repository file changed on main.",
    "brindlemor-zor brindlemor-to-main [--clashes | --sync] [--hand-off] [remote]",
    "Carry the work branch (brindlemor-<GitHub login>) to main on the remote, or sync drift from main.",
    "brindlemor-zor pr-report --base <ref> --head <ref> [--project <path>] [--rule-reason <text>]",
    "Generate a minimal-review English PR title and body with scorecard and review focus.",
    "brindlemor-zor pr-watch [--project <path>] [--remote <remote>]",
    "Inspect open ship/ PRs for CI failures or unresolved review feedback and queue fix missions.",
    "brindlemor-zor mission open \"<title start>\"... [--project <path>]",
    "Exit 0 while an open mission with that title prefix is planning or running.",
    "brindlemor-zor mission create [--project <hub-key|name|path>] [--title <text>] (--goal <text> | --goal-file "
    "<path>) [--criteria-file <json>] [--bot <name>] [--origin <name>] [--engine <engine>] [--dedupe-open]",
    "Queue a new mission (and linked board ticket) in the target project hub.",
    "brindlemor-zor app-hang-takeover",
    "Grade and merge finished missions while the desktop app is hung or not running.",
    "brindlemor-zor host <socket> <cwd> <cols> <rows> -- <program> [args...]",
    "Run a session's program in a terminal served on <socket> (a named pipe on Windows), as Brindlemor-host.",
    "The session's IPC folder comes from ZOR_IPC_DIR; its hub.json names the project and the name the agent signs "
    "with.",
};

}  // namespace

const std::string& usage_text() {
  // The language runs this initialiser once, even when threads call together, so the returned
  // reference keeps naming the same unchanging string.
  static const std::string text = [] {
    std::string joined;
    for (auto line : kUsageLines) {
      // The line end goes before each line but the first: "a" and "b" become "a\nb" with nothing
      // after b, and the printing caller adds the last one. The test looks at the joined text, so
      // an empty first entry would leave no blank line.
      if (!joined.empty()) joined += '\n';
      joined += line;
    }
    return joined;
  }();
  return text;
}

}  // namespace bm::mcp
