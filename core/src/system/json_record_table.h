#pragma once
#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "system/expected.h"
#include "system/json_extra_keys.h"
#include "system/json_reader.h"

namespace bm::system {

// Record decoders as tables: one row per typed key naming the member it fills, so a
// row's place decides only the array form's order and the missing-key order, never
// which member a key lands in.

enum class Presence : bool { optional, required };

template <typename Record>
struct FieldRow {
  std::string_view key;
  JsonReader::Result<void> (*read)(JsonReader&, Record&);
  Presence presence = Presence::optional;
};

namespace record_detail {

template <typename>
struct MemberOf;
template <typename Class, typename Value>
struct MemberOf<Value Class::*> {
  using record = Class;
  using value = Value;
};

template <typename T>
inline constexpr bool kUnreadable = false;

// The strict reader of each member type the records use.
template <typename T>
[[nodiscard]] JsonReader::Result<T> read_typed(JsonReader& r) {
  if constexpr (std::is_same_v<T, std::string>)
    return r.read_string();
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return r.read_i64();
  else if constexpr (std::is_same_v<T, double>)
    return r.read_f64();
  else if constexpr (std::is_same_v<T, std::optional<std::string>>)
    return r.read_opt_string();
  else if constexpr (std::is_same_v<T, std::optional<bool>>)
    return r.read_opt_bool();
  else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>)
    return r.read_opt_i64();
  else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>)
    return r.read_opt_u64();
  else if constexpr (std::is_same_v<T, std::optional<double>>)
    return r.read_opt_f64();
  else if constexpr (std::is_same_v<T, std::optional<std::vector<std::string>>>) {
    if (r.take_null()) return T{};
    auto list = read_string_array(r);
    if (!list) return std::unexpected(std::move(list.error()));
    return T{std::move(*list)};
  } else
    static_assert(kUnreadable<T>, "no reader for this member type: give the row its own");
}

// Multiplicative hashing of a few sampled bytes, or of every byte when the samples of
// two keys agree; the table builder picks the multiplier that leaves no two keys in
// one slot.
constexpr std::uint32_t sample_hash(std::string_view key) {
  if (key.empty()) return 0;
  return static_cast<std::uint32_t>(key.size()) | static_cast<std::uint32_t>(static_cast<unsigned char>(key[0])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(key[key.size() / 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(key.back())) << 24;
}
constexpr std::uint32_t whole_hash(std::string_view key) {
  std::uint32_t h = static_cast<std::uint32_t>(key.size());
  for (char c : key) h = h * 131u + static_cast<unsigned char>(c);
  return h;
}

void key_table_failed(const char* why);  // not constexpr: reaching it stops the build

}  // namespace record_detail

// The member's strict reader, or `Read` (a function of the reader or a JsonReader
// member function) when the row needs another one.
template <auto Member>
[[nodiscard]] JsonReader::Result<void> member(JsonReader& r, typename record_detail::MemberOf<decltype(Member)>::record& record) {
  using Value = typename record_detail::MemberOf<decltype(Member)>::value;
  record.*Member = BM_TRY(record_detail::read_typed<Value>(r));
  return {};
}
template <auto Member, auto Read>
[[nodiscard]] JsonReader::Result<void> member_with(JsonReader& r,
                                     typename record_detail::MemberOf<decltype(Member)>::record& record) {
  record.*Member = BM_TRY(std::invoke(Read, r));
  return {};
}

// Finds a key among N fixed keys with one hash and one comparison. Built at compile
// time; a key given twice stops the build.
template <std::size_t N>
class KeyLookup {
  static_assert(N > 0 && N < 255);

 public:
  consteval explicit KeyLookup(const std::array<std::string_view, N>& keys) : m_keys(keys) {
    for (std::size_t i = 0; i < N; ++i)
      for (std::size_t j = i + 1; j < N; ++j)
        if (keys[i] == keys[j]) record_detail::key_table_failed("a key is given twice");
    for (bool whole : {false, true}) {
      for (std::uint32_t seed = 0x9E3779B1u, tries = 0; tries < 4096; ++tries, seed += 0x6A09E668u) {
        if (place(whole, seed | 1u)) return;
      }
    }
    record_detail::key_table_failed("no multiplier separates the keys");
  }

  // The key's position, or -1.
  constexpr int find(std::string_view key) const {
    int at = candidate(key);
    if (at < 0 || m_keys[static_cast<std::size_t>(at)] != key) return -1;
    return at;
  }

  // The only position the key can have, or -1; the caller still compares the key.
  constexpr int candidate(std::string_view key) const {
    std::uint32_t h = m_whole ? record_detail::whole_hash(key) : record_detail::sample_hash(key);
    std::uint8_t at = m_slots[(h * m_seed) >> kShift];
    return at == kEmpty ? -1 : at;
  }

  constexpr const std::array<std::string_view, N>& keys() const { return m_keys; }

 private:
  static constexpr std::size_t kSlots = std::bit_ceil(N * 4);
  static constexpr int kShift = 32 - std::countr_zero(kSlots);
  static constexpr std::uint8_t kEmpty = 255;

  consteval bool place(bool whole, std::uint32_t seed) {
    m_slots.fill(kEmpty);
    for (std::size_t i = 0; i < N; ++i) {
      std::uint32_t h = whole ? record_detail::whole_hash(m_keys[i]) : record_detail::sample_hash(m_keys[i]);
      std::uint8_t& slot = m_slots[(h * seed) >> kShift];
      if (slot != kEmpty) return false;
      slot = static_cast<std::uint8_t>(i);
    }
    m_whole = whole;
    m_seed = seed;
    return true;
  }

  std::array<std::string_view, N> m_keys{};
  std::array<std::uint8_t, kSlots> m_slots{};
  std::uint32_t m_seed = 0;
  bool m_whole = false;
};

template <typename Record, std::size_t N>
struct RecordTable {
  static_assert(N <= 64, "SeenKeys holds 64 keys");
  using record_type = Record;
  std::array<FieldRow<Record>, N> rows;
  KeyLookup<N> lookup;

  constexpr const std::array<std::string_view, N>& keys() const { return lookup.keys(); }
};

template <typename Record, std::size_t N>
consteval RecordTable<Record, N> record_table(const FieldRow<Record> (&rows)[N]) {
  std::array<FieldRow<Record>, N> held{};
  std::array<std::string_view, N> keys{};
  for (std::size_t i = 0; i < N; ++i) {
    held[i] = rows[i];
    keys[i] = rows[i].key;
  }
  return {held, KeyLookup<N>(keys)};
}

namespace record_detail {

// The table is a template argument so that each row's reader is called directly and
// inlined, as a hand-written switch would be.
template <const auto& Table>
using TableRecord = typename std::remove_cvref_t<decltype(Table)>::record_type;
template <const auto& Table>
inline constexpr std::size_t kRows = std::tuple_size_v<decltype(Table.rows)>;

template <const auto& Table, std::size_t I>
[[nodiscard]] JsonReader::Result<void> read_row(JsonReader& r, TableRecord<Table>& record) {
  constexpr auto read = Table.rows[I].read;
  return read(r, record);
}

// Whether `key` is row I's key: a comparison with a length known when compiling, which
// compiles to a few loads rather than a call.
template <const auto& Table, std::size_t I>
bool is_row_key(std::string_view key) {
  constexpr std::string_view row_key = Table.rows[I].key;
  return key.size() == row_key.size() &&
         std::char_traits<char>::compare(key.data(), row_key.data(), row_key.size()) == 0;
}

// The row whose key is `key` among the rows the lookup left (`candidate`), or -1.
template <const auto& Table, std::size_t I = 0>
int matching_row(std::string_view key, int candidate) {
  if constexpr (I == kRows<Table>) {
    return -1;
  } else {
    if (candidate == static_cast<int>(I)) return is_row_key<Table, I>(key) ? static_cast<int>(I) : -1;
    return matching_row<Table, I + 1>(key, candidate);
  }
}

// A chain of direct calls, one per row, each returning its result as it is.
template <const auto& Table, std::size_t I = 0>
[[nodiscard]] JsonReader::Result<void> read_row_at(JsonReader& r, TableRecord<Table>& record, std::size_t index) {
  if constexpr (I == kRows<Table>) {
    return {};
  } else {
    if (index == I) return read_row<Table, I>(r, record);
    return read_row_at<Table, I + 1>(r, record, index);
  }
}

template <const auto& Table, std::size_t I = 0>
[[nodiscard]] JsonReader::Result<void> read_rows_in_order(JsonReader& r, TableRecord<Table>& record, std::string_view name) {
  constexpr std::size_t n = kRows<Table>;
  if constexpr (I == n) {
    return {};
  } else {
    bool more = false;
    more = BM_TRY(r.next_element());
    if (!more)
      return std::unexpected(r.error(
          fmt::format("invalid length {}, expected struct {} with {} element{}", I, name, n, n == 1 ? "" : "s")));
    BM_TRY((read_row<Table, I>(r, record)));
    return read_rows_in_order<Table, I + 1>(r, record, name);
  }
}

}  // namespace record_detail

// The object form: every typed key at most once, the required ones present; other keys
// go to the record's extra keys when `Extra` names them, else are skipped.
template <const auto& Table, auto Extra = nullptr>
[[nodiscard]] JsonReader::Result<void> read_record_object(JsonReader& r, record_detail::TableRecord<Table>& record) {
  constexpr std::size_t n = record_detail::kRows<Table>;
  SeenKeys seen;
  BM_TRY(r.begin_object());
  while (true) {
    std::optional<std::string_view> key;
    key = BM_TRY(r.next_key());
    if (!key) break;
    int index = record_detail::matching_row<Table>(*key, Table.lookup.candidate(*key));
    if (index < 0) {
      if constexpr (std::is_same_v<decltype(Extra), std::nullptr_t>)
        BM_TRY(r.skip_value());
      else
        BM_TRY(read_extra_value(r, *key, record.*Extra));
      continue;
    }
    if (!seen.mark(index)) return std::unexpected(r.error(duplicate_field(*key)));
    BM_TRY(record_detail::read_row_at<Table>(r, record, static_cast<std::size_t>(index)));
  }
  for (std::size_t i = 0; i < n; ++i)
    if (Table.rows[i].presence == Presence::required && !seen.has(static_cast<int>(i)))
      return std::unexpected(r.error(missing_field(Table.rows[i].key)));
  return {};
}

// The array form: exactly one value per row, in row order. `name` is the record's name
// in the error text.
template <const auto& Table>
[[nodiscard]] JsonReader::Result<void> read_record_array(JsonReader& r, record_detail::TableRecord<Table>& record,
                                           std::string_view name) {
  BM_TRY(r.begin_array());
  BM_TRY(record_detail::read_rows_in_order<Table>(r, record, name));
  bool more = false;
  more = BM_TRY(r.next_element());
  if (more) return std::unexpected(r.error("trailing characters"));
  return {};
}

// A whole text read as one record by `read(reader, record)`, with nothing but white space
// after it; the record is built in its place in the result.
template <typename Record, typename Read>
[[nodiscard]] std::expected<Record, std::string> decode_record_text(std::string_view text, Read&& read) {
  JsonReader reader(text);
  std::expected<Record, std::string> out{std::in_place};
  if (auto done = read(reader, *out); !done) return std::unexpected(std::move(done.error()));
  if (auto end = reader.expect_end(); !end) return std::unexpected(std::move(end.error()));
  return out;
}

}  // namespace bm::system
