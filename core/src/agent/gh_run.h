// One run of the GitHub command-line tool: no prompts, the agent search path, closed
// standard input, and the push time limit.
#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bm::agent {

struct GhRun {
  bool ok = false;   // exit status zero
  std::string text;  // standard output, a line feed, standard error (invalid UTF-8 replaced)
};

// The sentence when gh cannot be started or does not end within the limit (then ended).
[[nodiscard]] std::expected<GhRun, std::string> run_gh(const std::string& program, const std::vector<std::string>& args,
                                         const std::filesystem::path& folder, std::string_view search_path,
                                         std::string_view branch, std::chrono::milliseconds limit);

}  // namespace bm::agent
