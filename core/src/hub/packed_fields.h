#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "system/short_text.h"

namespace bm::hub {

// Pieces the compact summaries share for their packed fields.

// The short-text id of the text, or 0 with the text moved to `own` when it cannot be
// interned.
inline std::uint16_t intern_or_keep(std::string_view text, std::optional<std::string>& own) {
  system::ShortText interned = system::intern_short_text(text);
  if (auto* id = std::get_if<std::uint16_t>(&interned)) return *id;
  own = std::move(std::get<std::string>(interned));
  return 0;
}

// The same for an optional text; 0 when there is none.
inline std::uint16_t intern_optional(const std::optional<std::string>& text, std::optional<std::string>& own) {
  return text ? intern_or_keep(*text, own) : 0;
}

// An optional yes/no as two bits: 0 absent, 1 no, 2 yes.
inline unsigned tri_state_code(const std::optional<bool>& value) { return value ? (*value ? 2u : 1u) : 0u; }
inline std::optional<bool> tri_state_value(unsigned code) {
  if (code == 1) return false;
  if (code == 2) return true;
  return std::nullopt;
}

// The text of an id, else the summary's own copy.
inline std::optional<std::string_view> id_or_own(std::uint16_t id, const std::optional<std::string>& own) {
  if (id) return system::short_text(id);
  if (!own) return std::nullopt;
  return std::string_view(*own);
}

inline std::uint64_t ceil16(std::size_t n) { return (n + 15) / 16 * 16; }

}  // namespace bm::hub
