/*
 * Turns issue files into typed records and back. Two tables tie each JSON key to its field and say
 * which keys must be present; keys outside the tables go into the record's `extra`. Reading is
 * driven by the tables, while writing lists the typed keys by hand, so a new field has to be added
 * to the struct, the table and the writer together. Saving encodes the record and passes the bytes
 * on to the shared file writer.
 */
#include "hub/issue_record.h"

#include <fmt/format.h>

#include "system/expected.h"
#include "system/json_reader.h"
#include "system/json_record_table.h"
#include "system/json_writer.h"

namespace bm::hub {

using system::JsonReader;
// Shortens the reader's result type, which carries either a value or the reader's error.
template <typename T>
using Result = JsonReader::Result<T>;

namespace {

using system::member;
using system::member_with;
using enum system::Presence;

// Declared ahead of its body because the issue table below names it as a template argument, while
// the body needs the comment table.
[[nodiscard]] Result<std::vector<Comment>> read_comments(JsonReader& r);

constexpr auto kCommentTable = system::record_table<Comment>({
    {"author", member<&Comment::author>, required},
    {"text", member<&Comment::text>, required},
    {"time", member<&Comment::time>, required},
    {"app", member<&Comment::app>},
});

// Keys marked required must be in the file; `unseen`, `mission` and `labels` may be missing and
// then stay unset, which differs from false, zero or an empty list.
constexpr auto kIssueTable = system::record_table<Issue>({
    {"id", member<&Issue::id>, required},
    {"title", member<&Issue::title>, required},
    {"body", member<&Issue::body>, required},
    {"status", member<&Issue::status>, required},
    {"assignee", member<&Issue::assignee>, required},
    {"created", member<&Issue::created>, required},
    {"updated", member<&Issue::updated>, required},
    {"comments", member_with<&Issue::comments, read_comments>, required},
    {"unseen", member<&Issue::unseen>},
    {"mission", member<&Issue::mission>},
    {"labels", member<&Issue::labels>},
});

[[nodiscard]] Result<std::vector<Comment>> read_comments(JsonReader& r) {
  return system::read_array_of(r, [](JsonReader& reader) -> Result<Comment> {
    Comment c;
    // The first comment that fails to read ends the whole array with its error, so an issue is
    // never returned with some comments silently dropped.
    BM_TRY((system::read_record_object<kCommentTable, &Comment::extra>(reader, c)));
    return c;
  });
}

[[nodiscard]] Result<void> read_issue(JsonReader& r, Issue& issue) {
  return system::read_record_object<kIssueTable, &Issue::extra>(r, issue);
}

}  // namespace

[[nodiscard]] std::expected<Issue, std::string> decode_issue(std::string_view text) {
  return system::decode_record_text<Issue>(text, read_issue);
}

// Writes the document back to text and decodes that, so both entry points apply the same rules, at
// the cost of a second parse.
[[nodiscard]] std::expected<Issue, std::string> issue_from_document(const Json& document) {
  return decode_issue(system::json_text(document));
}

// The order of the calls is the order of the keys in the file. Optional fields are left out when
// unset, but a set `labels` is written even when it is empty, as `[]`, so that the difference
// survives a round trip.
std::string encode_issue(const Issue& issue) {
  system::JsonWriter w;
  w.begin_object();
  w.key("id");
  w.integer(issue.id);
  w.key("title");
  w.string(issue.title);
  w.key("body");
  w.string(issue.body);
  w.key("status");
  w.string(issue.status);
  w.key("assignee");
  w.string(issue.assignee);
  w.key("created");
  w.floating(issue.created);
  w.key("updated");
  w.floating(issue.updated);
  w.key("comments");
  w.begin_array();
  for (const Comment& c : issue.comments) {
    w.begin_object();
    w.key("author");
    w.string(c.author);
    w.key("text");
    w.string(c.text);
    w.key("time");
    w.floating(c.time);
    w.entry_if("app", c.app);
    w.entries(c.extra, kCommentTable.keys());
    w.end_object();
  }
  w.end_array();
  w.entry_if("unseen", issue.unseen);
  w.entry_if("mission", issue.mission);
  if (issue.labels) {
    w.key("labels");
    w.begin_array();
    for (const auto& label : *issue.labels) w.string(label);
    w.end_array();
  }
  // Extra keys come after the typed ones. The table's key list is passed along, so it must name
  // each key written by hand above.
  w.entries(issue.extra, kIssueTable.keys());
  w.end_object();
  return w.take();
}

[[nodiscard]] std::expected<SavedFile, std::string> serialize_issue(const std::filesystem::path& hub_folder, const Issue& issue,
                                                      const std::filesystem::path& path) {
  return save_file_bytes(hub_folder, encode_issue(issue), path);
}

}  // namespace bm::hub
