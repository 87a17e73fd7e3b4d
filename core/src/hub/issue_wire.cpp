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

std::uint64_t ceil16(std::size_t n) { return (n + 15) / 16 * 16; }

const IssueSummaryExtra& no_extra() {
  static const IssueSummaryExtra empty;
  return empty;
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

std::string_view IssueSummary::status() const {
  if (status_code != BoardStatus::Code::other) return BoardStatus{status_code, {}}.text();
  return extra ? std::string_view(extra->other_status) : std::string_view();
}
const std::optional<std::vector<std::string>>& IssueSummary::labels() const {
  return (extra ? *extra : no_extra()).labels;
}
const std::optional<std::string>& IssueSummary::waiting_on() const { return (extra ? *extra : no_extra()).waiting_on; }
const std::optional<Json>& IssueSummary::due() const { return (extra ? *extra : no_extra()).due; }
const std::optional<std::string>& IssueSummary::starting() const { return (extra ? *extra : no_extra()).starting; }
const std::optional<std::string>& IssueSummary::retried() const { return (extra ? *extra : no_extra()).retried; }
std::optional<bool> IssueSummary::start_failed() const { return (extra ? *extra : no_extra()).start_failed; }
std::optional<bool> IssueSummary::goal_loop() const { return (extra ? *extra : no_extra()).goal_loop; }

IssueSummary summarize_issue(IssueWire w) {
  IssueSummary s;
  s.id = w.id;
  s.title = std::move(w.title);
  s.title.shrink_to_fit();
  s.assignee = std::move(w.assignee);
  s.assignee.shrink_to_fit();
  s.author =
      w.author ? std::move(w.author) : (w.comments.empty() ? std::nullopt : std::move(w.comments.front().author));
  if (s.author) s.author->shrink_to_fit();
  s.created = w.created;
  s.updated = w.updated;
  s.comment_count = static_cast<std::uint32_t>(std::min<std::size_t>(w.comments.size(), UINT32_MAX));
  s.mission = w.mission;
  s.unseen = w.unseen;
  s.follows = w.follows;
  s.status_code = w.status.code;
  bool rare = w.status.code == BoardStatus::Code::other || w.labels || w.waiting_on || w.due || w.starting ||
              w.retried || w.start_failed || w.goal_loop;
  if (rare) {
    auto extra = std::make_unique<IssueSummaryExtra>();
    extra->other_status = std::move(w.status.other);
    extra->labels = std::move(w.labels);
    extra->waiting_on = std::move(w.waiting_on);
    extra->due = std::move(w.due);
    extra->starting = std::move(w.starting);
    extra->retried = std::move(w.retried);
    extra->start_failed = w.start_failed;
    extra->goal_loop = w.goal_loop;
    s.extra = std::move(extra);
  }
  return s;
}

std::uint64_t issue_summary_weight(const IssueSummary& s) {
  std::uint64_t size = 120 + ceil16(s.title.capacity());
  if (!s.extra) return size;
  const IssueSummaryExtra& e = *s.extra;
  size += sizeof(IssueSummaryExtra) + ceil16(e.other_status.capacity());
  for (const auto* text : {&e.waiting_on, &e.starting, &e.retried})
    if (*text) size += ceil16(text->value().capacity());
  if (e.labels) {
    size += e.labels->capacity() * sizeof(std::string);
    for (const auto& label : *e.labels) size += ceil16(label.capacity());
  }
  if (e.due) size += 64;
  return size;
}

std::expected<IssueSummary, std::string> decode_issue_summary(std::string_view bytes) {
  auto wire = decode_issue_wire(bytes);
  if (!wire) return std::unexpected(wire.error());
  return summarize_issue(std::move(*wire));
}

std::expected<IssueSummary, std::string> issue_summary_from_document(const Json& document) {
  auto wire = issue_wire_from_document(document);
  if (!wire) return std::unexpected(wire.error());
  return summarize_issue(std::move(*wire));
}

}  // namespace bm::hub
