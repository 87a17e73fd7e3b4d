/*
 * Turns the outbox of changes still to be sent to Google into JSON text and back. Writing tags
 * each entry with an "op" and stores its events as objects; reading picks the kind of entry by
 * that tag and rebuilds the events. The tags and member names are spelled out separately on both
 * sides, so a change to one needs the same change to the other. Reading is all or nothing: one
 * entry that cannot be read leaves the whole result empty.
 */
#include "calendar/pending_push.h"

#include <fmt/format.h>

#include "system/json_writer.h"

namespace bm::calendar {
namespace {

// Shared by the errors for an "op" that is no text and for one that is unknown; a new kind belongs
// in this list too.
constexpr std::string_view kKinds = "expected one of `update`, `delete`, `skipOccurrence`, `detachOccurrence`";

Json repeat_tree(const Repeat& repeat) {
  Json out = Json::object();
  out["freq"] = repeat.freq;
  out["interval"] = repeat.interval;
  if (repeat.until) out["until"] = *repeat.until;
  if (repeat.count) out["count"] = *repeat.count;
  if (repeat.weekdays) out["weekdays"] = *repeat.weekdays;
  // Extra keys come last, so one named like a field above would replace that field's value.
  for (const auto& [key, value] : repeat.extra) out[key] = value;
  return out;
}

// The member is turned back into text because parse_event_json takes text, which leaves the rules
// for a valid event in one place. The key is put before its error to tell "master" from
// "detached".
std::expected<Event, std::string> member_event(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  auto event = parse_event_json(it->dump());
  if (!event) return std::unexpected(fmt::format("`{}`: {}", key, event.error()));
  return event;
}

std::expected<std::int64_t, std::string> member_ms(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  auto value = json_int64(&*it);
  if (!value) return std::unexpected(fmt::format("`{}`: expected i64", key));
  return *value;
}

}  // namespace

// Builds the tree only; the indentation comes from json_text in pending_pushes_text. Unset
// optional fields are left out, not written as null.
Json write_event_pretty(const Event& event) {
  Json out = Json::object();
  out["id"] = event.id;
  out["title"] = event.title;
  out["start"] = event.start;
  out["end"] = event.end;
  out["allDay"] = event.all_day;
  out["note"] = event.note;
  out["author"] = event.author;
  out["updated"] = event.updated;
  if (event.uid) out["uid"] = *event.uid;
  if (event.repeats) out["repeats"] = repeat_tree(*event.repeats);
  if (event.skipped) out["skipped"] = *event.skipped;
  if (event.remind) out["remind"] = *event.remind;
  // As in repeat_tree, an extra key written here wins over a field of the same name.
  for (const auto& [key, value] : event.extra) out[key] = value;
  return out;
}

std::expected<PendingPush, std::string> read_pending_push(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("expected an outbox entry"));
  auto op = value.find("op");
  if (op == value.end()) return std::unexpected(std::string("missing field `op`"));
  if (!op->is_string()) return std::unexpected(fmt::format("`op`: {}", kKinds));
  const std::string kind = op->get<std::string>();
  // Both kinds carry a single "event" member, so they share its reading and differ only in the
  // type returned.
  if (kind == "update" || kind == "delete") {
    auto event = member_event(value, "event");
    if (!event) return std::unexpected(event.error());
    if (kind == "update") return PushUpdate{std::move(*event)};
    return PushDelete{std::move(*event)};
  }
  if (kind == "skipOccurrence") {
    auto master = member_event(value, "master");
    if (!master) return std::unexpected(master.error());
    // The time is required as well: a repeating event alone does not say which occurrence was
    // skipped.
    auto at = member_ms(value, "occurrence_start_ms");
    if (!at) return std::unexpected(at.error());
    return PushSkipOccurrence{std::move(*master), *at};
  }
  if (kind == "detachOccurrence") {
    auto master = member_event(value, "master");
    if (!master) return std::unexpected(master.error());
    auto at = member_ms(value, "original_start_ms");
    if (!at) return std::unexpected(at.error());
    // A detached occurrence needs three parts: the repeating event, the start the occurrence had
    // in it, and the event that now stands in its place.
    auto detached = member_event(value, "detached");
    if (!detached) return std::unexpected(detached.error());
    return PushDetachOccurrence{std::move(*master), *at, std::move(*detached)};
  }
  return std::unexpected(fmt::format("unknown variant `{}`, {}", kind, kKinds));
}

std::vector<PendingPush> parse_pending_pushes(std::string_view text) {
  std::vector<JsonDuplicateKey> duplicates;
  auto tree = parse_json(text, &duplicates);
  // A key given twice anywhere (an entry's `op` or member included) spoils the queue.
  if (!tree || !tree->is_array() || !duplicates.empty()) return {};
  std::vector<PendingPush> out;
  for (const Json& element : *tree) {
    auto entry = read_pending_push(element);
    // Entries already read are dropped too: of three entries with an unknown "op" in the second,
    // none is returned. The caller sees the same result as for an empty queue.
    if (!entry) return {};
    out.push_back(std::move(*entry));
  }
  return out;
}

std::string pending_pushes_text(const std::vector<PendingPush>& entries) {
  Json list = Json::array();
  for (const PendingPush& entry : entries) {
    Json out = Json::object();
    // Picks the branch by the entry's type at compile time. The last branch takes whatever the
    // others do not name, so a new kind needs its own branch before it.
    std::visit(
        [&](const auto& push) {
          using Kind = std::decay_t<decltype(push)>;
          if constexpr (std::is_same_v<Kind, PushUpdate>) {
            out["op"] = "update";
            out["event"] = write_event_pretty(push.event);
          } else if constexpr (std::is_same_v<Kind, PushDelete>) {
            out["op"] = "delete";
            out["event"] = write_event_pretty(push.event);
          } else if constexpr (std::is_same_v<Kind, PushSkipOccurrence>) {
            out["op"] = "skipOccurrence";
            out["master"] = write_event_pretty(push.master);
            // The time members are written with underscores while the "op" words are not;
            // read_pending_push looks for exactly these spellings.
            out["occurrence_start_ms"] = push.occurrence_start_ms;
          } else {
            out["op"] = "detachOccurrence";
            out["master"] = write_event_pretty(push.master);
            out["original_start_ms"] = push.original_start_ms;
            out["detached"] = write_event_pretty(push.detached);
          }
        },
        entry);
    list.push_back(std::move(out));
  }
  // With no entries this writes an empty array, which parse_pending_pushes reads back as an empty
  // queue.
  return system::json_text(list, system::JsonLayout::indented);
}

}  // namespace bm::calendar
