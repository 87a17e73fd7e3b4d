/*
 * Keeps a text in one heap block, its 32-bit length followed by the characters. No block means no
 * text, while an empty text has a block with length 0; view() shows both as empty and
 * to_optional() tells them apart.
 */
#include "hub/thin_text.h"

#include <cstring>
#include <limits>
#include <optional>

namespace bm::hub {

ThinText::ThinText(std::string_view text) {
  // Record texts never approach 4 GiB; a longer one is cut rather than wrapped.
  auto length =
      static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), std::numeric_limits<std::uint32_t>::max()));
  m_block = std::make_unique_for_overwrite<char[]>(sizeof length + length);
  std::memcpy(m_block.get(), &length, sizeof length);
  // An empty view may carry a null pointer, which memcpy must not receive.
  if (length) std::memcpy(m_block.get() + sizeof length, text.data(), length);
}

std::string_view ThinText::view() const {
  if (!m_block) return {};
  std::uint32_t length = 0;
  std::memcpy(&length, m_block.get(), sizeof length);
  return {m_block.get() + sizeof length, length};
}

std::optional<std::string> ThinText::to_optional() const {
  if (!m_block) return std::nullopt;
  return std::string(view());
}

}  // namespace bm::hub
