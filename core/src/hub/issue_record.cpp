#include "hub/issue_record.h"

#include <fmt/format.h>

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

[[nodiscard]] Result<std::vector<Comment>> read_comments(JsonReader& r);

constexpr auto kCommentTable = system::record_table<Comment>({
    {"author", member<&Comment::author>, required},
    {"text", member<&Comment::text>, required},
    {"time", member<&Comment::time>, required},
    {"app", member<&Comment::app>},
});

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
  std::vector<Comment> comments;
  BM_TRY(r.begin_array());
  while (true) {
    bool more = false;
    more = BM_TRY(r.next_element());
    if (!more) return comments;
    Comment c;
    BM_TRY((system::read_record_object<kCommentTable, &Comment::extra>(r, c)));
    comments.push_back(std::move(c));
  }
}

[[nodiscard]] Result<void> read_issue(JsonReader& r, Issue& issue) {
  return system::read_record_object<kIssueTable, &Issue::extra>(r, issue);
}

}  // namespace

[[nodiscard]] std::expected<Issue, std::string> decode_issue(std::string_view text) {
  return system::decode_record_text<Issue>(text, read_issue);
}

[[nodiscard]] std::expected<Issue, std::string> issue_from_document(const Json& document) {
  return decode_issue(document.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string encode_issue(const Issue& issue) {
  std::string out;
  out.reserve(128);
  system::CompactObjectWriter w(out);
  w.key("id") += fmt::format("{}", issue.id);
  system::push_plain_json_string(w.key("title"), issue.title);
  system::push_plain_json_string(w.key("body"), issue.body);
  system::push_plain_json_string(w.key("status"), issue.status);
  system::push_plain_json_string(w.key("assignee"), issue.assignee);
  system::push_json_float(w.key("created"), issue.created);
  system::push_json_float(w.key("updated"), issue.updated);
  std::string& comments = w.key("comments");
  comments += '[';
  for (std::size_t i = 0; i < issue.comments.size(); ++i) {
    const Comment& c = issue.comments[i];
    if (i) comments += ',';
    system::CompactObjectWriter cw(comments);
    system::push_plain_json_string(cw.key("author"), c.author);
    system::push_plain_json_string(cw.key("text"), c.text);
    system::push_json_float(cw.key("time"), c.time);
    if (c.app) cw.key("app") += *c.app ? "true" : "false";
    system::push_extra_keys(cw, c.extra, kCommentTable.keys());
    cw.close();
  }
  comments += ']';
  if (issue.unseen) w.key("unseen") += *issue.unseen ? "true" : "false";
  if (issue.mission) w.key("mission") += fmt::format("{}", *issue.mission);
  if (issue.labels) {
    std::string& labels = w.key("labels");
    labels += '[';
    for (std::size_t i = 0; i < issue.labels->size(); ++i) {
      if (i) labels += ',';
      system::push_plain_json_string(labels, (*issue.labels)[i]);
    }
    labels += ']';
  }
  system::push_extra_keys(w, issue.extra, kIssueTable.keys());
  w.close();
  return out;
}

[[nodiscard]] std::expected<SavedFile, std::string> serialize_issue(const std::filesystem::path& hub_folder, const Issue& issue,
                                                      const std::filesystem::path& path) {
  return save_file_bytes(hub_folder, encode_issue(issue), path);
}

}  // namespace bm::hub
