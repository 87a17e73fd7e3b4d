#pragma once
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"
#include "system/json_extra_keys.h"
#include "system/json_reader.h"

namespace bm::workflow {

using system::JsonReader;
using Status = std::expected<void, std::string>;

// "duplicate field `key`" and "missing field `key`".
std::string repeated_key(std::string_view key);
std::string missing_key(std::string_view key);

// Reads the value the reader stands at as the type a record's table gives its key.
// An optional target takes null as none; every other target refuses null.
Status read_into(JsonReader& reader, std::string& out);
Status read_into(JsonReader& reader, std::optional<std::string>& out);
Status read_into(JsonReader& reader, bool& out);
Status read_into(JsonReader& reader, std::optional<bool>& out);
Status read_into(JsonReader& reader, std::int64_t& out);
Status read_into(JsonReader& reader, std::optional<std::int64_t>& out);
Status read_into(JsonReader& reader, std::optional<std::int32_t>& out);
Status read_into(JsonReader& reader, std::uint32_t& out);
Status read_into(JsonReader& reader, double& out);
Status read_into(JsonReader& reader, std::optional<double>& out);
Status read_into(JsonReader& reader, std::vector<std::string>& out);
Status read_into(JsonReader& reader, std::optional<std::vector<std::int64_t>>& out);

// An array into `out`, each element read by `read_one` (the reader to an expected value).
template <typename T, typename Read>
Status read_list(JsonReader& reader, std::vector<T>& out, Read read_one) {
  auto items = system::read_array_of(reader, read_one);
  if (!items) return std::unexpected(std::move(items.error()));
  out = std::move(*items);
  return {};
}

// A foreign key: its value goes into the record's ordered map of extra keys, where a
// repeated key keeps its first place and takes its last value.
Status keep_extra(JsonReader& reader, std::string_view key, system::ExtraKeys& extra);

// One own key of a record: how its value is read into the record.
template <typename Record>
struct Field {
  std::string_view key;
  Status (*read)(JsonReader&, Record&);
  bool required = false;
  std::string_view alias = {};  // a second spelling that counts as the same key
};

template <typename T>
struct MemberOf;
template <typename C, typename M>
struct MemberOf<M C::*> {
  using type = C;
};

// Reads a key's value straight into a member, by the member's type.
template <auto Member>
Status read_member(JsonReader& reader, typename MemberOf<decltype(Member)>::type& record) {
  return read_into(reader, record.*Member);
}

struct RecordRules {
  system::ExtraKeys* extra = nullptr;  // where foreign keys go; none: they are skipped
  bool any_repeat_fails = false;       // a repeated foreign key fails the record too
  bool positional = false;             // an array holds the values in declaration order
};

// Reads one record: own keys matched exactly, each at most once; missing required
// keys fail it (the first in declaration order is reported); the rest keep the
// record's defaults.
template <typename Record>
Status read_record(JsonReader& reader, std::span<const Field<Record>> fields, Record& record, RecordRules rules = {}) {
  std::vector<bool> seen(fields.size());
  auto missing = [&]() -> Status {
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i]) return std::unexpected(reader.error(missing_key(fields[i].key)));
    return {};
  };
  if (rules.positional && reader.peek() == '[') {
    if (auto begin = reader.begin_array(); !begin) return begin;
    for (std::size_t i = 0;; ++i) {
      auto more = reader.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return missing();
      if (i == fields.size())
        return std::unexpected(
            reader.error(fmt::format("invalid length, expected at most {} elements", fields.size())));
      if (auto read = fields[i].read(reader, record); !read) return read;
      seen[i] = true;
    }
  }
  if (auto begin = reader.begin_object(); !begin) return begin;
  std::vector<std::string> skipped;
  for (;;) {
    auto next = reader.next_key();
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) return missing();
    std::string key(**next);
    std::size_t i = 0;
    while (i < fields.size() && key != fields[i].key && (fields[i].alias.empty() || key != fields[i].alias)) ++i;
    Status read;
    if (i < fields.size()) {
      if (seen[i]) return std::unexpected(reader.error(repeated_key(fields[i].key)));
      seen[i] = true;
      read = fields[i].read(reader, record);
    } else if (rules.extra) {
      read = keep_extra(reader, key, *rules.extra);
    } else {
      if (rules.any_repeat_fails) {
        if (std::find(skipped.begin(), skipped.end(), key) != skipped.end())
          return std::unexpected(reader.error(repeated_key(key)));
        skipped.push_back(key);
      }
      read = reader.skip_value();
    }
    if (!read) return read;
  }
}

}  // namespace bm::workflow
