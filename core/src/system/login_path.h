// A login shell reads the user's profile, and a profile may set PATH afresh (Debian's
// /etc/profile does). A child started through one gets our search path in a variable of
// its own too, and its script begins with a fixed text that puts it back in front of PATH.
#pragma once
#include <string>
#include <string_view>

namespace bm::system {

// Whose search path a child carries; each has its own variable, so they never mix.
enum class KeptPath {
  Agent,       // agent tools: sessions, window-less runs, the adversary reviewer
  Step,        // workflow steps and their checks
  AfterMerge,  // the after-merge commands
};

// The variable the child's search path goes in, e.g. "BRINDLEMOR_AGENT_PATH".
std::string_view kept_path_variable(KeptPath which);

// POSIX shell text, fixed for each kind and ending in "; " on the same line, that puts
// the variable's folders in front of PATH when it is set and not empty.
std::string keep_path_prefix(KeptPath which);

// Whether the shell, by its file name, is sh, bash, dash, zsh or ksh: one that reads
// that text.
bool posix_shell(std::string_view shell);

}  // namespace bm::system
