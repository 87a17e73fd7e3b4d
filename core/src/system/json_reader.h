#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"
#include "system/json_extra_keys.h"

namespace bm::system {

// A strict pull reader over JSON text for typed record decoders: each value is read
// as the type the record asks for, so a record never passes through a generic tree.
// Errors name the line and column where the reader stood. Nesting stops at the limit
// parse_json keeps too; a leading byte-order mark, as editors save one, is skipped.
class JsonReader {
 public:
  template <typename T>
  using Result = std::expected<T, std::string>;

  static constexpr int kMaxDepth = kJsonMaxDepth;

  explicit JsonReader(std::string_view text) : m_text(without_utf8_bom(text)) {}

  // The next non-white-space character, or 0 at the end of the text.
  char peek();
  bool peek_null() { return peek() == 'n'; }
  // Only white space may follow the value read.
  [[nodiscard]] Result<void> expect_end();

  // "{what} at line {} column {}" for the current position.
  std::string error(std::string_view what) const;
  std::string type_error(std::string_view expected);

  // Objects: begin_object, then next_key until it gives no key. The key view lives until
  // the next call on the reader.
  [[nodiscard]] Result<void> begin_object();
  [[nodiscard]] Result<std::optional<std::string_view>> next_key();
  // Arrays: begin_array, then next_element until it gives false.
  [[nodiscard]] Result<void> begin_array();
  [[nodiscard]] Result<bool> next_element();

  [[nodiscard]] Result<std::string> read_string();
  [[nodiscard]] Result<void> skip_string();  // checked as a string, the text dropped
  [[nodiscard]] Result<std::int64_t> read_i64();
  [[nodiscard]] Result<std::uint64_t> read_u64();
  [[nodiscard]] Result<std::uint32_t> read_u32();
  [[nodiscard]] Result<double> read_f64();
  [[nodiscard]] Result<bool> read_bool();
  [[nodiscard]] Result<void> read_null();
  // Consumes a null when one stands next; says whether it did.
  bool take_null();
  // Optional values: null reads as not set.
  [[nodiscard]] Result<std::optional<std::string>> read_opt_string();
  [[nodiscard]] Result<std::optional<bool>> read_opt_bool();
  [[nodiscard]] Result<std::optional<std::int64_t>> read_opt_i64();
  [[nodiscard]] Result<std::optional<std::uint64_t>> read_opt_u64();
  [[nodiscard]] Result<std::optional<double>> read_opt_f64();
  // Text read leniently: a string is kept, any other value reads as not set.
  [[nodiscard]] Result<std::optional<std::string>> read_loose_string();
  [[nodiscard]] Result<void> skip_value();
  // A generic value; a key repeated inside it keeps its first place and its last value.
  [[nodiscard]] Result<Json> read_value();

  // Where the reader stands, for an error about something already read.
  std::size_t offset() const { return m_pos; }
  std::string error_at(std::size_t offset, std::string_view what) const;

 private:
  void skip_ws();
  bool consume_word(std::string_view word);
  [[nodiscard]] Result<void> parse_string(std::string* out);
  struct Number {
    std::string_view text;
    bool integral;
  };
  [[nodiscard]] Result<Number> parse_number();
  [[nodiscard]] Result<void> enter();
  void leave() { --m_depth; }
  [[nodiscard]] Result<void> skip_container(char open);

  std::string_view m_text;
  std::size_t m_pos = 0;
  int m_depth = 0;
  // Per open container: whether the next entry is the first one.
  std::string m_first;  // one byte per level, '1' when no entry was read yet
  std::string m_scratch;
};

// Which typed keys of one object were seen, for the duplicate and missing-key checks.
class SeenKeys {
 public:
  // False when the key was seen before.
  bool mark(int index) {
    std::uint64_t bit = std::uint64_t{1} << index;
    if (m_bits & bit) return false;
    m_bits |= bit;
    return true;
  }
  bool has(int index) const { return (m_bits >> index) & 1; }

 private:
  std::uint64_t m_bits = 0;
};

// The position of a key in a record's key table, or -1.
int key_index(std::span<const std::string_view> keys, std::string_view key);
// An array whose elements `read_one(reader)` reads one after another, giving a `Result`.
template <typename Read>
[[nodiscard]] auto read_array_of(JsonReader& reader, Read&& read_one)
    -> JsonReader::Result<std::vector<typename std::invoke_result_t<Read&, JsonReader&>::value_type>> {
  std::vector<typename std::invoke_result_t<Read&, JsonReader&>::value_type> items;
  if (auto begin = reader.begin_array(); !begin) return std::unexpected(std::move(begin.error()));
  for (;;) {
    auto more = reader.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return items;
    auto item = read_one(reader);
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
}
// An array of strings.
[[nodiscard]] JsonReader::Result<std::vector<std::string>> read_string_array(JsonReader& reader);
// The value of a key the record does not type, kept in its extra keys.
[[nodiscard]] JsonReader::Result<void> read_extra_value(JsonReader& reader, std::string_view key, ExtraKeys& extra);

std::string duplicate_field(std::string_view key);
std::string missing_field(std::string_view key);

// Parses a whole text into a generic value the tolerant way: a repeated key keeps its
// first place and its last value; nothing but white space may follow.
[[nodiscard]] std::expected<Json, std::string> parse_json_lenient(std::string_view text);

}  // namespace bm::system
