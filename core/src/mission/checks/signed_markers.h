#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mission/checks/check_pass_key.h"
#include "system/json.h"

namespace bm::mission {

// A signed marker is one line: a value (blanks allowed), one blank, and the 64-character
// keyed digest over a context word and the value. Only the two programs hold the key,
// so an agent cannot write a marker that verifies.

// The value of a line that verifies under the context (a view into the line), else none.
std::optional<std::string_view> verify_signed_marker(const CheckPassKey& key, std::string_view context,
                                                     std::string_view line);
// The same with the process's key; none when no key can be had.
std::optional<std::string> verify_signed_value(std::string_view context, std::string_view line);
// The values of the verifying lines, in order; blank lines are skipped and the others
// logged by their count.
std::vector<std::string> verify_signed_lines(const CheckPassKey& key, std::string_view context,
                                             std::string_view text, const std::filesystem::path& file);
// Rewrites a file of signed lines with `value`, signed, as its newest line. Of the lines
// there, those that verify stay unless their value's first word is `id`; then only the
// newest `max_lines` are kept. False when the file could not be written.
bool put_signed_line(const std::filesystem::path& file, const CheckPassKey& key, std::string_view context,
                     std::string_view id, std::string_view value, std::size_t max_lines);

// The `gradedHead` marker for a graded commit; none for an empty commit or without a key.
std::optional<std::string> signed_graded_head(std::int64_t mission_id, std::string_view commit);
// The commit a mission's `gradedHead` value (null when absent) vouches for.
std::optional<std::string> graded_head_of(std::int64_t mission_id, const Json* value);
// Whether a mission's `skipMergedCheck` value (null when absent) lets this mission skip.
bool skip_merged_check_signed(std::int64_t mission_id, const Json* value);

// The key kept in `check-pass.key` of the folder, made whole (0600) when missing; an empty
// file (an interrupted older writer) is replaced by a new key.
std::optional<CheckPassKey> check_pass_key_file(const std::filesystem::path& folder);

}  // namespace bm::mission
