// The PATH every agent tool, check, probe, git and gh child is started with: the
// program's own PATH, then the folders per-user installers put the tools in.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bm::system {

// Which install folders are kept.
enum class CandidateTest {
  Exists,     // anything that can be examined, links followed
  Directory,  // a directory, links followed
};

// current_path entries first (empty ones and repeats skipped), then the install folders
// under home that pass the test, then /usr/bin, /bin, /usr/sbin, /sbin; joined by ':'.
std::string agent_search_path(const std::optional<std::string>& current_path, std::string_view home,
                              CandidateTest test);
// The same from this process's PATH (absent when unset or not UTF-8) and home folder.
std::string agent_search_path(CandidateTest test);

}  // namespace bm::system
