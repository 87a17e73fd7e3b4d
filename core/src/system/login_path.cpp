#include "system/login_path.h"

#include <filesystem>

namespace bm::system {

std::string_view kept_path_variable(KeptPath which) {
  switch (which) {
    case KeptPath::Agent:
      return "BRINDLEMOR_AGENT_PATH";
    case KeptPath::Step:
      return "BRINDLEMOR_STEP_PATH";
    case KeptPath::AfterMerge:
      return "BRINDLEMOR_AFTER_MERGE_PATH";
  }
  return "BRINDLEMOR_AGENT_PATH";
}

std::string keep_path_prefix(KeptPath which) {
  // Only our own fixed names go into the text; the path itself stays in the environment.
  const std::string name(kept_path_variable(which));
  return "[ -z \"${" + name + ":-}\" ] || PATH=\"$" + name + "${PATH:+:$PATH}\"; export PATH; ";
}

bool posix_shell(std::string_view shell) {
  const std::string name = std::filesystem::path(shell).filename().string();
  return name == "sh" || name == "bash" || name == "dash" || name == "zsh" || name == "ksh";
}

}  // namespace bm::system
