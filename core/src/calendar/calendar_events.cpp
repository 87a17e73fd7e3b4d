#include "calendar/calendar_events.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "system/json.h"
#include "system/log.h"
#include "system/posix.h"

namespace bm::calendar {
namespace fs = std::filesystem;
namespace {

using Check = bool (*)(const Json&);

bool is_text(const Json& v) { return v.is_string(); }
bool is_time(const Json& v) { return v.is_number(); }
bool is_flag(const Json& v) { return v.is_boolean(); }
bool is_integer(const Json& v) { return json_int64(&v).has_value(); }
bool is_time_list(const Json& v) { return v.is_array() && std::all_of(v.begin(), v.end(), is_time); }
bool is_integer_list(const Json& v) { return v.is_array() && std::all_of(v.begin(), v.end(), is_integer); }

struct Key {
  std::string_view name;
  Check check;
  bool required;
};

constexpr Key kRepeatKeys[] = {{"freq", is_text, true},
                               {"interval", is_integer, true},
                               {"until", is_time, false},
                               {"count", is_integer, false},
                               {"weekdays", is_integer_list, false}};

// The record's known keys have their types (null stands for an optional key left out),
// and the required ones are there; other keys are free.
template <std::size_t N>
std::optional<std::string> record_error(const Json& record, const Key (&keys)[N], std::string_view what) {
  if (!record.is_object()) return fmt::format("{} is not an object", what);
  for (const Key& key : keys) {
    auto it = record.find(std::string(key.name));
    if (it == record.end() || (!key.required && it->is_null())) {
      if (key.required) return fmt::format("{} lacks \"{}\"", what, key.name);
      continue;
    }
    if (!key.check(*it)) return fmt::format("{} has a wrong type under \"{}\"", what, key.name);
  }
  return std::nullopt;
}

bool is_repeat(const Json& v) { return !record_error(v, kRepeatKeys, "repeat"); }

constexpr Key kEventKeys[] = {
    {"id", is_text, true},         {"title", is_text, true},         {"start", is_time, true},
    {"end", is_time, true},        {"allDay", is_flag, true},        {"note", is_text, true},
    {"author", is_text, true},     {"updated", is_time, true},       {"uid", is_text, false},
    {"repeats", is_repeat, false}, {"skipped", is_time_list, false}, {"remind", is_integer, false}};

template <std::size_t N>
bool is_known(const Key (&keys)[N], std::string_view name) {
  return std::any_of(std::begin(keys), std::end(keys), [&](const Key& key) { return key.name == name; });
}

// A known key given twice inside an event or its repeat rule breaks the file.
std::optional<std::string> duplicate_error(const std::vector<JsonDuplicateKey>& duplicates) {
  using Path = std::vector<std::string>;
  for (const auto& dup : duplicates) {
    bool in_event = dup.path == Path{"events", "[]"} && is_known(kEventKeys, dup.key);
    bool in_repeat = dup.path == Path{"events", "[]", "repeats"} && is_known(kRepeatKeys, dup.key);
    if (in_event || in_repeat) return fmt::format("\"{}\" given twice in an event", dup.key);
  }
  return std::nullopt;
}

[[nodiscard]] std::expected<std::vector<CalendarEvent>, std::string> parse_calendar(std::string_view text) {
  std::vector<JsonDuplicateKey> duplicates;
  auto store = parse_json(text, &duplicates);
  if (!store) return std::unexpected(std::move(store.error()));
  if (!store->is_object()) return std::unexpected(std::string("expected the calendar"));
  if (auto error = duplicate_error(duplicates)) return std::unexpected(std::move(*error));
  auto events = store->find("events");
  if (events == store->end()) return std::unexpected(std::string("missing field \"events\""));
  if (!events->is_array()) return std::unexpected(std::string("\"events\" is not a list"));
  if (auto blocks = store->find("blocks"); blocks != store->end() && !blocks->is_null() && !blocks->is_array())
    return std::unexpected(std::string("\"blocks\" is not a list"));
  std::vector<CalendarEvent> out;
  for (std::size_t i = 0; i < events->size(); ++i) {
    const Json& event = (*events)[i];
    if (auto error = record_error(event, kEventKeys, fmt::format("event {}", i))) return std::unexpected(*error);
    out.push_back({event["id"].get<std::string>(), event["title"].get<std::string>(), event["note"].get<std::string>(),
                   event["start"].get<double>()});
  }
  return out;
}

}  // namespace

std::vector<CalendarEvent> calendar_events(const fs::path& folder) {
  fs::path file = folder / "calendar.json";
  auto text = system::posix::read_file(file);
  if (!text || text->empty()) return {};
  auto events = parse_calendar(*text);
  if (!events) {
    system::log_line("calendar",
                     fmt::format("could not read {} ({} bytes): {}", "calendar.json", text->size(), events.error()));
    return {};
  }
  return std::move(*events);
}

}  // namespace bm::calendar
