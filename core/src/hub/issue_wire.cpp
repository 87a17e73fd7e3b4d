/*
 * Decodes the JSON of an issue into an IssueWire, going through the text once with a reader. Two
 * tables pair each key with the function that reads its value, one for the issue and one for its
 * comments, and the same tables serve both the object form and the positional array form.
 * read_wire picks the form, and read_shapes brings in the comments through the second table.
 * Values that are not kept are still read past, and an error at any depth ends the decode and is
 * returned.
 */
#include "hub/issue_wire.h"

#include "system/expected.h"
#include "system/json_reader.h"
#include "system/json_record_table.h"
#include "system/json_writer.h"

namespace bm::hub {

using system::JsonReader;
template <typename T>
using Result = JsonReader::Result<T>;

namespace {

using system::member;
using system::member_with;
using enum system::Presence;

// Takes the record only to match the signature the tables expect; nothing is stored, but a failed
// skip still fails the decode.
[[nodiscard]] Result<void> skip_text(JsonReader& r, auto&) { return r.skip_string(); }
// kWireTable names these readers as constants, so they have to be declared before it although
// their bodies come later.
[[nodiscard]] Result<void> read_status(JsonReader& r, IssueWire& w);
[[nodiscard]] Result<std::vector<Shape>> read_shapes(JsonReader& r);
[[nodiscard]] Result<void> read_follows(JsonReader& r, IssueWire& w);
[[nodiscard]] Result<void> read_due(JsonReader& r, IssueWire& w);

// Only the comment's text is checked, not kept. The row order is the array form's.
constexpr auto kShapeTable = system::record_table<Shape>({
    {"author", member<&Shape::author>},
    {"text", skip_text<Shape>, required},
    {"time", member<&Shape::time>, required},
});

// The row order is the order of the array form.
constexpr auto kWireTable = system::record_table<IssueWire>({
    {"id", member<&IssueWire::id>, required},
    {"title", member<&IssueWire::title>, required},
    {"body", skip_text<IssueWire>, required},
    {"status", read_status, required},
    {"assignee", member<&IssueWire::assignee>, required},
    {"created", member<&IssueWire::created>, required},
    {"updated", member<&IssueWire::updated>, required},
    {"comments", member_with<&IssueWire::comments, read_shapes>, required},
    {"author", member_with<&IssueWire::author, &JsonReader::read_loose_string>},
    {"unseen", member<&IssueWire::unseen>},
    {"mission", member<&IssueWire::mission>},
    {"labels", member<&IssueWire::labels>},
    {"follows", read_follows},
    {"waitingOn", member_with<&IssueWire::waiting_on, &JsonReader::read_loose_string>},
    {"due", read_due},
    {"starting", member_with<&IssueWire::starting, &JsonReader::read_loose_string>},
    {"startFailed", member<&IssueWire::start_failed>},
    {"retried", member_with<&IssueWire::retried, &JsonReader::read_loose_string>},
    {"goalLoop", member<&IssueWire::goal_loop>},
});

// In the array form the table's row order gives the meaning: ["ana", "hi", 5] yields author "ana"
// and time 5, with "hi" read past.
[[nodiscard]] Result<Shape> read_shape(JsonReader& r) {
  Shape shape;
  if (r.peek() == '[')
    BM_TRY(system::read_record_array<kShapeTable>(r, shape, "Shape"));
  else
    BM_TRY(system::read_record_object<kShapeTable>(r, shape));
  return shape;
}

// Keeps one entry per comment in file order; packing relies on that for the comment count and for
// the first comment's author.
[[nodiscard]] Result<std::vector<Shape>> read_shapes(JsonReader& r) {
  return system::read_array_of(r, read_shape);
}

// An unknown word is not an error here: it is kept as Code::other with its text.
[[nodiscard]] Result<void> read_status(JsonReader& r, IssueWire& w) {
  std::string status;
  status = BM_TRY(r.read_string());
  w.status = board_status_from_text(status);
  return {};
}

// Any value but null counts, false too.
[[nodiscard]] Result<void> read_follows(JsonReader& r, IssueWire& w) {
  // take_null uses up the value only when it is null, so any other value has to be skipped next or
  // the reader would stand before it when the next key is due.
  w.follows = !r.take_null();
  if (w.follows) BM_TRY(r.skip_value());
  return {};
}

// A null ends up the same as a missing key. Any other JSON value is kept as parsed, with no check
// of its shape.
[[nodiscard]] Result<void> read_due(JsonReader& r, IssueWire& w) {
  if (r.take_null()) {
    w.due.reset();
    return {};
  }
  Json due;
  due = BM_TRY(r.read_value());
  w.due = std::move(due);
  return {};
}

[[nodiscard]] Result<void> read_wire(JsonReader& r, IssueWire& w) {
  if (r.peek() == '[') return system::read_record_array<kWireTable>(r, w, "IssueWire");
  // Rejected here so that a bare number or string is reported as a wrong type for the whole
  // record, before the object reader starts.
  if (r.peek() != '{') return std::unexpected(r.type_error("struct IssueWire"));
  return system::read_record_object<kWireTable>(r, w);
}

}  // namespace

// For a known code the view is a literal and `other` is ignored; for Code::other it points into
// this object and is valid only while that string is unchanged.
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

// The match is exact, so "Done" or an empty text becomes Code::other and text() gives it back
// unaltered.
BoardStatus board_status_from_text(std::string_view text) {
  using Code = BoardStatus::Code;
  if (text == "todo") return {Code::todo, {}};
  if (text == "waiting") return {Code::waiting, {}};
  if (text == "doing") return {Code::doing, {}};
  if (text == "review") return {Code::review, {}};
  if (text == "done") return {Code::done, {}};
  return {Code::other, std::string(text)};
}

[[nodiscard]] std::expected<IssueWire, std::string> decode_issue_wire(std::string_view text) {
  return system::decode_record_text<IssueWire>(text, read_wire);
}

[[nodiscard]] std::expected<IssueWire, std::string> issue_wire_from_document(const Json& document) {
  // Writing the document out and decoding it again costs a second parse, but holds it to the same
  // rules as the bytes of a file.
  return decode_issue_wire(system::json_text(document));
}

}  // namespace bm::hub
