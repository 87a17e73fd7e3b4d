#include "hub/issue_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "system/json_reader.h"
#include "system/json_writer.h"

namespace bm::hub {

using system::JsonReader;
template <typename T>
using Result = JsonReader::Result<T>;

namespace {

constexpr std::array<std::string_view, 11> kIssueKeys = {
    "id", "title", "body", "status", "assignee", "created", "updated", "comments", "unseen", "mission", "labels"};
constexpr std::array<std::string_view, 4> kCommentKeys = {"author", "text", "time", "app"};

Result<Comment> read_comment(JsonReader& r) {
  Comment c;
  system::SeenKeys seen;
  BM_JSON_CHECK(r.begin_object());
  while (true) {
    std::optional<std::string_view> key;
    BM_JSON_READ(key, r.next_key());
    if (!key) break;
    int index = system::key_index(kCommentKeys, *key);
    if (index < 0) {
      BM_JSON_CHECK(system::read_extra_value(r, *key, c.extra));
      continue;
    }
    if (!seen.mark(index)) return std::unexpected(r.error(system::duplicate_field(*key)));
    switch (index) {
      case 0:
        BM_JSON_READ(c.author, r.read_string());
        break;
      case 1:
        BM_JSON_READ(c.text, r.read_string());
        break;
      case 2:
        BM_JSON_READ(c.time, r.read_f64());
        break;
      case 3:
        BM_JSON_READ(c.app, r.read_opt_bool());
        break;
    }
  }
  for (int required : {0, 1, 2})
    if (!seen.has(required)) return std::unexpected(r.error(system::missing_field(kCommentKeys[required])));
  return c;
}

Result<Issue> read_issue(JsonReader& r) {
  Issue issue;
  system::SeenKeys seen;
  BM_JSON_CHECK(r.begin_object());
  while (true) {
    std::optional<std::string_view> key;
    BM_JSON_READ(key, r.next_key());
    if (!key) break;
    int index = system::key_index(kIssueKeys, *key);
    if (index < 0) {
      BM_JSON_CHECK(system::read_extra_value(r, *key, issue.extra));
      continue;
    }
    if (!seen.mark(index)) return std::unexpected(r.error(system::duplicate_field(*key)));
    switch (index) {
      case 0:
        BM_JSON_READ(issue.id, r.read_i64());
        break;
      case 1:
        BM_JSON_READ(issue.title, r.read_string());
        break;
      case 2:
        BM_JSON_READ(issue.body, r.read_string());
        break;
      case 3:
        BM_JSON_READ(issue.status, r.read_string());
        break;
      case 4:
        BM_JSON_READ(issue.assignee, r.read_string());
        break;
      case 5:
        BM_JSON_READ(issue.created, r.read_f64());
        break;
      case 6:
        BM_JSON_READ(issue.updated, r.read_f64());
        break;
      case 7: {
        BM_JSON_CHECK(r.begin_array());
        while (true) {
          bool more = false;
          BM_JSON_READ(more, r.next_element());
          if (!more) break;
          Comment c;
          BM_JSON_READ(c, read_comment(r));
          issue.comments.push_back(std::move(c));
        }
        break;
      }
      case 8:
        BM_JSON_READ(issue.unseen, r.read_opt_bool());
        break;
      case 9:
        BM_JSON_READ(issue.mission, r.read_opt_i64());
        break;
      case 10:
        if (r.take_null()) {
          issue.labels.reset();
        } else {
          std::vector<std::string> labels;
          BM_JSON_READ(labels, system::read_string_array(r));
          issue.labels = std::move(labels);
        }
        break;
    }
  }
  for (int required = 0; required < 8; ++required)
    if (!seen.has(required)) return std::unexpected(r.error(system::missing_field(kIssueKeys[required])));
  return issue;
}

}  // namespace

std::expected<Issue, std::string> decode_issue(std::string_view text) {
  JsonReader reader(text);
  Issue issue;
  BM_JSON_READ(issue, read_issue(reader));
  BM_JSON_CHECK(reader.expect_end());
  return issue;
}

std::expected<Issue, std::string> issue_from_document(const Json& document) {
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
    system::push_extra_keys(cw, c.extra, kCommentKeys);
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
  system::push_extra_keys(w, issue.extra, kIssueKeys);
  w.close();
  return out;
}

std::expected<SavedFile, std::string> serialize_issue(const std::filesystem::path& hub_folder, const Issue& issue,
                                                      const std::filesystem::path& path) {
  return save_file_bytes(hub_folder, encode_issue(issue), path);
}

}  // namespace bm::hub
