/*
 * Turns the reviews and comments of a pull request, as GitHub JSON, into feedback items. Both
 * builders drop what isn't open feedback, then ask `counts` whether the writer matters, and then
 * give the item a key made of the pull request number, its kind and an id. The helpers read JSON
 * leniently: a missing or wrongly typed field becomes an empty value instead of an error. They
 * also accept more than one spelling for several fields.
 */
#include "mission/pr_watch/feedback.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "system/log.h"
#include "system/text.h"

namespace bm::mission {
namespace {

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The pointer refers into the given object and lasts only as long as that object does.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string trimmed_string(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || !value->is_string()) return {};
  return std::string(system::trim(value->get_ref<const std::string&>()));
}

// Fractions, text and negative numbers give none. Unsigned values are returned before the signed
// read, so numbers above the signed 64-bit limit survive.
std::optional<std::uint64_t> non_negative(const Json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  auto n = value->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

// Whether the writer is someone whose feedback the watch acts on; outsiders are logged.
bool counts(const Json& element, const std::string& author, std::uint64_t pr_number, std::string_view self_login) {
  // Bots and the user's own account are dropped without a log line; only outsiders are logged.
  if (is_bot_or_self(author, self_login)) return false;
  if (!is_teammate(element)) {
    system::log_line("pr-watch", fmt::format("feedback on PR #{} ignored: its author is not an owner, member or "
                                             "collaborator",
                                             pr_number));
    return false;
  }
  return true;
}

}  // namespace

// Tries `author` as plain text, then `author.login`, then `user.login`. An `author` object without
// a text login still falls through to `user`.
std::string pr_author_login(const Json& object) {
  if (const Json* author = member(object, "author")) {
    if (author->is_string()) return std::string(system::trim(author->get_ref<const std::string&>()));
    if (const Json* login = member(*author, "login"); login && login->is_string())
      return std::string(system::trim(login->get_ref<const std::string&>()));
  }
  if (const Json* user = member(object, "user"))
    if (const Json* login = member(*user, "login"); login && login->is_string())
      return std::string(system::trim(login->get_ref<const std::string&>()));
  return {};
}

bool is_bot_or_self(std::string_view login_given, std::string_view self_given) {
  const std::string login = system::to_lower_ascii(system::trim(login_given));
  const std::string self = system::to_lower_ascii(system::trim(self_given));
  // An unknown writer is treated like a bot, so feedback without a login is ignored.
  if (login.empty()) return true;
  if (!self.empty() && login == self) return true;
  if (login.ends_with("[bot]") || login.ends_with("-bot") || login.ends_with("_bot")) return true;
  // Entries must be lower case, because the login is folded before the comparison.
  static constexpr std::string_view kBots[] = {"vercel",     "codecov",        "mergify",       "netlify",
                                               "renovate",   "dependabot",     "github-actions", "brindlemor-bot"};
  return std::find(std::begin(kBots), std::end(kBots), login) != std::end(kBots);
}

// A missing or non-text association counts as an outsider. The second spelling is tried only when
// the first key is absent.
bool is_teammate(const Json& object) {
  const Json* association = member(object, "authorAssociation");
  if (!association) association = member(object, "author_association");
  if (!association || !association->is_string()) return false;
  std::string role = upper_ascii(system::trim(association->get_ref<const std::string&>()));
  return role == "OWNER" || role == "MEMBER" || role == "COLLABORATOR";
}

std::optional<std::string> feedback_id(const Json& object) {
  const Json* id = member(object, "id");
  if (!id) id = member(object, "databaseId");
  if (!id) return std::nullopt;
  if (id->is_string()) {
    const auto& text = id->get_ref<const std::string&>();
    if (system::trim(text).empty()) return std::nullopt;
    // Trimming only tests for blank text; the id itself is returned as it came.
    return text;
  }
  if (auto n = non_negative(id)) return std::to_string(*n);
  return std::nullopt;
}

std::vector<FeedbackItem> review_items(std::uint64_t pr_number, std::string_view self_login, const Json& reviews) {
  std::vector<FeedbackItem> items;
  if (!reviews.is_array()) return items;
  for (std::size_t i = 0; i < reviews.size(); ++i) {
    const Json& review = reviews[i];
    // Approvals and plain review comments are left out here, and the state may be in any case.
    if (upper_ascii(trimmed_string(review, "state")) != "CHANGES_REQUESTED") continue;
    std::string author = pr_author_login(review);
    if (!counts(review, author, pr_number, self_login)) continue;
    std::string body = trimmed_string(review, "body");
    // A review can request changes without any text, and it still has to reach the worker. Empty
    // comments, in contrast, are skipped.
    if (body.empty()) body = "Reviewer requested changes on this pull request.";
    // Without an id, the position in the full array stands in, skipped reviews included. The third
    // review of pull request 12 gets the key "pr:12:review:review-2".
    std::string id = feedback_id(review).value_or(fmt::format("review-{}", i));
    items.push_back({std::nullopt, fmt::format("pr:{}:review:{}", pr_number, id), id, std::move(author),
                     "CHANGES_REQUESTED", std::move(body), std::nullopt});
  }
  return items;
}

std::vector<FeedbackItem> comment_items(std::uint64_t pr_number, std::string_view self_login, const Json& comments) {
  std::vector<FeedbackItem> items;
  if (!comments.is_array()) return items;
  for (std::size_t i = 0; i < comments.size(); ++i) {
    const Json& comment = comments[i];
    const Json* is_resolved = member(comment, "isResolved");
    // A boolean `isResolved` decides alone; `resolved` is consulted only when the first is missing
    // or not a boolean.
    if (is_resolved && is_resolved->is_boolean()) {
      if (is_resolved->get<bool>()) continue;
    } else if (const Json* resolved = member(comment, "resolved");
               resolved && resolved->is_boolean() && resolved->get<bool>()) {
      continue;
    }
    std::string author = pr_author_login(comment);
    if (!counts(comment, author, pr_number, self_login)) continue;
    std::string body = trimmed_string(comment, "body");
    if (body.empty()) continue;
    std::optional<std::string> path;
    if (std::string p = trimmed_string(comment, "path"); !p.empty()) path = std::move(p);
    std::optional<std::uint64_t> line = non_negative(member(comment, "line"));
    // GitHub leaves `line` null once a comment is outdated, so the line it was first written on is
    // used. With neither, the item has no line.
    if (!line) line = non_negative(member(comment, "original_line"));
    std::string id = feedback_id(comment).value_or(fmt::format("comment-{}", i));
    items.push_back({line, fmt::format("pr:{}:comment:{}", pr_number, id), id, std::move(author), "COMMENT",
                     std::move(body), std::move(path)});
  }
  return items;
}

}  // namespace bm::mission
