/*
 * Answers the agent's requests to list, read, move and comment on a project's documents. Handlers
 * that take a document turn the given name or reference into a stored name with resolve_doc_ref
 * first, then leave the file work to helpers and pass a helper's error back unchanged. The listing
 * joins two sources, the files that exist and the saved parent links, and has to cope when they
 * disagree. A comment is stored before it is announced, so the bots never hear of one that failed
 * to save.
 */
#include "tools/doc_tools.h"

#include <fmt/format.h>

#include <map>
#include <unordered_set>

#include "hub/app_events.h"
#include "hub/doc_names.h"
#include "search/search_tool.h"
#include "store/store_projects.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "tools/doc_files.h"
#include "system/tool_argument.h"

namespace bm::mcp {
namespace fs = std::filesystem;

namespace {

using Children = std::map<std::string, std::vector<std::string>>;

// Adds a document and then everything under it, parents before children, siblings in the order
// doc_list grouped them. The shown set is shared by all walks of one listing, so a document
// appears once, at the place where it was first reached.
void walk_doc_tree(const std::string& name, std::size_t depth, const Children& children,
                   std::unordered_set<std::string>& shown, std::vector<std::pair<std::string, std::size_t>>& out) {
  // The name is marked before its children are visited. With A under B and B under A, a walk from
  // A adds A at depth 0 and B at depth 1, then meets A again and stops; without this the recursion
  // would not end.
  if (!shown.insert(name).second) return;
  out.emplace_back(name, depth);
  if (auto it = children.find(name); it != children.end())
    for (const std::string& child : it->second) walk_doc_tree(child, depth + 1, children, shown, out);
}

// The folder name without its hash suffix, which is the form a caller's project argument is
// compared with and the form replies show.
std::string display_name(const fs::path& hub) { return strip_hash_suffix(system::utf8_lossy(hub.filename().string())); }

// Tells the project's bots that a document was commented on, and hands the comment to
// the bots it names.
void announce_comment(const fs::path& hub, const std::string& document, const std::string& author,
                      const std::string& message, const std::string& text) {
  // A document without a reference is still announced, under its name in place of an id.
  std::string reference = doc_reference(hub, document).value_or("doc:" + document);
  std::string shown(system::utf8_first_chars(message, 300));
  // A blank author is sent as an empty actor, so the event does not carry a name made of spaces.
  bool named = !system::trim(author).empty();
  hub::emit_app_event(hub, "doc.comment", fmt::format("'{}' {}", document, shown), reference,
                      named ? std::string_view(author) : std::string_view());
  // The comment is routed only when it opens with @ after leading blanks: "@ann look" is handed
  // on, "look, @ann" is not. The routed text is the whole comment, not the summary that was cut to
  // 300 characters.
  if (system::trim(text).starts_with('@'))
    hub::route_mentions(search::data_dir_of_hub(hub), hub, author, text, reference);
}

}  // namespace

// Lists the documents as an indented tree, each with its id where it has one.
ToolReply doc_list(const HubCall& call, const Json&) {
  const fs::path& hub = call.project.hub_dir;
  std::vector<std::string> names = list_doc_files(hub);
  Json tree = load_doc_tree(hub);
  std::map<std::string, std::string> parent_of;
  // A missing or malformed parents entry leaves the map empty, and a parent that is not a string
  // is skipped; the documents concerned are then listed at the top.
  if (auto parents = tree.find("parents"); parents != tree.end() && parents->is_object())
    for (auto& [child, parent] : parents->items())
      if (parent.is_string()) parent_of[child] = parent.get<std::string>();
  // Grouped from the existing files, so a saved link whose child is gone adds no line. The parent
  // used as key may itself be missing.
  Children children;
  for (const std::string& name : names)
    if (auto it = parent_of.find(name); it != parent_of.end()) children[it->second].push_back(name);
  std::unordered_set<std::string> shown;
  std::vector<std::pair<std::string, std::size_t>> walked;
  // The first pass starts only from documents without a parent. With A at the top, B under A and C
  // under a missing X, it gives A and B; the second pass then finds both already shown and adds C
  // at depth 0.
  for (const std::string& name : names)
    if (!parent_of.contains(name)) walk_doc_tree(name, 0, children, shown, walked);
  // Documents under a missing parent, or caught in a cycle, still show, after the trees.
  for (const std::string& name : names) walk_doc_tree(name, 0, children, shown, walked);
  // An error here fails the whole listing; no partial list without ids is returned.
  auto ids = assign_doc_ids(hub, names);
  if (!ids) return std::unexpected(ids.error());
  std::string text;
  for (const auto& [name, depth] : walked) {
    if (!text.empty()) text += '\n';
    // Two spaces for each level, so a document at depth 2 is indented by four.
    text += std::string(depth * 2, ' ') + name;
    if (auto id = ids->find(name); id != ids->end()) text += fmt::format(" (doc:{})", id->second);
  }
  return text.empty() ? std::string("(no documents)") : text;
}

// Returns the document's text with its open comments straight after it. Both are read under the
// resolved name, so a reference and a plain name give the same answer.
ToolReply doc_read(const HubCall& call, const Json& arguments) {
  auto given = string_arg(arguments, "name");
  if (!given) return std::unexpected(system::argument_problem(arguments, "name", system::ArgumentKind::text));
  const fs::path& hub = call.project.hub_dir;
  std::string name = resolve_doc_ref(hub, *given);
  auto text = read_doc(hub, name);
  if (!text) return std::unexpected(text.error());
  return *text + open_comments_text(hub, name);
}

// Moves a document, along with the documents under it, to another project's notes. Approval is
// checked before the target is looked up, so a refused caller does not learn whether that project
// exists.
ToolReply doc_move(const HubCall& call, const Json& arguments, const ToolCallContext& context) {
  auto name = string_arg(arguments, "name");
  auto project = string_arg(arguments, "project");
  if (!name || name->empty() || !project || project->empty())
    return std::unexpected(std::string("doc_move needs name and project."));
  const HubContext& own = call.project;
  const fs::path data = system::data_dir();
  // Compared without regard to case. The project's own name needs no approval here, and neither
  // does "career"; other targets need approval "all".
  bool other = system::to_lower(*project) != system::to_lower(display_name(own.hub_dir));
  bool all = approval_is_all(own, data);
  if (other && system::to_lower(*project) != "career" && !all) {
    system::log_line("doc", fmt::format("doc_move by {} to project '{}' refused: approval is not all", context.caller,
                                        *project));
    return std::unexpected(std::string("Moving a document to another project requires approval \"all\"."));
  }
  auto target = find_hub_project(data, *project, all);
  if (!target) return std::unexpected(target.error());
  // The reference is resolved in the hub the document leaves, since that is where its name has
  // meaning.
  std::string key = resolve_doc_ref(own.hub_dir, *name);
  auto moved = move_doc_to_project(own.hub_dir, key, target->hub_dir);
  if (!moved) return std::unexpected(moved.error());
  // The first moved name is the document itself and the rest were under it: three names give "with
  // the 2 documents under it", one gives no addition.
  std::string children =
      moved->size() > 1 ? fmt::format(" with the {} documents under it", moved->size() - 1) : std::string();
  return fmt::format("moved {} to the notes of project {}{}", moved->front(), display_name(target->hub_dir), children);
}

// Works in two modes: with an id it answers or resolves that comment, and without one it puts a
// new comment on quoted words.
ToolReply doc_comment(const HubCall& call, const Json& arguments, const ToolCallContext& context) {
  auto given = string_arg(arguments, "name");
  if (!given) return std::unexpected(system::argument_problem(arguments, "name", system::ArgumentKind::text));
  const fs::path& hub = call.project.hub_dir;
  const std::string document = hub::doc_key(resolve_doc_ref(hub, *given));
  const std::string& who = context.caller;
  // A blank id counts as none, so the call is then taken as a new comment and needs quote and
  // text.
  const std::string id = std::string(system::trim(string_arg(arguments, "id").value_or("")));
  const std::string text = std::string(system::trim(string_arg(arguments, "text").value_or("")));
  const bool resolve = bool_arg(arguments, "resolve");

  if (!id.empty()) {
    if (text.empty() && !resolve)
      return std::unexpected(std::string("doc_comment with an id needs text, resolve true, or both."));
    // The reply goes before the resolve. If it fails, the comment stays open; if only the resolve
    // fails, the reply has already been stored and announced.
    if (!text.empty()) {
      if (auto replied = reply_to_doc_comment(hub, document, id, who, text); !replied)
        return std::unexpected(replied.error());
      announce_comment(hub, document, who, fmt::format("comment {} answered by {}: {}", id, who, document), text);
    }
    if (resolve)
      if (auto resolved = resolve_doc_comment(hub, document, id); !resolved) return std::unexpected(resolved.error());
    // Empty text here implies resolve is true, because the call with neither was turned away
    // above.
    std::string_view done = text.empty() ? "resolved" : resolve ? "replied and resolved" : "replied";
    return fmt::format("comment {} on {}: {}", id, document, done);
  }

  // The quote is passed on exactly as given, unlike id and text, which are trimmed.
  auto quote = string_arg(arguments, "quote");
  if (!quote || quote->empty() || text.empty())
    return std::unexpected(
        std::string("doc_comment needs id (to answer a comment) or quote and text (to comment on those words)."));
  auto added = add_doc_comment(hub, document, *quote, who, text);
  if (!added) return std::unexpected(added.error());
  announce_comment(hub, document, who, fmt::format("comment {} by {}: {}", *added, who, document), text);
  return fmt::format("comment {} put on \"{}\" in {}", *added, system::utf8_first_chars(*quote, 80), document);
}

}  // namespace bm::mcp
