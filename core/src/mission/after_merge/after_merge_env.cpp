/*
 * Builds the variable list for the after-merge scripts: a PATH put together anew, then the
 * project's saved variables if wanted, then what was merged. Names are not checked for doubles, so
 * a saved variable can repeat one that is already in the list.
 */
#include "mission/after_merge/after_merge_env.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>

#include "system/log.h"
#include "system/text.h"
#include "vault/env_vars.h"

namespace bm::mission {

EnvEntries after_merge_environment(const std::string& branch, const std::vector<std::string>& changed_files,
                                   const std::filesystem::path& hub, std::int64_t mission, bool saved_variables) {
  // The two folders lead, and an entry seen before is dropped. An inherited
  // "/usr/bin:/usr/local/bin::/bin" becomes "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"; the
  // empty entry goes too, as shells read it as the current folder. An unset PATH leaves just the
  // two.
  std::vector<std::string> path = {"/opt/homebrew/bin", "/usr/local/bin"};
  const char* current = std::getenv("PATH");
  std::string_view rest = current ? current : "";
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string entry(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (!entry.empty() && std::find(path.begin(), path.end(), entry) == path.end()) path.push_back(entry);
  }
  EnvEntries env;
  env.emplace_back("PATH", fmt::format("{}", fmt::join(path, ":")));
  if (saved_variables) {
    auto vars = vault::vault_env_vars(system::utf8_lossy(hub.filename().native()));
    if (!vars.empty()) {
      std::vector<std::string> names;
      for (const auto& [name, value] : vars) {
        names.push_back(name);
        env.emplace_back(name, value);
      }
      // The log gets the names only, as the values may be private.
      system::log_line("mission", fmt::format("[after-merge] mission {} gets {} saved variable(s): {}", mission,
                                              vars.size(), fmt::join(names, ", ")));
    }
  }
  env.emplace_back("BRINDLEMOR_MERGED_FILES", fmt::format("{}", fmt::join(changed_files, "\n")));
  env.emplace_back("BRINDLEMOR_MERGED_BRANCH", branch);
  env.emplace_back("BRINDLEMOR_MERGED_MISSION", std::to_string(mission));
  return env;
}

}  // namespace bm::mission
