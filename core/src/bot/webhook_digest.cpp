/*
 * Turns a known sender's webhook body into a WebhookDigest and prepares event text for publishing.
 * Each sender's function reads fields by path, slugs the parts that become the topic, composes a
 * message and may add a ref. A field that is missing or has the wrong type reads as empty or zero,
 * so these functions pick fallbacks instead of reporting errors. They share no state and depend on
 * the body alone, plus an event name for some senders. screen_webhook_topic is a separate last
 * step that takes a finished topic and message.
 */
#include "bot/webhook_digest.h"

#include <fmt/format.h>

#include <cctype>
#include <initializer_list>
#include <limits>
#include <optional>
#include <vector>

#include "browser/read_text_guard.h"
#include "system/log.h"
#include "system/text.h"
#include "system/text_scan.h"
#include "reliability/trust_guard.h"

namespace bm::bot {
namespace {

// The string at a dotted path of object keys; anything else reads as empty.
std::string at(const Json& body, std::string_view path) {
  // Each pass takes one key up to the next dot and steps into that member, so "event.type" looks
  // up event and then type. A node that is not an object ends the walk, so arrays cannot be
  // crossed here; pointer() can do that. A key that itself holds a dot cannot be reached.
  const Json* node = &body;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = path.find('.', start);
    std::string key(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (!node->is_object()) return {};
    auto it = node->find(key);
    if (it == node->end()) return {};
    node = &*it;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return node->is_string() ? node->get<std::string>() : std::string();
}

// Finds a value of any type by JSON pointer, array elements included, as in /commits/0/message.
// The result points into body and must not outlive it; null means the path leads nowhere or could
// not be parsed.
const Json* pointer(const Json& body, const char* where) {
  try {
    Json::json_pointer ptr(where);
    if (!body.contains(ptr)) return nullptr;
    return &body.at(ptr);
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool blank(std::string_view text) { return system::trim(text).empty(); }

// Gives the first value that holds more than white space, in the order listed, so the preferred
// field goes first. The value comes back untrimmed.
std::string first_non_blank(const Json& body, std::initializer_list<std::string_view> paths) {
  for (auto path : paths)
    if (std::string value = at(body, path); !blank(value)) return value;
  return {};
}

std::string first_line(std::string_view text) {
  std::size_t feed = text.find('\n');
  if (feed == std::string_view::npos) return std::string(text);
  std::string_view line = text.substr(0, feed);
  // Drops the carriage return of a CRLF break, so "Fix login\r\nMore" gives "Fix login".
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

std::string trimmed(std::string_view text) { return std::string(system::trim(text)); }

// Makes a ref only from an absolute http or https address; a relative path or another scheme gives
// none. The scheme test is case-sensitive.
std::optional<std::string> link_ref(std::string_view link) {
  std::string value = trimmed(link);
  if (value.starts_with("https://") || value.starts_with("http://")) return "url:" + value;
  return std::nullopt;
}

// " and" the word, or nothing when the word is empty.
std::string spaced(std::string_view word) { return word.empty() ? std::string() : " " + std::string(word); }

std::string with_detail(std::string head, std::string_view detail) {
  return detail.empty() ? head : head + ": " + std::string(detail);
}

// An empty action takes its dot with it: push without an action gives "gitlab.push", while
// merge_request and open give "gitlab.merge_request.open".
std::string dotted(std::string_view prefix, std::string_view kind, std::string_view action) {
  return action.empty() ? fmt::format("{}.{}", prefix, kind) : fmt::format("{}.{}.{}", prefix, kind, action);
}

}  // namespace

// The limit counts output characters, and each code point read adds exactly one, so a multi-byte
// letter becomes a single '_'. Dots are replaced as well: "Deploy v1.2" gives "deploy_v1_2".
// Callers that want dots in a topic put them between slugs.
std::string topic_slug(std::string_view text) {
  std::string lowered = system::to_lower(system::trim(text));
  std::string out;
  for (std::size_t i = 0; i < lowered.size() && out.size() < 32;) {
    auto [cp, length] = system::code_point_at(lowered, i);
    // A reported length of 0 still moves on by one byte, or the loop would stand still until the
    // output was full; that byte becomes '_'.
    i += length ? length : 1;
    bool keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '-';
    out += keep && length ? static_cast<char>(cp) : '_';
  }
  return out;
}

// Reads the inner event object: type message with text "hi" gives topic slack.message and message
// "Slack message: hi".
WebhookDigest slack_event_digest(const Json& body) {
  std::string kind = topic_slug(at(body, "event.type"));
  if (kind.empty()) kind = "event";
  std::string text = trimmed(first_line(at(body, "event.text")));
  WebhookDigest out;
  out.topic = "slack." + kind;
  out.message = with_detail(fmt::format("Slack {}", kind), text);
  out.ref = link_ref(first_non_blank(body, {"event.permalink", "event.url"}));
  return out;
}

// The slug of the caller's event name picks the branch, and with it the wording and the fields
// read. A name without a branch of its own still gives a digest from action, repository and
// sender, but no ref.
WebhookDigest github_event_digest(std::string_view event_name, const Json& body) {
  std::string event = topic_slug(event_name);
  std::string repo = at(body, "repository.full_name");
  if (repo.empty()) repo = "the repository";
  std::string login = at(body, "sender.login");
  std::string by = login.empty() ? std::string() : " by " + login;
  std::string action = topic_slug(at(body, "action"));
  // Gives 0 for a missing or non-integer number. An unsigned value above the signed 64-bit maximum
  // would change in the conversion, so it gives 0 too.
  auto number = [&](const char* where) -> std::int64_t {
    const Json* value = pointer(body, where);
    if (!value || !value->is_number_integer()) return 0;
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      return 0;
    return value->get<std::int64_t>();
  };
  // Stricter than link_ref: only https is taken, and nothing is trimmed, so a leading space means
  // no ref.
  auto html_link = [&](std::string_view path) -> std::optional<std::string> {
    std::string link = at(body, path);
    if (link.size() > 7 && link.starts_with("https://")) return "url:" + link;
    return std::nullopt;
  };
  WebhookDigest out;
  if (event == "pull_request") {
    const Json* merged = pointer(body, "/pull_request/merged");
    // A closed pull request counts as merged only when the flag is boolean true, so the topic
    // tells the two outcomes apart. Number 42, closed and merged, gives github.pull_request.merged
    // and a message starting "pull request #42 merged in".
    std::string act = action == "closed" && merged && merged->is_boolean() && merged->get<bool>() ? "merged" : action;
    out.topic = "github.pull_request." + act;
    out.message = fmt::format("pull request #{} {} in {}{}: {}", number("/pull_request/number"), act, repo, by,
                              at(body, "pull_request.title"));
    out.ref = html_link("pull_request.html_url");
  } else if (event == "issues") {
    out.topic = "github.issues." + action;
    out.message =
        fmt::format("issue #{} {} in {}{}: {}", number("/issue/number"), action, repo, by, at(body, "issue.title"));
    out.ref = html_link("issue.html_url");
  } else if (event == "workflow_run") {
    // A conclusion that is null or missing, as in a run still going, reads as empty, and the
    // action takes its place in both topic and message.
    std::string state = topic_slug(at(body, "workflow_run.conclusion"));
    if (state.empty()) state = action;
    out.topic = "github.workflow_run." + state;
    out.message = fmt::format("workflow {} {} on {} in {}", at(body, "workflow_run.name"), state,
                              at(body, "workflow_run.head_branch"), repo);
    out.ref = html_link("workflow_run.html_url");
  } else if (event == "push") {
    const Json* commits = pointer(body, "/commits");
    std::size_t count = commits && commits->is_array() ? commits->size() : 0;
    std::string ref = at(body, "ref");
    // refs/heads/main is shown as main and refs/tags/v2 as v2. At most one prefix is removed.
    for (std::string_view prefix : {"refs/heads/", "refs/tags/"})
      if (ref.starts_with(prefix)) {
        ref.erase(0, prefix.size());
        break;
      }
    std::string head = first_line(at(body, "head_commit.message"));
    std::string tail = head.empty() ? std::string() : ": " + head;
    out.topic = "github.push";
    out.message = fmt::format("{} commit(s) pushed to {} in {}{}{}", count, ref, repo, by, tail);
    std::string after = at(body, "after");
    // The ref needs at least 7 characters, all hex digits, and keeps the first 12. The cast
    // matters because isxdigit is undefined for the negative values a plain char can hold.
    bool hex = after.size() >= 7;
    for (char c : after) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    if (hex) out.ref = "commit:" + after.substr(0, 12);
  } else if (event == "ping") {
    out.topic = "github.ping";
    out.message = fmt::format("GitHub reached this webhook for {}", repo);
  } else {
    out.topic = action.empty() ? "github." + event : fmt::format("github.{}.{}", event, action);
    out.message = fmt::format("{}{} in {}{}", event, spaced(action), repo, by);
  }
  return out;
}

// object_kind in the body wins over the caller's event name, which would turn "Push Hook" into
// push_hook.
WebhookDigest gitlab_event_digest(std::string_view event_name, const Json& body) {
  std::string kind_text = at(body, "object_kind");
  std::string kind = topic_slug(kind_text.empty() ? std::string(event_name) : kind_text);
  if (kind.empty()) kind = "event";
  std::string action =
      topic_slug(first_non_blank(body, {"object_attributes.action", "object_attributes.status", "action"}));
  std::string project = first_non_blank(body, {"project.path_with_namespace", "repository.name"});
  if (project.empty()) project = "the project";
  std::string user = first_non_blank(body, {"user.username", "user_username", "user_name"});
  std::string by = user.empty() ? std::string() : " by " + user;
  // The detail is the first of these with visible text: the object's title, the first line of the
  // first commit message, the object's ref. If none has any, with_detail leaves out the colon.
  std::string detail = at(body, "object_attributes.title");
  if (blank(detail)) {
    std::string commit;
    if (const Json* message = pointer(body, "/commits/0/message"); message && message->is_string())
      commit = first_line(message->get<std::string>());
    detail = blank(commit) ? at(body, "object_attributes.ref") : commit;
    if (blank(detail)) detail.clear();
  }
  detail = trimmed(detail);
  WebhookDigest out;
  out.topic = dotted("gitlab", kind, action);
  out.message = with_detail(fmt::format("GitLab {}{} in {}{}", kind, spaced(action), project, by), detail);
  out.ref = link_ref(first_non_blank(body, {"object_attributes.url", "project.web_url", "repository.homepage"}));
  return out;
}

WebhookDigest linear_event_digest(std::string_view event_name, const Json& body) {
  std::string type = at(body, "type");
  std::string kind = topic_slug(type.empty() ? std::string(event_name) : type);
  std::string action = topic_slug(at(body, "action"));
  std::string identifier = at(body, "data.identifier"), title = at(body, "data.title");
  std::string headline;
  // ABC-12 with "Fix login" gives "ABC-12 Fix login", and one without the other stands alone. With
  // neither, the first line of data.body serves as headline.
  if (!identifier.empty() && !title.empty()) headline = identifier + " " + title;
  else if (!identifier.empty() || !title.empty()) headline = identifier.empty() ? title : identifier;
  else headline = first_line(at(body, "data.body"));
  headline = trimmed(headline);
  WebhookDigest out;
  out.topic = dotted("linear", kind, action);
  out.message = with_detail(fmt::format("Linear {}{}", kind, spaced(action)), headline);
  out.ref = link_ref(at(body, "url"));
  return out;
}

WebhookDigest sentry_event_digest(std::string_view resource_name, const Json& body) {
  std::string resource = topic_slug(resource_name);
  std::string action = topic_slug(at(body, "action"));
  // The places are tried in this order whatever the resource is, with the title directly under
  // data as the last choice.
  std::string title =
      trimmed(first_non_blank(body, {"data.issue.title", "data.error.title", "data.event.title", "data.title"}));
  WebhookDigest out;
  out.topic = dotted("sentry", resource, action);
  out.message = with_detail(fmt::format("Sentry {}{}", resource, spaced(action)), title);
  out.ref = link_ref(first_non_blank(
      body, {"data.issue.permalink", "data.error.web_url", "data.event.web_url", "data.web_url", "url"}));
  return out;
}

WebhookDigest pagerduty_event_digest(const Json& body) {
  std::string type = at(body, "event.event_type");
  std::string kind;
  std::size_t start = 0;
  // The type is slugged piece by piece because topic_slug would replace its dots:
  // "incident.triggered" keeps its form instead of becoming "incident_triggered". Empty pieces are
  // dropped, so no doubled or trailing dot reaches the topic.
  while (true) {
    std::size_t dot = type.find('.', start);
    std::string piece = topic_slug(std::string_view(type).substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (!piece.empty()) kind += (kind.empty() ? "" : ".") + piece;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (kind.empty()) kind = "event";
  std::string title = trimmed(first_non_blank(body, {"event.data.title", "event.data.summary"}));
  // Service and urgency appear only when present: "Checkout" and "high" give " [Checkout, high]",
  // and with neither the brackets go too.
  std::vector<std::string> tags;
  for (auto path : {"event.data.service.summary", "event.data.urgency"})
    if (std::string tag = trimmed(at(body, path)); !tag.empty()) tags.push_back(tag);
  std::string tag_text = tags.empty() ? std::string() : fmt::format(" [{}]", fmt::join(tags, ", "));
  WebhookDigest out;
  out.topic = "pagerduty." + kind;
  out.message = with_detail(fmt::format("PagerDuty {}{}", kind, tag_text), title);
  out.ref = link_ref(first_non_blank(body, {"event.data.html_url", "event.data.self"}));
  return out;
}

std::string screen_webhook_topic(std::string_view topic, std::string_view message) {
  // Detected phrases are only logged. The message is neither changed nor held back for them, and
  // it is wrapped below whether or not there were any.
  auto signals = browser::looks_like_prompt_injection(message);
  if (!signals.empty()) {
    std::vector<std::string> quoted;
    for (const auto& name : signals) quoted.push_back("\"" + name + "\"");
    system::log_line("webhook", fmt::format("prompt injection signals detected in webhook topic '{}': [{}]", topic,
                                            fmt::join(quoted, ", ")));
  }
  return reliability::wrap_untrusted(fmt::format("webhook:{}", topic), message);
}

}  // namespace bm::bot
