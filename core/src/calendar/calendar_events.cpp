/*
 * Reads calendar.json into a CalendarStore and writes it back, keeping the keys it does not know.
 * Events are read strictly through tables that pair a key with a member, so one bad event fails
 * the file, while blocks stay raw JSON and are checked when asked for. Plain reads take no lock
 * and turn an unreadable file into an empty store. Changes go through change_calendar, which
 * locks, reads, applies a callback, writes a temporary file and renames it into place; the rename
 * is what lets unlocked readers see a whole file.
 */
#include "calendar/calendar_events.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "calendar/file_lock.h"
#include "system/expected.h"
#include "system/json.h"
#include "system/json_reader.h"
#include "system/json_record_table.h"
#include "system/json_writer.h"
#include "system/language.h"
#include "system/log.h"
#include "system/temp_path.h"
#include "system/posix.h"

namespace bm::calendar {
namespace fs = std::filesystem;
namespace {

using system::JsonReader;
template <typename T>
using Result = JsonReader::Result<T>;
constexpr auto kRequired = system::Presence::required;

[[nodiscard]] Result<std::vector<std::int64_t>> read_integer_list(JsonReader& r) {
  return system::read_array_of(r, [](JsonReader& reader) { return reader.read_i64(); });
}
// null reads as no list, so the next save drops the key. An empty array is still a list and is
// written back as [].
[[nodiscard]] Result<std::optional<std::vector<std::int64_t>>> read_weekdays(JsonReader& r) {
  if (r.take_null()) return std::optional<std::vector<std::int64_t>>{};
  return std::optional<std::vector<std::int64_t>>{BM_TRY(read_integer_list(r))};
}
[[nodiscard]] Result<std::optional<std::vector<double>>> read_skipped(JsonReader& r) {
  if (r.take_null()) return std::optional<std::vector<double>>{};
  return std::optional<std::vector<double>>{
      BM_TRY(system::read_array_of(r, [](JsonReader& reader) { return reader.read_f64(); }))};
}

// `weekdays` has its own reader because it may be null or an array. Keys outside the table go to
// Repeat::extra, which write_repeat puts back.
constexpr auto kRepeatTable = system::record_table<Repeat>({
    {"freq", system::member<&Repeat::freq>, kRequired},
    {"interval", system::member<&Repeat::interval>, kRequired},
    {"until", system::member<&Repeat::until>},
    {"count", system::member<&Repeat::count>},
    {"weekdays", system::member_with<&Repeat::weekdays, read_weekdays>},
});

[[nodiscard]] Result<std::optional<Repeat>> read_repeats(JsonReader& r) {
  if (r.take_null()) return std::optional<Repeat>{};
  if (r.peek() != '{') return std::unexpected(r.type_error("struct Repeat"));
  Repeat repeat;
  // The inner parentheses keep the comma between the template arguments from being taken as a
  // separator of macro arguments.
  BM_TRY((system::read_record_object<kRepeatTable, &Repeat::extra>(r, repeat)));
  return std::optional<Repeat>{std::move(repeat)};
}

// A key added here also needs a line in write_event. Once listed it no longer lands in `extra`, so
// without that line the next save would lose it.
constexpr auto kEventTable = system::record_table<Event>({
    {"id", system::member<&Event::id>, kRequired},
    {"title", system::member<&Event::title>, kRequired},
    {"start", system::member<&Event::start>, kRequired},
    {"end", system::member<&Event::end>, kRequired},
    {"allDay", system::member_with<&Event::all_day, &JsonReader::read_bool>, kRequired},
    {"note", system::member<&Event::note>, kRequired},
    {"author", system::member<&Event::author>, kRequired},
    {"updated", system::member<&Event::updated>, kRequired},
    {"uid", system::member<&Event::uid>},
    {"repeats", system::member_with<&Event::repeats, read_repeats>},
    {"skipped", system::member_with<&Event::skipped, read_skipped>},
    {"remind", system::member<&Event::remind>},
});

// An event has no array form: only an object reads.
[[nodiscard]] Result<Event> read_event(JsonReader& r) {
  if (r.peek() != '{') return std::unexpected(r.type_error("struct Event"));
  Event event;
  BM_TRY((system::read_record_object<kEventTable, &Event::extra>(r, event)));
  return event;
}

// The value of `events`, read straight from the file; one broken event fails the list.
[[nodiscard]] Result<std::vector<Event>> read_event_list(JsonReader& r) {
  if (r.peek() != '[') return std::unexpected(r.type_error("a sequence"));
  return system::read_array_of(r, read_event);
}

// The block list's loose checks: other keys are free and a block that does not read is
// kept as it is, only left out of the kept-out titles.
using Check = bool (*)(const Json&);

bool is_text(const Json& v) { return v.is_string(); }
bool is_time(const Json& v) { return v.is_number(); }

struct Key {
  std::string_view name;
  Check check;
  bool required;
};

// The record's known keys have their types (null stands for an optional key left out),
// and the required ones are there; other keys are free.
template <std::size_t N>
std::optional<std::string> record_error(const Json& record, const Key (&keys)[N], std::string_view what) {
  if (!record.is_object()) return fmt::format("{} is not an object", what);
  for (const Key& key : keys) {
    auto it = record.find(std::string(key.name));
    // null under a required key is not treated as missing: it goes on to the check and fails
    // there, so {"id": null} gives: block has a wrong type under "id".
    if (it == record.end() || (!key.required && it->is_null())) {
      if (key.required) return fmt::format("{} lacks \"{}\"", what, key.name);
      continue;
    }
    if (!key.check(*it)) return fmt::format("{} has a wrong type under \"{}\"", what, key.name);
  }
  return std::nullopt;
}

template <std::size_t N>
bool is_known(const Key (&keys)[N], std::string_view name) {
  return std::any_of(std::begin(keys), std::end(keys), [&](const Key& key) { return key.name == name; });
}

template <std::size_t N>
system::ExtraKeys extra_keys(const Json& record, const Key (&keys)[N]) {
  system::ExtraKeys extra;
  for (const auto& [name, value] : record.items())
    if (!is_known(keys, name)) extra.set(name, value);
  return extra;
}

// An optional key left out or given as null.
const Json* present(const Json& record, std::string_view name) {
  // The pointer leads into `record`, so it is good only while the record lives and is not changed.
  auto it = record.find(std::string(name));
  return it == record.end() || it->is_null() ? nullptr : &*it;
}

// The same table drives the type checks and the choice of extras. A key added here must also be
// read in read_block, or it ends up neither in a field nor in `extra`.
constexpr Key kBlockKeys[] = {{"id", is_text, true},      {"title", is_text, true}, {"say", is_text, false},
                              {"author", is_text, false}, {"made", is_time, true},  {"through", is_time, false}};

std::optional<Block> read_block(const Json& record) {
  // This check must come first: the lookups and conversions below assume that id, title and made
  // exist and that each optional key present has its type.
  if (record_error(record, kBlockKeys, "block")) return std::nullopt;
  Block block;
  block.id = record["id"].get<std::string>();
  block.title = record["title"].get<std::string>();
  if (auto* v = present(record, "say")) block.say = v->get<std::string>();
  if (auto* v = present(record, "author")) block.author = v->get<std::string>();
  block.made = record["made"].get<double>();
  if (auto* v = present(record, "through")) block.through = v->get<double>();
  block.extra = extra_keys(record, kBlockKeys);
  return block;
}

// Fills the store key by key in file order. `events` must appear exactly once and `blocks` at most
// once; other keys are kept in store.extra.
[[nodiscard]] Result<void> read_store(JsonReader& r, CalendarStore& store) {
  if (r.peek() != '{') return std::unexpected(r.type_error("the calendar"));
  bool seen_events = false;
  bool seen_blocks = false;
  BM_TRY(r.begin_object());
  while (true) {
    std::optional<std::string_view> key;
    key = BM_TRY(r.next_key());
    if (!key) break;
    if (*key == "events") {
      if (seen_events) return std::unexpected(r.error(system::duplicate_field("events")));
      seen_events = true;
      store.events = BM_TRY(read_event_list(r));
    } else if (*key == "blocks") {
      if (seen_blocks) return std::unexpected(r.error(system::duplicate_field("blocks")));
      seen_blocks = true;
      Json blocks;
      blocks = BM_TRY(r.read_value());
      // null leaves store.blocks unset, as if the key were absent, but the key counts as seen, so
      // a second `blocks` is still refused.
      if (blocks.is_null()) continue;
      if (!blocks.is_array()) return std::unexpected(r.error("\"blocks\" is not a list"));
      // The elements are moved in unchecked, so an odd block does not make the whole calendar
      // unreadable.
      store.blocks.emplace(std::make_move_iterator(blocks.begin()), std::make_move_iterator(blocks.end()));
    } else {
      BM_TRY(system::read_extra_value(r, *key, store.extra));
    }
  }
  // A file holding just {} fails here and counts as unreadable, while a file of zero bytes is
  // accepted as an empty calendar before parsing starts.
  if (!seen_events) return std::unexpected(r.error(system::missing_field("events")));
  return {};
}

[[nodiscard]] std::expected<CalendarStore, std::string> parse_calendar(std::string_view text) {
  return system::decode_record_text<CalendarStore>(text, read_store);
}

// What the file holds: no file or an empty one is an empty store; text that does not
// read gives its reason (logged by the callers that say so).
struct FileRead {
  CalendarStore store;
  bool unreadable = false;
};

FileRead read_store_file(const fs::path& folder) {
  fs::path file = folder / "calendar.json";
  auto text = system::posix::read_file(file);
  // `unreadable` has to stay false here: change_calendar refuses an unreadable store, so a folder
  // without a calendar file could otherwise never get its first event.
  if (!text || text->empty()) return {};
  auto store = parse_calendar(*text);
  if (!store) {
    system::log_line("calendar",
                     fmt::format("could not read {} ({} bytes): {}", file.string(), text->size(), store.error()));
    return {.store = {}, .unreadable = true};
  }
  return {.store = std::move(*store), .unreadable = false};
}

// Times as stored times: a whole value below 9e15 without a fraction (86400), others in
// the shortest form that reads back.
void write_repeat(system::JsonWriter& w, const Repeat& repeat) {
  w.begin_object();
  w.key("freq");
  w.string(repeat.freq);
  w.key("interval");
  w.integer(repeat.interval);
  if (repeat.until) {
    w.key("until");
    w.number(*repeat.until);
  }
  w.entry_if("count", repeat.count);
  if (repeat.weekdays) {
    w.key("weekdays");
    w.begin_array();
    for (auto day : *repeat.weekdays) w.integer(day);
    w.end_array();
  }
  // Extras come after the known keys, so an unknown key that stood first in the file moves to the
  // end of its object at the next save.
  w.entries(repeat.extra);
  w.end_object();
}

// The keys are written in this fixed order whatever order the file had. An event without `repeats`
// or `skipped` gets no such key, not a null.
void write_event(system::JsonWriter& w, const Event& event) {
  w.begin_object();
  w.key("id");
  w.string(event.id);
  w.key("title");
  w.string(event.title);
  w.key("start");
  w.number(event.start);
  w.key("end");
  w.number(event.end);
  w.key("allDay");
  w.boolean(event.all_day);
  w.key("note");
  w.string(event.note);
  w.key("author");
  w.string(event.author);
  w.key("updated");
  w.number(event.updated);
  w.entry_if("uid", event.uid);
  if (event.repeats) {
    w.key("repeats");
    write_repeat(w, *event.repeats);
  }
  if (event.skipped) {
    w.key("skipped");
    w.begin_array();
    for (double at : *event.skipped) w.number(at);
    w.end_array();
  }
  w.entry_if("remind", event.remind);
  w.entries(event.extra);
  w.end_object();
}

void write_store(system::JsonWriter& w, const CalendarStore& store) {
  w.begin_object();
  w.key("events");
  w.begin_array();
  for (const auto& event : store.events) write_event(w, event);
  w.end_array();
  if (store.blocks) {
    w.key("blocks");
    w.begin_array();
    for (const auto& block : *store.blocks) w.value(block);
    w.end_array();
  }
  // Names the keys written above, so that an extra of the same name is not written again:
  // read_store refuses a file that has either key twice.
  static constexpr std::string_view kOwn[] = {"events", "blocks"};
  w.entries(store.extra, kOwn);
  w.end_object();
}

// For ENOSPC on Linux, for example, this gives "No space left on device (os error 28)".
std::string os_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

}  // namespace

// Drops the `unreadable` flag, so callers cannot tell a broken file from an empty calendar. Code
// that means to write must go through change_calendar, which does look at the flag.
CalendarStore read_calendar(const fs::path& folder) { return read_store_file(folder).store; }

std::vector<Event> calendar_events(const fs::path& folder) { return read_calendar(folder).events; }

std::optional<Event> find_calendar_event(const fs::path& folder, std::string_view id) {
  // The loop binds to a member of the temporary store, which keeps the whole store alive until the
  // loop ends; the match can therefore be moved out instead of copied.
  for (auto& event : read_calendar(folder).events)
    if (event.id == id) return std::move(event);
  return std::nullopt;
}

std::vector<Block> kept_out_titles(const fs::path& folder) {
  std::vector<Block> out;
  auto store = read_calendar(folder);
  if (!store.blocks) return out;
  for (const auto& element : *store.blocks)
    if (auto block = read_block(element)) out.push_back(std::move(*block));
  return out;
}

std::vector<Json> read_calendar_blocks(const fs::path& folder) {
  std::vector<Json> out;
  auto store = read_calendar(folder);
  if (!store.blocks) return out;
  // read_block serves only as the filter here and its result is dropped, so this list and
  // kept_out_titles accept the same elements.
  for (auto& element : *store.blocks)
    if (read_block(element)) out.push_back(std::move(element));
  return out;
}

std::expected<void, std::string> serialize_calendar_store(const CalendarStore& store, const fs::path& path) {
  std::error_code ec;
  // A bare file name has no parent, and create_directories would be called with an empty path.
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(os_text(ec.value()));
  }
  // The temporary file sits beside the target because rename replaces a file in one step only
  // within the same file system.
  fs::path temp = system::temp_path_beside(path);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_text(errno));
  system::JsonWriter w(fd, system::kSlashedStyle);
  write_store(w, store);
  auto written = w.finish();
  int closed = ::close(fd);
  // errno is saved at once, since the unlink below may overwrite it.
  int close_error = errno;
  // The result of close counts too: some file systems report a failed write only then. When both
  // failed, the writer's error is the one returned.
  if (!written || closed != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(!written ? written.error() : os_text(close_error));
  }
  // Until this call succeeds `path` has not been touched, so each failure above leaves the old
  // calendar in place.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_text(error));
  }
  return {};
}

std::string event_to_json(const Event& event) {
  system::JsonWriter w(system::kSlashedStyle);
  write_event(w, event);
  return w.take();
}

std::expected<Event, std::string> parse_event_json(std::string_view text) {
  // decode_record_text fills an object it is given, while read_event returns one; the lambda joins
  // the two and passes the reader's error on.
  return system::decode_record_text<Event>(text, [](JsonReader& r, Event& event) -> Result<void> {
    event = BM_TRY(read_event(r));
    return {};
  });
}

std::expected<void, std::string> append_calendar_event(CalendarStore& store, Event event) {
  // With 4999 events one more is accepted, and at 5000 the next is refused. The limit is checked
  // on appending only, so a longer file still reads and its events can still be edited.
  if (store.events.size() >= kMaxCalendarEvents) {
    return std::unexpected(system::ui_is_korean()
                               ? fmt::format("캘린더에는 일정을 {}개까지만 둘 수 있습니다. 오래된 일정을 먼저 지워 주세요.",
                                             kMaxCalendarEvents)
                               : fmt::format("The calendar holds at most {} events. Remove old ones first.",
                                             kMaxCalendarEvents));
  }
  store.events.push_back(std::move(event));
  return {};
}

std::expected<void, std::string> change_calendar(
    const fs::path& folder, const std::function<std::expected<void, std::string>(CalendarStore&)>& change,
    const std::function<void()>& on_saved) {
  {
    // The lock covers the read as well as the write. Otherwise two writers could start from the
    // same store and the later rename would drop the earlier one's change.
    auto lock = lock_file(folder / ".calendar.lock");
    if (!lock) return std::unexpected(lock.error());
    auto read = read_store_file(folder);
    // A file that exists but does not read is kept: a change would replace it with an
    // empty calendar plus one event, losing every event in it.
    if (read.unreadable)
      return std::unexpected(std::string(system::ui_is_korean()
                                             ? "캘린더 파일을 읽지 못해 그대로 두었습니다."
                                             : "The calendar file could not be read; it was left as it is."));
    // `change` works on a copy in memory that is thrown away on error, so a callback may fail
    // after it has already altered the store.
    if (auto changed = change(read.store); !changed) return changed;
    // A list emptied by the change is removed, so the file loses the key instead of keeping
    // "blocks":[].
    if (read.store.blocks && read.store.blocks->empty()) read.store.blocks.reset();
    if (auto saved = serialize_calendar_store(read.store, folder / "calendar.json"); !saved) {
      system::log_line("calendar", fmt::format("could not save calendar.json: {}", saved.error()));
      // The caller gets a general sentence for the user; the system's own reason goes to the log
      // line above.
      return std::unexpected(
          std::string(system::ui_is_korean() ? "캘린더를 저장하지 못했습니다." : "Could not save the calendar."));
    }
  }  // the lock ends here, before the change's own line
  // Runs only when the new file is in place, so results captured by `change` are complete when the
  // callback reads them.
  if (on_saved) on_saved();
  return {};
}

}  // namespace bm::calendar
