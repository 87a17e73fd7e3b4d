/*
 * Installs the guard hooks or answers one hook call, depending on the first argument. For a hook
 * it gathers the arguments, agent name, git's own command line and the current folder into a
 * GitHookCall, and guard_git_hook decides: a returned text is the refusal, none lets git go on.
 */
#include "subcommands/guard_git_command.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "git/git_guard.h"
#include "git/main_guard.h"
#include "git/process_cmdline.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mcp {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> git_process_arguments() {
  const char* raw = std::getenv("BRINDLEMOR_GIT_PID");
  if (!raw) return {};
  // A missing, malformed or out-of-range process id gives an empty command line instead of an
  // error.
  auto pid = system::parse_plus_unsigned<std::uint32_t>(system::trim_ascii_space(raw));
  if (!pid) return {};
  return git::process_command_line(*pid);
}

std::string current_folder() {
  std::error_code error;
  auto folder = fs::current_path(error);
  return error ? std::string(".") : system::utf8_lossy(folder.string());
}

int install(const Invocation& call) {
  std::error_code error;
  // The link names the running executable itself, however it was called, so the hooks get a path
  // that does not depend on PATH.
  auto self = fs::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) return 1;
  auto installed = git::install_main_guard_hooks(call.args[1], self);
  if (installed) return 0;
  call.io.err << "Brindlemor: " << installed.error() << '\n' << std::flush;
  return 1;
}

}  // namespace

int guard_git_command(const Invocation& call) {
  const auto& args = call.args;
  // Status 0 lets git continue when the hook name or folder is absent.
  if (args.size() < 2) return 0;
  if (args[0] == "install") return install(call);

  git::GitHookCall hook;
  hook.hook = args[0];
  hook.main_dir = args[1];
  hook.hook_args.assign(args.begin() + 2, args.end());
  if (const char* agent = std::getenv("BRINDLEMOR_AGENT")) hook.agent = system::utf8_lossy(agent);
  // Git feeds this hook its ref updates on standard input; for the others nothing is read, so they
  // cannot block there.
  if (hook.hook == "reference-transaction") hook.stdin_text = system::utf8_lossy(system::posix::read_until_end(call.io.in_fd));
  hook.git_argv = git_process_arguments();
  hook.cwd = current_folder();
  auto refusal = git::guard_git_hook(hook);
  if (!refusal) return 0;
  call.io.err << *refusal << '\n' << std::flush;
  return 1;
}

}  // namespace bm::mcp
