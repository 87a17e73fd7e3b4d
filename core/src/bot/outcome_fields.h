#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::bot {

// The known fields of one recorded fetch outcome or of one of its items: given as an
// object (other keys ignored) or as an array of the values in key order. Null counts as
// absent. Each getter checks its type strictly; the error is the reader's sentence.
class OutcomeFields {
 public:
  using Status = std::expected<void, std::string>;

  Status flag(std::string_view key, bool& out, bool required = false) const;
  Status text(std::string_view key, std::optional<std::string>& out, bool required = false) const;
  Status count(std::string_view key, std::optional<std::uint64_t>& out, bool required = false) const;
  // The array under the key, or none when absent.
  std::expected<const Json*, std::string> list(std::string_view key) const;

 private:
  friend std::expected<OutcomeFields, std::string> outcome_fields(const Json&, std::span<const std::string_view>,
                                                                  std::string_view);
  const Json* find(std::string_view key) const;
  Json m_fields = Json::object();
};

// A parsed value's fields; `name` names the record in a wrong-type error.
std::expected<OutcomeFields, std::string> outcome_fields(const Json& value, std::span<const std::string_view> keys,
                                                         std::string_view name);
// The same from text, where a key given twice in any object is refused.
std::expected<OutcomeFields, std::string> outcome_fields(std::string_view text, std::span<const std::string_view> keys,
                                                         std::string_view name);

}  // namespace bm::bot
