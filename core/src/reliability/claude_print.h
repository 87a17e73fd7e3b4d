#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bm::reliability {

inline constexpr std::chrono::seconds kClaudePrintLimit{180};

// Runs `claude` once with the arguments in the working folder, the prompt on its standard
// input and the search path as its PATH; answers what it printed on exit status 0, else
// one sentence: it did not start, it exited with a status (and the start of what it
// said), or it took longer than the limit and its process group was ended.
[[nodiscard]] std::expected<std::string, std::string> run_claude_print(const std::vector<std::string>& args,
                                                                       std::string prompt,
                                                                       std::string_view search_path,
                                                                       const std::filesystem::path& folder,
                                                                       std::chrono::seconds limit = kClaudePrintLimit);

}  // namespace bm::reliability
