#pragma once
// Configuration from outside the repository (global and system files, environment),
// asked of git once in an empty folder of our own and remembered while nothing git
// reads from outside has changed.
#include <optional>
#include <string>
#include <vector>

#include "git/command.h"

namespace bm::git {

// The output lines of git run with the arguments in the clean folder, or nothing.
std::optional<std::vector<std::string>> outside_config_lines(const std::string& cache_key, const Args& args);
// The names of outside keys matching the pattern, in git's order, or nothing.
std::optional<std::vector<std::string>> outside_config_names(const std::string& pattern);
// A copy of the lines remembered for the key under the stamp; nothing without a stamp.
std::optional<std::vector<std::string>> outside_cache_get(const std::optional<std::string>& stamp,
                                                          const std::string& cache_key);
// The text that changes whenever an outside source git reads changes; none when a
// global file cannot be covered by it.
std::optional<std::string> outside_stamp();
void clear_outside_cache();

}  // namespace bm::git
