#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "system/json.h"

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

// One row of the statistics screen's polish table.
struct PolishRow {
  std::string name;
  std::uint64_t calls = 0;      // records of the polish tool
  std::uint64_t flagged = 0;    // their flagged phrases
  std::uint64_t rewritten = 0;  // phrases rewritten away in polished posts
  std::uint64_t ignored = 0;    // phrases left in polished posts
  std::optional<std::uint64_t> rate;  // percent rewritten; none without any
};

struct PolishSummary {
  PolishRow total;
  std::vector<PolishRow> by_language;  // at most 8; "?" stands for no language
  std::vector<PolishRow> by_project;   // at most 8; "-" stands for no project
  std::vector<std::pair<std::string, std::uint64_t>> stripped;
  std::uint64_t posts = 0;
  std::uint64_t sent_back = 0;
};

// The summary of a polish log's text; unreadable lines are skipped.
PolishSummary summarize_polish_log(std::string_view text);
// The summary of the data folder's polish log; a missing or non-UTF-8 file gives zeros.
PolishSummary read_polish_summary(const std::filesystem::path& data);
// Rows by calls + rewritten + ignored, largest first, then by name; the first 8.
std::vector<PolishRow> top_polish_rows(const std::map<std::string, PolishRow>& rows);
// The window's form: "total", "byLanguage", "byProject", "posts", "sentBack", "stripped".
Json polish_summary_json(const PolishSummary& summary);

}  // namespace bm::system
