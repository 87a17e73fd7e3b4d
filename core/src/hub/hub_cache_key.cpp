/*
 * Splits a record's path into its folder and a compact file key, and orders, hashes and matches
 * such keys and paths. A plain decimal name becomes its number, while other names keep their
 * bytes, so a lookup of a numbered record needs no string compare for the name.
 */
#include "hub/hub_cache_key.h"

#include <functional>

namespace bm::hub {
namespace {

bool is_decimal_json_name(const std::string& name, std::uint32_t& value) {
  constexpr std::string_view kSuffix = ".json";
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return false;
  std::string_view digits(name.data(), name.size() - kSuffix.size());
  // 0.json is the number 0, but 007.json stays a name: as the number 7 it would collide with
  // 7.json.
  if (digits.size() > 1 && digits[0] == '0') return false;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps v far from overflowing 64 bits: 4294967295.json is still a
    // number, 4294967296.json a name.
    if (v > 0xFFFFFFFFULL) return false;
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

FileKey file_key_of(const std::string& file_name) {
  std::uint32_t value = 0;
  if (is_decimal_json_name(file_name, value)) return value;
  return file_name;
}

HubCacheKey hub_cache_key(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  // "issues/12.json/" names the same file; a trailing separator adds an empty component.
  while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  std::filesystem::path last = p.filename();
  HubCacheKey key;
  // An empty path or a bare root gives the default key: no folder and the number 0.
  if (last.empty()) return key;
  key.folder = p.parent_path();
  if (last == "." || last == "..") {
    key.name = std::string();
    return key;
  }
  key.name = file_key_of(last.native());
  return key;
}

std::strong_ordering compare_file_keys(const FileKey& a, const FileKey& b) {
  if (a.index() != b.index()) return a.index() <=> b.index();
  if (a.index() == 0) return std::get<0>(a) <=> std::get<0>(b);
  int c = std::get<1>(a).compare(std::get<1>(b));
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::size_t FileKeyHash::operator()(const FileKey& key) const {
  if (key.index() == 0) return std::hash<std::uint32_t>{}(std::get<0>(key));
  return std::hash<std::string>{}(std::get<1>(key)) ^ 0x9e3779b97f4a7c15ULL;
}

bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator of the folder
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace bm::hub
