/*
 * Turns a bot's record into JSON and back, and puts it on disk. parse_bot walks the object once,
 * sending the keys it knows to typed fields and the others to `extra`; encode_bot writes the typed
 * fields first and then `extra`, so unknown keys survive a load and save. serialize_bots hands
 * that text to an atomic file write. The parser's branches, the encoder and kTypedKeys have to
 * agree on which keys are typed.
 */
#include "bot/bot_record.h"

#include <algorithm>
#include <array>
#include <optional>

#include "bot/watch_record.h"
#include "system/atomic_file.h"
#include "system/json_reader.h"
#include "system/json_writer.h"
#include "system/temp_path.h"
#include "system/text.h"
#include "system/text_polish.h"

namespace bm::bot {
namespace {

using system::JsonReader;

// encode_bot leaves these keys out when it writes `extra`, so none appears twice. A new typed
// field needs its key here as well as a branch in parse_bot and a write in encode_bot. "owner" and
// "owner_name" are absent because parse_bot keeps them in `extra`.
constexpr std::array<std::string_view, 11> kTypedKeys = {"name",       "role",  "engine", "created", "everywhere", "projects",
                                                          "except",     "autonomous", "idle", "muted", "watch"};

// A null gives an unset list and [] a set, empty one. The difference matters: for an everywhere
// bot, unset `projects` covers all but the excepted names, while an empty list covers none. One
// element that is not a string fails the whole list.
JsonReader::Result<std::optional<std::vector<std::string>>> read_string_list(JsonReader& r) {
  if (r.take_null()) return std::optional<std::vector<std::string>>{};
  if (auto opened = r.begin_array(); !opened) return std::unexpected(opened.error());
  std::vector<std::string> list;
  while (true) {
    auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto text = r.read_string();
    if (!text) return std::unexpected(text.error());
    list.push_back(std::move(*text));
  }
  return list;
}

void write_list(system::JsonWriter& w, std::string_view key, const std::vector<std::string>& list) {
  w.key(key);
  w.begin_array();
  for (const auto& item : list) w.string(item);
  w.end_array();
}

}  // namespace

std::expected<Bot, std::string> parse_bot(std::string_view text) {
  JsonReader r(text);
  Bot bot;
  // Presence is tracked apart from the values, because an empty name or a created of 0 is accepted
  // and looks the same as an untouched field.
  bool name = false, role = false, engine = false, created = false;
  if (auto opened = r.begin_object(); !opened) return std::unexpected(opened.error());
  while (true) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    std::string k(**key);
    auto fail = [](auto& result) -> std::expected<Bot, std::string> { return std::unexpected(std::move(result.error())); };
    if (k == "name" || k == "role" || k == "engine") {
      auto value = r.read_string();
      if (!value) return fail(value);
      (k == "name" ? bot.name : k == "role" ? bot.role : bot.engine) = std::move(*value);
      (k == "name" ? name : k == "role" ? role : engine) = true;
    } else if (k == "created") {
      auto value = r.read_f64();
      if (!value) return fail(value);
      bot.created = *value;
      created = true;
    } else if (k == "everywhere" || k == "autonomous" || k == "muted") {
      auto value = r.read_opt_bool();
      if (!value) return fail(value);
      (k == "everywhere" ? bot.everywhere : k == "autonomous" ? bot.autonomous : bot.muted) = *value;
    } else if (k == "projects" || k == "except") {
      auto value = read_string_list(r);
      if (!value) return fail(value);
      (k == "projects" ? bot.projects : bot.except) = std::move(*value);
    } else if (k == "idle") {
      auto value = r.read_opt_i64();
      if (!value) return fail(value);
      bot.idle = *value;
    } else if (k == "watch") {
      if (r.take_null()) {
        bot.watch.reset();
        continue;
      }
      if (r.peek() != '{') return std::unexpected(r.type_error("an object"));
      // Taken before the value is read, so that a wrong kind inside the watch is reported at its
      // start and not at the point after it.
      std::size_t at = r.offset();
      auto value = r.read_value();
      if (!value) return fail(value);
      // Each key of the watch must hold its kind of value, as in any other record.
      if (auto kinds = read_stored_watch(*value); !kinds) return std::unexpected(r.error_at(at, kinds.error()));
      bot.watch = std::move(*value);
    } else {
      auto value = r.read_value();
      if (!value) return fail(value);
      bot.extra.set(k, std::move(*value));
    }
  }
  // Required keys are checked last, since they may come in any order. The first one absent in the
  // listed order is named: a record with just "name" and "created" fails on `role`.
  if (auto end = r.expect_end(); !end) return std::unexpected(end.error());
  for (auto [present, key] : {std::pair{name, "name"}, {role, "role"}, {engine, "engine"}, {created, "created"}})
    if (!present) return std::unexpected(r.error(std::string("missing field `") + key + "`"));
  return bot;
}

std::string encode_bot(const Bot& bot) {
  system::JsonWriter w;
  w.begin_object();
  w.key("name");
  w.string(bot.name);
  w.key("role");
  w.string(bot.role);
  w.key("engine");
  w.string(bot.engine);
  w.key("created");
  w.floating(bot.created);  // a whole value keeps its ".0"
  if (bot.everywhere) {
    w.key("everywhere");
    w.boolean(*bot.everywhere);
  }
  if (bot.projects) write_list(w, "projects", *bot.projects);
  if (bot.except) write_list(w, "except", *bot.except);
  if (bot.autonomous) {
    w.key("autonomous");
    w.boolean(*bot.autonomous);
  }
  if (bot.idle) {
    w.key("idle");
    w.integer(*bot.idle);
  }
  if (bot.muted) {
    w.key("muted");
    w.boolean(*bot.muted);
  }
  if (bot.watch) {
    w.key("watch");
    w.value(*bot.watch);
  }
  // Set when list_all_bots filled it in; an owner read from the file sits in `extra` and is
  // written by entries() below.
  if (bot.owner) {
    w.key("owner");
    w.string(*bot.owner);
  }
  if (bot.owner_name) {
    w.key("owner_name");
    w.string(*bot.owner_name);
  }
  // A kept "owner" gives way to the one list_all_bots filled in.
  std::vector<std::string_view> skipped(kTypedKeys.begin(), kTypedKeys.end());
  if (bot.owner) skipped.push_back("owner");
  if (bot.owner_name) skipped.push_back("owner_name");
  w.entries(bot.extra, skipped);
  w.end_object();
  return w.take();
}

std::expected<void, std::string> serialize_bots(const Bot& bot, const std::filesystem::path& target) {
  system::AtomicWrite how;
  how.mode = 0666;
  how.private_folder = false;
  how.durable = false;  // a bot file is replaced by the rename alone, as the other hub files
  // A temporary in the target's own folder is on the same file system, which a rename needs to
  // replace the file in one step.
  how.temp = system::temp_path_beside(target);
  auto written = system::write_file_atomic(target, encode_bot(bot), how);
  if (!written) return std::unexpected(written.error().text());
  return {};
}

// Lower case makes names that differ in case share one file: "Ada" and "ada" both give "ada.json".
std::string bot_file_name(std::string_view name) { return system::to_lower(name) + ".json"; }

}  // namespace bm::bot
