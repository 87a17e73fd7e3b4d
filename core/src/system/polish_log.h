#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bm::system {

// One line of `logs/polish.jsonl`: what happened when a text was polished before
// people read it. Both programs append; only the desktop program reads it back.
struct PolishLogEntry {
  std::string at;  // local time "%Y-%m-%dT%H:%M:%S%:z"; filled in when empty
  std::string kind;  // "polish" or "bot_message"
  std::string project;
  std::string agent;
  std::string lang;
  std::uint64_t chars = 0;
  std::uint64_t flagged = 0;
  bool fixed = false;
  bool polished = false;
  std::vector<std::string> rewritten;
  std::vector<std::string> ignored;
  bool sent_back = false;
  std::vector<std::string> stripped;
};

// The compact JSON line (no line feed); empty and false fields are left out.
std::string polish_log_line(const PolishLogEntry& entry);

// Appends the entry, then cuts the file back to its last 4,000 lines once it holds
// more than 5,000 and at least 300,001 bytes. Never fails its caller.
void append_polish_log(const std::filesystem::path& data, PolishLogEntry entry);

}  // namespace bm::system
