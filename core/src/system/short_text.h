#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace bm::system {

// One process-wide table of short texts that repeat across many records (assignees,
// agents, base branches): a record keeps a 16-bit id in place of its own copy. Texts
// are never removed, so an id stays valid for the life of the process.

inline constexpr std::size_t kShortTextMaxBytes = 128;
inline constexpr std::size_t kShortTextMaxEntries = 2048;

// An id from 1 (the position in the table plus one), or the caller's own copy when the
// text is longer than 128 bytes or the table is full. Safe from several threads.
using ShortText = std::variant<std::uint16_t, std::string>;
ShortText intern_short_text(std::string_view text);

// The text of an id; empty for 0 and for an id the table never handed out.
std::string_view short_text(std::uint16_t id);

std::size_t short_text_count();

}  // namespace bm::system
