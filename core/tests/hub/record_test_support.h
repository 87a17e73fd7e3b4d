#pragma once
// Helpers shared by the hub and mission record tests.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "support/app_log.h"
#include "system/json.h"

namespace bm::testing {

// The bytes of a fixture file under core/tests/<area>/fixtures/ of the source tree.
std::string fixture(std::string_view area, std::string_view name);
std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, std::string_view bytes);
std::size_t log_count(std::string_view needle);
// The names in a folder, sorted (temporary files included).
std::string folder_listing(const std::filesystem::path& folder);

// The JSON object text `object` with `key` set to the JSON text `value` (added last when
// new, else replaced in place).
std::string with_key(std::string_view object, std::string_view key, std::string_view value);
// An object's keys with their compact values, whatever their order.
std::map<std::string, std::string> members_of(std::string_view object);

// A typed key with a value its record reads, as JSON text.
struct KeyValue {
  const char* key;
  const char* value;
};

// The decoder's rows and the writer name each member on their own: every key of `cases`
// set alone on `base` must decode with no extra key and be written back as it was read.
template <typename Decode, typename Encode>
void expect_each_key_written_back(std::string_view base, std::span<const KeyValue> cases, Decode&& decode,
                                  Encode&& encode) {
  for (const auto& c : cases) {
    std::string text = with_key(base, c.key, c.value);
    SCOPED_TRACE(text);
    auto record = decode(text);
    ASSERT_TRUE(record) << record.error();
    EXPECT_TRUE(record->extra.empty());
    EXPECT_EQ(members_of(encode(*record)), members_of(text));
  }
}

// The array form's order is part of the stored format, so the tests spell it apart from
// the decoder in `places`: a value at place i of `base_array` must read as the same value
// under key i set on `base_object`, and change the record unless it is `unkept_key`'s.
template <typename Decode>
void expect_array_places_read_as_keys(std::span<const KeyValue> places, const Json& base_array,
                                      std::string_view base_object, Decode&& decode, std::string_view unkept_key = {}) {
  ASSERT_EQ(base_array.size(), places.size());
  auto base = decode(base_array.dump());
  ASSERT_TRUE(base) << base.error();
  auto object = decode(base_object);
  ASSERT_TRUE(object) << object.error();
  ASSERT_EQ(*base, *object);
  for (std::size_t i = 0; i < places.size(); ++i) {
    Json array = base_array;
    array[i] = Json::parse(places[i].value);
    SCOPED_TRACE(array.dump());
    auto from_array = decode(array.dump());
    auto from_object = decode(with_key(base_object, places[i].key, places[i].value));
    ASSERT_TRUE(from_array) << from_array.error();
    ASSERT_TRUE(from_object) << from_object.error();
    EXPECT_EQ(*from_array, *from_object);
    if (places[i].key != unkept_key) {
      EXPECT_NE(*from_array, *base);
    }
  }
}

}  // namespace bm::testing
