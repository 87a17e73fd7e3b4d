#pragma once
#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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
JsonReader::Result<T> read_typed(JsonReader& r) {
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
JsonReader::Result<void> member(JsonReader& r, typename record_detail::MemberOf<decltype(Member)>::record& record) {
  using Value = typename record_detail::MemberOf<decltype(Member)>::value;
  BM_JSON_READ(record.*Member, record_detail::read_typed<Value>(r));
  return {};
}
template <auto Member, auto Read>
JsonReader::Result<void> member_with(JsonReader& r,
                                     typename record_detail::MemberOf<decltype(Member)>::record& record) {
  BM_JSON_READ(record.*Member, std::invoke(Read, r));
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
    std::uint32_t h = m_whole ? record_detail::whole_hash(key) : record_detail::sample_hash(key);
    std::uint8_t at = m_slots[(h * m_seed) >> kShift];
    if (at == kEmpty || m_keys[at] != key) return -1;
    return at;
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

// The object form: every typed key at most once, the required ones present; other keys
// go to the record's extra keys when `Extra` names them, else are skipped.
template <auto Extra = nullptr, typename Record, std::size_t N>
JsonReader::Result<void> read_record_object(JsonReader& r, const RecordTable<Record, N>& table, Record& record) {
  SeenKeys seen;
  BM_JSON_CHECK(r.begin_object());
  while (true) {
    std::optional<std::string_view> key;
    BM_JSON_READ(key, r.next_key());
    if (!key) break;
    int index = table.lookup.find(*key);
    if (index < 0) {
      if constexpr (std::is_same_v<decltype(Extra), std::nullptr_t>)
        BM_JSON_CHECK(r.skip_value());
      else
        BM_JSON_CHECK(read_extra_value(r, *key, record.*Extra));
      continue;
    }
    if (!seen.mark(index)) return std::unexpected(r.error(duplicate_field(*key)));
    BM_JSON_CHECK(table.rows[index].read(r, record));
  }
  for (std::size_t i = 0; i < N; ++i)
    if (table.rows[i].presence == Presence::required && !seen.has(static_cast<int>(i)))
      return std::unexpected(r.error(missing_field(table.rows[i].key)));
  return {};
}

// The array form: exactly one value per row, in row order. `name` is the record's name
// in the error text.
template <typename Record, std::size_t N>
JsonReader::Result<void> read_record_array(JsonReader& r, const RecordTable<Record, N>& table, Record& record,
                                           std::string_view name) {
  BM_JSON_CHECK(r.begin_array());
  for (std::size_t i = 0; i < N; ++i) {
    bool more = false;
    BM_JSON_READ(more, r.next_element());
    if (!more)
      return std::unexpected(r.error(
          fmt::format("invalid length {}, expected struct {} with {} element{}", i, name, N, N == 1 ? "" : "s")));
    BM_JSON_CHECK(table.rows[i].read(r, record));
  }
  bool more = false;
  BM_JSON_READ(more, r.next_element());
  if (more) return std::unexpected(r.error("trailing characters"));
  return {};
}

}  // namespace bm::system
