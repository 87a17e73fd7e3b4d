/*
 * Collects what one document links to and what links to it, along with its place in the document
 * tree. doc_meta first settles which document is meant, then runs links_to_doc over the other
 * documents, the issues, the workflow prompts, the bot roles and the calendar events. links_to_doc
 * rests on two scanners, wiki_links for names and doc_id_refs for ids, so a change in either moves
 * backlinks and uses together. Nothing is cached here: a call reads the stores again, and the
 * issue files are filtered by their raw bytes before parsing. to_json shapes the finished record.
 */
#include "bot/doc_meta.h"

#include <fmt/format.h>

#include <algorithm>
#include <compare>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "bot/bot_folders.h"
#include "calendar/calendar_events.h"
#include "hub/doc_names.h"
#include "hub/doc_outline.h"
#include "hub/doc_store.h"
#include "hub/doc_tree.h"
#include "hub/docs_folder.h"
#include "hub/hub_paths.h"
#include "hub/issue_reads.h"
#include "hub/issue_store.h"
#include "system/log.h"
#include "system/text.h"
#include "workflow/workflow_file.h"

namespace bm::bot {
// The records it reads are the hub's.
using namespace bm::hub;

namespace fs = std::filesystem;

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Walks the text one UTF-8 character at a time and counts the changes from space to non-space, so
// "a  b" gives 2. What counts as space is whatever system::trim strips.
std::uint64_t word_count(std::string_view text) {
  std::uint64_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the character's length; a stray continuation byte counts as one byte.
    std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A character cut off at the end of the text must not push the step past the last byte.
    len = std::min(len, text.size() - i);
    bool space = system::trim(text.substr(i, len)).empty();
    if (!space && !in_word) ++words;
    in_word = !space;
    i += len;
  }
  return words;
}

// The issues whose file may name a document: the bytes hold "[[" or "doc" before a ":".
bool may_refer_to_doc(std::string_view bytes) {
  // This is a cheap filter before JSON parsing: a false hit costs one parse, while a miss would
  // lose a use of the document.
  if (bytes.find("[[") != std::string_view::npos) return true;
  // Looks for the colon first and then at the three bytes before it, so that "Doc:" and "DOC:"
  // pass too.
  for (std::size_t at = bytes.find(':'); at != std::string_view::npos; at = bytes.find(':', at + 1))
    if (at >= 3 && system::to_lower_ascii(bytes.substr(at - 3, 3)) == "doc") return true;
  return false;
}

// Returns the parsed issues that passed may_refer_to_doc, ordered by id. They are candidates; the
// caller still has to run links_to_doc on them.
std::vector<Issue> issues_that_may_link(const fs::path& hub) {
  // Held until the return, so the listing and the reads that follow happen under one lock.
  std::lock_guard lock(issue_scan_lock());
  std::vector<std::pair<std::int64_t, fs::path>> files;
  std::error_code ec;
  for (fs::directory_iterator it(issues_folder(hub), ec), end; !ec && it != end; it.increment(ec)) {
    std::string file = it->path().filename().string();
    if (!file.ends_with(".json")) continue;
    // The name before ".json" has to parse as a number; other files in the folder are passed over.
    if (auto n = system::parse_plus_unsigned<std::int64_t>(std::string_view(file).substr(0, file.size() - 5)))
      files.emplace_back(*n, it->path());
  }
  // Pairs compare by number first, so 9 comes before 10, which sorting by file name would reverse.
  std::ranges::sort(files);
  std::vector<Issue> kept;
  std::size_t read = 0, parsed = 0;
  for (const auto& [n, path] : files) {
    std::string bytes;
    {
      std::ifstream in(path, std::ios::binary);
      // A file that cannot be opened, perhaps gone since the listing, is skipped and left out of
      // the read count.
      if (!in) continue;
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ++read;
    if (!may_refer_to_doc(bytes)) continue;
    ++parsed;
    if (auto issue = read_issue_file(hub, path)) kept.push_back(std::move(*issue));
  }
  // Orders by the id in the parsed issue; equal ids keep the order of their file numbers.
  std::ranges::stable_sort(kept, {}, &Issue::id);
  system::log_line("hub", fmt::format("issues by their bytes in {}: {} of {} parsed",
                                      system::utf8_lossy(hub.filename().string()), parsed, read));
  return kept;
}

}  // namespace

Json to_json(const DocMeta& meta) {
  Json out = Json::object();
  out["name"] = meta.name;
  if (meta.id) out["id"] = *meta.id;
  out["modified"] = meta.modified;
  out["words"] = meta.words;
  out["chars"] = meta.chars;
  out["path"] = meta.path;
  if (meta.parent) out["parent"] = *meta.parent;
  out["children"] = meta.children;
  // The lists are written even when empty, unlike the optional keys, so a reader can loop over
  // them without a check.
  out["links"] = Json::array();
  for (const auto& link : meta.links) out["links"].push_back(Json{{"name", link.name}, {"exists", link.exists}});
  out["backlinks"] = meta.backlinks;
  out["uses"] = Json::array();
  for (const auto& use : meta.uses) {
    Json entry = {{"kind", use.kind}, {"key", use.key}, {"title", use.title}};
    if (use.ticket_key) entry["ticketKey"] = *use.ticket_key;
    out["uses"].push_back(std::move(entry));
  }
  out["parentChoices"] = Json::array();
  for (const auto& choice : meta.parent_choices)
    out["parentChoices"].push_back(Json{{"name", choice.name}, {"depth", choice.depth}});
  out["pinned"] = meta.pinned;
  if (meta.expires_at) out["expiresAt"] = *meta.expires_at;
  return out;
}

// The name is the part before "|", passed through doc_key and short_title, so "[[Plan|our plan]]"
// is looked up as "Plan". Links that lead to the same name after that count once.
std::vector<std::string> wiki_links(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view inner : system::double_bracket_texts(text)) {
    std::string_view target = inner.substr(0, inner.find('|'));
    // A target with a line break or a further "[" is taken as stray brackets, not a link.
    if (target.find('\n') != std::string_view::npos || target.find('[') != std::string_view::npos) continue;
    std::string name = short_title(doc_key(target));
    if (name.empty()) continue;
    if (std::ranges::find(out, name) == out.end()) out.push_back(std::move(name));
  }
  return out;
}

// Accepts "doc:" plus six hexadecimal digits not followed by another ASCII letter or digit:
// "doc:a1b2c3." yields "a1b2c3", while "doc:a1b2c3d" yields nothing. What stands before "doc:" is
// not checked.
std::vector<std::string> doc_id_refs(std::string_view text) {
  std::vector<std::string> out;
  // Offsets below refer to this lowered copy, not to the text passed in.
  std::string lower = system::to_lower(text);
  if (lower.size() < 10) return out;
  for (std::size_t i = 0; i + 4 + 6 <= lower.size();) {
    if (lower.compare(i, 4, "doc:") != 0) {
      ++i;
      continue;
    }
    std::string_view six = std::string_view(lower).substr(i + 4, 6);
    bool hex = std::ranges::all_of(six, [](char c) { return is_hex(c); });
    std::size_t after = i + 10;
    if (hex && (after >= lower.size() || !is_ascii_alnum(lower[after]))) {
      if (std::ranges::find(out, six) == out.end()) out.emplace_back(six);
      i = after;
    } else {
      ++i;
    }
  }
  return out;
}

// True if the text names the document by wiki link or by id. The id comes without its "doc:"; with
// no id, names alone decide.
bool links_to_doc(std::string_view text, std::string_view key, const std::optional<std::string>& id) {
  std::string wanted = nfc(key);
  // The plain searches here and below spare most texts the full scans.
  if (text.find("[[") != std::string_view::npos) {
    for (const auto& name : wiki_links(text))
      if (name == wanted) return true;
  }
  if (id && system::to_lower(text).find("doc:" + *id) != std::string::npos) {
    for (const auto& found : doc_id_refs(text))
      if (found == *id) return true;
  }
  return false;
}

std::expected<DocMeta, std::string> doc_meta(const fs::path& hub, const fs::path& data, std::string_view project,
                                             std::string_view name) {
  std::vector<DocEntry> docs = read_docs_folder(hub);
  std::unordered_set<std::string> names;
  for (const auto& doc : docs) names.insert(doc.name);
  std::string key = doc_key(name);
  DocTreeFile tree = read_doc_tree(hub);
  // The id form is tried after the name fails, so a document whose name looks like an id still
  // wins.
  if (!names.contains(key)) {
    std::string ref = system::to_lower_ascii(system::trim(key));
    if (ref.size() == 10 && ref.starts_with("doc:") &&
        std::ranges::all_of(std::string_view(ref).substr(4), [](char c) { return is_hex(c); }) && tree.ids) {
      auto found = std::ranges::find_if(*tree.ids, [&](const auto& entry) {
        return entry.second.size() == 6 && system::to_lower_ascii(entry.second) == ref.substr(4);
      });
      if (found != tree.ids->end()) {
        system::log_line("doc", fmt::format("{} resolved to '{}'", key, nfc(found->first)));
        key = nfc(found->first);
      } else {
        system::log_line("doc", fmt::format("{} names no document", key));
      }
    }
  }
  // This iterator is used again at the end for pinned and expires_at, so docs must not change in
  // between.
  auto entry = std::ranges::find(docs, key, &DocEntry::name);
  if (entry == docs.end()) return std::unexpected(fmt::format("There is no document named \"{}\".", key));
  // A document that is listed but cannot be read is shown as empty instead of failing the call.
  std::string text = read_doc(hub, key).value_or(std::string());

  DocMeta meta;
  meta.name = key;
  meta.modified = entry->modified;
  meta.words = word_count(text);
  meta.chars = system::utf8_char_count(text);
  DocParents parents = effective_doc_parents(tree, names);
  std::optional<std::string> id;
  if (tree.ids)
    if (auto it = tree.ids->find(key); it != tree.ids->end()) id = it->second;
  if (id) meta.id = "doc:" + *id;
  // Climbs from the document to its root, putting parents in front: with A under B and B under C
  // the path is C, B, A.
  meta.path = {key};
  while (true) {
    auto up = parents.find(meta.path.front());
    // Stops at a root, or at a parent already in the path, since a loop in the tree would
    // otherwise never end.
    if (up == parents.end() || std::ranges::find(meta.path, up->second) != meta.path.end()) break;
    meta.path.insert(meta.path.begin(), up->second);
  }
  if (auto up = parents.find(key); up != parents.end()) meta.parent = up->second;
  for (const auto& doc : docs)
    if (auto up = parents.find(doc.name); up != parents.end() && up->second == key) meta.children.push_back(doc.name);
  // A link to the document itself is left out; a link to a missing document stays, with exists
  // false.
  for (auto& link : wiki_links(text))
    if (link != key) meta.links.push_back({link, names.contains(link)});
  // Reads the text of the other documents one by one, so the cost grows with the size of the hub.
  for (const auto& doc : docs) {
    if (doc.name == key) continue;
    auto other = read_doc(hub, doc.name);
    if (other && links_to_doc(*other, key, id)) meta.backlinks.push_back(doc.name);
  }

  std::string prefix = ticket_prefix(hub);
  for (const auto& issue : issues_that_may_link(hub)) {
    // The line break keeps the end of the title and the start of the body from joining into an id.
    if (!links_to_doc(fmt::format("{}\n{}", issue.title, issue.body), key, id)) continue;
    meta.uses.push_back({"issue", std::to_string(issue.id), issue.title,
                         prefix.empty() ? fmt::format("#{}", issue.id) : fmt::format("{}-{}", prefix, issue.id)});
  }
  if (auto folder = workflow::workflows_dir_in(data, project)) {
    for (const auto& flow : workflow::list_workflows(*folder)) {
      // One matching step is enough, so a workflow is listed once however many prompts name the
      // document.
      bool uses = std::ranges::any_of(
          flow.steps, [&](const workflow::Step& step) { return step.prompt && links_to_doc(*step.prompt, key, id); });
      if (uses) meta.uses.push_back({"workflow", std::to_string(flow.id), flow.name, std::nullopt});
    }
  }
  if (auto bots = bot::project_bots_location(data, project)) {
    for (const auto& b : bot::read_bots_folder(bots->project_bots, false))
      if (links_to_doc(b.role, key, id)) meta.uses.push_back({"bot", b.name, "@" + b.name, std::nullopt});
  }
  std::vector<calendar::Event> events = calendar::calendar_events(data);
  std::ranges::stable_sort(events, [](const calendar::Event& a, const calendar::Event& b) {
    // std::strong_order is a total order even for floating-point values with NaN, which the sort
    // needs; events with equal starts keep their order.
    return std::strong_order(a.start, b.start) < 0;
  });
  for (const auto& event : events)
    if (links_to_doc(fmt::format("{}\n{}", event.title, event.note), key, id))
      meta.uses.push_back({"event", event.id, event.title, std::nullopt});

  // The document and its descendants are no choice as parent, since picking one would close a
  // loop.
  std::unordered_set<std::string> below = doc_descendants(parents, key);
  for (const auto& item : list_docs(hub))
    if (item.name != key && !below.contains(item.name)) meta.parent_choices.push_back({item.name, item.depth});
  meta.pinned = entry->pinned;
  meta.expires_at = entry->expires_at;
  system::log_line("doc", fmt::format("doc_meta for '{}': {} words, {} link(s), {} backlink(s), {} use(s)", key,
                                      meta.words, meta.links.size(), meta.backlinks.size(), meta.uses.size()));
  return meta;
}

}  // namespace bm::bot
