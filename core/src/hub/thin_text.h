#pragma once
#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::hub {

// An immutable text held behind one pointer (its length stored in front of the bytes),
// so that compact records pay 8 bytes for a text field instead of a string's 32. An
// empty ThinText is "absent"; a present text may still be empty.
class ThinText {
 public:
  ThinText() = default;
  explicit ThinText(std::string_view text);
  static ThinText from(const std::optional<std::string>& text) { return text ? ThinText(*text) : ThinText(); }

  bool has_value() const { return m_block != nullptr; }
  explicit operator bool() const { return has_value(); }
  std::string_view view() const;
  std::string_view operator*() const { return view(); }
  operator std::string_view() const { return view(); }
  std::optional<std::string> to_optional() const;
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }
  // Bytes reserved on the heap for the text: its length and the length prefix.
  std::size_t reserved() const { return m_block ? sizeof(std::uint32_t) + size() : 0; }

  friend bool operator==(const ThinText& a, std::string_view b) { return a.view() == b; }

 private:
  std::unique_ptr<char[]> m_block;  // [uint32 length][bytes]; null when absent
};

inline void to_json(Json& j, const ThinText& text) { j = std::string(text.view()); }

}  // namespace bm::hub

template <>
struct fmt::formatter<bm::hub::ThinText> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const bm::hub::ThinText& text, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(text.view(), ctx);
  }
};
