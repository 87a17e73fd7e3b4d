#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace bm::agent {

// A file's modification time, as the search compares it.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  auto operator<=>(const FileTime&) const = default;
};
FileTime file_time_of(std::chrono::system_clock::time_point time);

struct CodexCandidate {
  FileTime modified;
  std::filesystem::path path;
};

// The search for the conversation a Codex session opened among Codex's session files.
struct CodexSessionSearch {
  std::deque<CodexCandidate> candidates;  // newest first; consumed from the front
  bool finished = false;                  // a file older than the cutoff was met
  FileTime cutoff;                        // files changed before it are not looked at
  std::string wanted_folder;              // the folder the session was started in
  std::set<std::string> claimed;          // conversation ids other sessions hold
};

struct CodexSessionMatch {
  std::string id;
  std::filesystem::path path;
};

// The next candidate whose first line names a top-level conversation (no sub-agent)
// started in the wanted folder, with a safe id nobody claimed; none when no candidate is
// left or one older than the cutoff ends the search. Each call goes on after the last.
std::optional<CodexSessionMatch> next_codex_session_match(CodexSessionSearch& search);

}  // namespace bm::agent
