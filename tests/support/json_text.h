#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "system/json_reader.h"

namespace bm::testing {

// One record read from a whole JSON text by `read`, as the stores read their files:
// the reader's error, or the reader's complaint when more than white space follows.
template <typename Read>
auto read_whole(std::string_view text, Read&& read) -> decltype(read(std::declval<system::JsonReader&>())) {
  system::JsonReader reader(text);
  auto record = read(reader);
  if (record) {
    if (auto end = reader.expect_end(); !end) return std::unexpected(end.error());
  }
  return record;
}

}  // namespace bm::testing
