#include "hub/issue_wire.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "system/json_reader.h"

namespace bm::hub {

using system::JsonReader;
template <typename T>
using Result = JsonReader::Result<T>;

namespace {

constexpr std::array<std::string_view, 19> kWireKeys = {
    "id",      "title",  "body",    "status",    "assignee", "created",  "updated",     "comments", "author",  "unseen",
    "mission", "labels", "follows", "waitingOn", "due",      "starting", "startFailed", "retried",  "goalLoop"};
constexpr int kRequired = 8;  // keys 0 to 7

int wire_index(std::string_view key) {
  auto it = std::find(kWireKeys.begin(), kWireKeys.end(), key);
  return it == kWireKeys.end() ? -1 : static_cast<int>(it - kWireKeys.begin());
}

Result<Shape> read_shape(JsonReader& r) {
  Shape shape;
  if (r.peek() == '[') {
    BM_JSON_CHECK(r.begin_array());
    for (int i = 0; i < 3; ++i) {
      bool more = false;
      BM_JSON_READ(more, r.next_element());
      if (!more)
        return std::unexpected(r.error(fmt::format("invalid length {}, expected struct Shape with 3 elements", i)));
      if (i == 0) BM_JSON_READ(shape.author, r.read_opt_string());
      if (i == 1) BM_JSON_CHECK(r.skip_string());
      if (i == 2) BM_JSON_READ(shape.time, r.read_f64());
    }
    bool more = false;
    BM_JSON_READ(more, r.next_element());
    if (more) return std::unexpected(r.error("trailing characters"));
    return shape;
  }
  BM_JSON_CHECK(r.begin_object());
  system::SeenKeys seen;
  while (true) {
    std::optional<std::string_view> key;
    BM_JSON_READ(key, r.next_key());
    if (!key) break;
    int index = *key == "author" ? 0 : *key == "text" ? 1 : *key == "time" ? 2 : -1;
    if (index < 0) {
      BM_JSON_CHECK(r.skip_value());
      continue;
    }
    if (!seen.mark(index)) return std::unexpected(r.error(system::duplicate_field(*key)));
    if (index == 0) BM_JSON_READ(shape.author, r.read_opt_string());
    if (index == 1) BM_JSON_CHECK(r.skip_string());
    if (index == 2) BM_JSON_READ(shape.time, r.read_f64());
  }
  if (!seen.has(1)) return std::unexpected(r.error(system::missing_field("text")));
  if (!seen.has(2)) return std::unexpected(r.error(system::missing_field("time")));
  return shape;
}

Result<void> read_wire_field(JsonReader& r, IssueWire& w, int index) {
  switch (index) {
    case 0:
      BM_JSON_READ(w.id, r.read_i64());
      break;
    case 1:
      BM_JSON_READ(w.title, r.read_string());
      break;
    case 2:
      BM_JSON_CHECK(r.skip_string());
      break;
    case 3: {
      std::string status;
      BM_JSON_READ(status, r.read_string());
      w.status = board_status_from_text(status);
      break;
    }
    case 4:
      BM_JSON_READ(w.assignee, r.read_string());
      break;
    case 5:
      BM_JSON_READ(w.created, r.read_f64());
      break;
    case 6:
      BM_JSON_READ(w.updated, r.read_f64());
      break;
    case 7: {
      BM_JSON_CHECK(r.begin_array());
      while (true) {
        bool more = false;
        BM_JSON_READ(more, r.next_element());
        if (!more) break;
        Shape shape;
        BM_JSON_READ(shape, read_shape(r));
        w.comments.push_back(std::move(shape));
      }
      break;
    }
    case 8:
      BM_JSON_READ(w.author, r.read_loose_string());
      break;
    case 9:
      BM_JSON_READ(w.unseen, r.read_opt_bool());
      break;
    case 10:
      BM_JSON_READ(w.mission, r.read_opt_i64());
      break;
    case 11:
      if (r.take_null()) {
        w.labels.reset();
      } else {
        std::vector<std::string> labels;
        BM_JSON_READ(labels, system::read_string_array(r));
        w.labels = std::move(labels);
      }
      break;
    case 12:
      w.follows = !r.take_null();
      if (w.follows) BM_JSON_CHECK(r.skip_value());
      break;
    case 13:
      BM_JSON_READ(w.waiting_on, r.read_loose_string());
      break;
    case 14:
      if (r.take_null()) {
        w.due.reset();
      } else {
        Json due;
        BM_JSON_READ(due, r.read_value());
        w.due = std::move(due);
      }
      break;
    case 15:
      BM_JSON_READ(w.starting, r.read_loose_string());
      break;
    case 16:
      BM_JSON_READ(w.start_failed, r.read_opt_bool());
      break;
    case 17:
      BM_JSON_READ(w.retried, r.read_loose_string());
      break;
    case 18:
      BM_JSON_READ(w.goal_loop, r.read_opt_bool());
      break;
  }
  return {};
}

Result<IssueWire> read_wire(JsonReader& r) {
  IssueWire w;
  if (r.peek() == '[') {
    BM_JSON_CHECK(r.begin_array());
    for (int index = 0; index < static_cast<int>(kWireKeys.size()); ++index) {
      bool more = false;
      BM_JSON_READ(more, r.next_element());
      if (!more)
        return std::unexpected(
            r.error(fmt::format("invalid length {}, expected struct IssueWire with 19 elements", index)));
      BM_JSON_CHECK(read_wire_field(r, w, index));
    }
    bool more = false;
    BM_JSON_READ(more, r.next_element());
    if (more) return std::unexpected(r.error("trailing characters"));
    return w;
  }
  if (r.peek() != '{') return std::unexpected(r.type_error("struct IssueWire"));
  BM_JSON_CHECK(r.begin_object());
  system::SeenKeys seen;
  while (true) {
    std::optional<std::string_view> key;
    BM_JSON_READ(key, r.next_key());
    if (!key) break;
    int index = wire_index(*key);
    if (index < 0) {
      BM_JSON_CHECK(r.skip_value());
      continue;
    }
    if (!seen.mark(index)) return std::unexpected(r.error(system::duplicate_field(*key)));
    BM_JSON_CHECK(read_wire_field(r, w, index));
  }
  for (int required = 0; required < kRequired; ++required)
    if (!seen.has(required)) return std::unexpected(r.error(system::missing_field(kWireKeys[required])));
  return w;
}

}  // namespace

std::string_view BoardStatus::text() const {
  switch (code) {
    case Code::todo:
      return "todo";
    case Code::waiting:
      return "waiting";
    case Code::doing:
      return "doing";
    case Code::review:
      return "review";
    case Code::done:
      return "done";
    case Code::other:
      break;
  }
  return other;
}

BoardStatus board_status_from_text(std::string_view text) {
  using Code = BoardStatus::Code;
  if (text == "todo") return {Code::todo, {}};
  if (text == "waiting") return {Code::waiting, {}};
  if (text == "doing") return {Code::doing, {}};
  if (text == "review") return {Code::review, {}};
  if (text == "done") return {Code::done, {}};
  return {Code::other, std::string(text)};
}

std::expected<IssueWire, std::string> decode_issue_wire(std::string_view text) {
  JsonReader reader(text);
  IssueWire wire;
  BM_JSON_READ(wire, read_wire(reader));
  BM_JSON_CHECK(reader.expect_end());
  return wire;
}

std::expected<IssueWire, std::string> issue_wire_from_document(const Json& document) {
  return decode_issue_wire(document.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace bm::hub
