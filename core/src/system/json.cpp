#include "system/json.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

namespace bm {
namespace {

struct TooDeep {};

struct Frame {
  bool object = false;
  std::vector<std::string> keys;  // seen so far in this object
  std::string current;            // the key whose value is being read
};

}  // namespace

[[nodiscard]] std::expected<Json, std::string> parse_json(std::string_view text, std::vector<JsonDuplicateKey>* duplicates) {
  text = without_utf8_bom(text);
  // The parser would skip a second mark of its own accord; only one is the file's.
  if (text.starts_with(kUtf8Bom)) return std::unexpected(std::string("a second byte-order mark before the JSON text"));
  // The parser takes a NUL byte for the end of its input; in JSON text a raw NUL can
  // stand nowhere (inside a string it must be escaped), so the whole text is refused.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected("a NUL byte at offset " + std::to_string(nul) + " of the JSON text");
  std::vector<Frame> frames;
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        if (depth >= kJsonMaxDepth) throw TooDeep{};
        frames.push_back(Frame{event == Json::parse_event_t::object_start, {}, {}});
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!frames.empty()) frames.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!frames.empty()) {
          Frame& frame = frames.back();
          std::string key = parsed.get<std::string>();
          if (duplicates && std::find(frame.keys.begin(), frame.keys.end(), key) != frame.keys.end()) {
            JsonDuplicateKey dup;
            for (size_t i = 0; i + 1 < frames.size(); ++i)
              dup.path.push_back(frames[i].object ? frames[i].current : "[]");
            dup.key = key;
            duplicates->push_back(std::move(dup));
          }
          frame.keys.push_back(key);
          frame.current = std::move(key);
        }
        break;
      case Json::parse_event_t::value:
        break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), callback);
  } catch (const TooDeep&) {
    return std::unexpected(std::string("the JSON text nests too deep"));
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

[[nodiscard]] std::expected<std::map<std::string, std::string>, std::string> parse_string_map(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected(std::string("the JSON text is not an object"));
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : parsed->items()) {
    if (!value.is_string()) return std::unexpected("the value of \"" + key + "\" is not a string");
    out[key] = value.get<std::string>();
  }
  return out;
}

std::optional<std::int64_t> json_int64(const Json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return value->get<std::int64_t>();
}

}  // namespace bm
