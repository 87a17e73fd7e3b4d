/*
 * Runs ps through wait_with_timeout and turns each output line into a record. A failed start, a
 * failed exit and a passed limit all give no rows; only the last sets timed_out.
 */
#include "reliability/process_list.h"

#include <fmt/format.h>
#include <optional>

#include "reliability/process.h"
#include "system/text.h"

namespace bm::reliability {

ProcessListing list_processes(std::string_view more, std::chrono::seconds limit) {
  ChildCommand ps;
  ps.program = "ps";
  // The empty title after each "=" keeps ps from printing a header line.
  ps.args = {"-A", "-o", fmt::format("pid=,ppid=,pgid={}", more)};
  auto outcome = wait_with_timeout(ps, limit, false);
  if (!outcome) return {};
  if (outcome->timed_out) return {std::nullopt, true};
  if (!outcome->success) return {};
  // When further columns are asked for, a line must hold at least one word of them: "12 1 12" is
  // then passed over.
  const std::size_t least = more.empty() ? 3 : 4;
  std::vector<ListedProcess> rows;
  std::string_view rest = outcome->stdout_bytes;
  while (!rest.empty()) {
    std::string_view line = system::next_line(rest);
    std::vector<std::string_view> words;
    for (std::string_view word = system::next_word(line); !word.empty(); word = system::next_word(line))
      words.push_back(word);
    if (words.size() < least) continue;
    auto pid = system::parse_plus_unsigned<pid_t>(words[0]);
    auto parent = system::parse_plus_unsigned<pid_t>(words[1]);
    auto group = system::parse_plus_unsigned<pid_t>(words[2]);
    if (!pid || !parent || !group) continue;
    std::string field;
    for (std::size_t i = 3; i < words.size(); ++i) {
      if (i > 3) field += ' ';
      field += words[i];
    }
    rows.push_back({*pid, *parent, *group, std::move(field)});
  }
  return {std::move(rows), false};
}

}  // namespace bm::reliability
