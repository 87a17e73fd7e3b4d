#include "agent/sign_ins.h"

#include <array>
#include <expected>
#include <string_view>

#include "system/json.h"
#include "system/log.h"
#include "system/posix.h"

namespace bm::agent {
namespace {

constexpr std::array<std::string_view, 4> kKeys = {"agent", "account", "label", "command"};

[[nodiscard]] std::expected<ExpiredSignIn, std::string> read_entry(const Json& item) {
  std::array<std::string, 4> values;
  if (item.is_array()) {
    if (item.size() < 3 || item.size() > 4) return std::unexpected("an entry holds " + std::to_string(item.size()) + " values");
    for (std::size_t i = 0; i < item.size(); ++i) {
      if (!item[i].is_string()) return std::unexpected(std::string("`") + std::string(kKeys[i]) + "` is no string");
      values[i] = item[i].get<std::string>();
    }
  } else if (item.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto it = item.find(kKeys[i]);
      if (it == item.end()) {
        if (i < 3) return std::unexpected(std::string("missing field `") + std::string(kKeys[i]) + "`");
        continue;
      }
      if (!it->is_string()) return std::unexpected(std::string("`") + std::string(kKeys[i]) + "` is no string");
      values[i] = it->get<std::string>();
    }
  } else {
    return std::unexpected("an entry is neither an object nor an array");
  }
  return ExpiredSignIn{values[0], values[1], values[2], values[3]};
}

[[nodiscard]] std::expected<std::vector<ExpiredSignIn>, std::string> parse(std::string_view text) {
  std::vector<JsonDuplicateKey> duplicates;
  auto json = parse_json(text, &duplicates);
  if (!json) return std::unexpected(json.error());
  if (!duplicates.empty()) return std::unexpected("duplicate field `" + duplicates.front().key + "`");
  if (!json->is_array()) return std::unexpected("the file holds no list");
  std::vector<ExpiredSignIn> list;
  for (const auto& item : *json) {
    auto entry = read_entry(item);
    if (!entry) return std::unexpected(entry.error());
    list.push_back(std::move(*entry));
  }
  return list;
}

}  // namespace

std::vector<ExpiredSignIn> read_expired_sign_ins(const std::filesystem::path& data_folder) {
  auto text = system::posix::read_file(data_folder / "agent-sign-ins.json");
  if (!text) return {};
  auto list = parse(*text);
  if (!list) {
    system::log_line("limits", "could not read agent-sign-ins.json: " + list.error());
    return {};
  }
  return *list;
}

}  // namespace bm::agent
