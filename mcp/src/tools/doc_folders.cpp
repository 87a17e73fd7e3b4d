/*
 * Files a hub's documents under folders, a folder being an ordinary document at the top that other
 * documents name as their parent. The links live in the "parents" object of docs/.tree.json, which
 * is read afresh for every operation, so no state is kept here between calls. A new or renamed
 * document goes through the same two steps: doc_folder_candidates gathers the folders, then
 * pick_folder scores their words against the name. A new document with one clear winner is filed
 * and linked there; otherwise, and for a renamed one, the result is only a hint. These hints begin
 * with a semicolon so that they can continue a caller's message.
 */
#include "tools/doc_folders.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "hub/doc_names.h"
#include "store/store_json.h"
#include "system/log.h"
#include "system/text.h"
#include "tools/doc_files.h"
#include "tools/personal_docs.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

void log_doc(const std::string& line) { system::log_line("doc", line); }

std::string quoted_names(const std::vector<std::string>& names, std::string_view joint) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : std::string(joint)) + "'" + n + "'";
  return out;
}

// Words under three characters are dropped and repeats collapse, so a long text gains nothing by
// using a word often.
std::set<std::string> words_of(std::string_view text) {
  std::set<std::string> words;
  for (auto& w : prepare_phrase_text(text).words)
    if (system::utf8_char_count(w) >= 3) words.insert(std::move(w));
  return words;
}

// A name word counts where a word there starts with it or it starts with that word.
bool meets(const std::string& word, const std::set<std::string>& words) {
  // The four-character minimum applies in one direction only: "log" meets "logging", but "logging"
  // does not meet "log", while "shipping" does meet "ship". This keeps very short words in a
  // folder's text from matching many names.
  return std::ranges::any_of(words, [&](const std::string& w) {
    return w.starts_with(word) || (system::utf8_char_count(w) >= 4 && word.starts_with(w));
  });
}

// How well the name fits under the folder: its own name counts most, then the names of
// the documents already in it, then its text.
double folder_score(const std::set<std::string>& name_words, const FolderCandidate& c) {
  std::set<std::string> own = words_of(c.name);
  std::set<std::string> kids;
  for (const auto& child : c.children) kids.merge(words_of(child));
  std::set<std::string> text = words_of(c.text);
  // One name word can earn at most 3.5. For the name words "billing" and "export", a folder named
  // "billing" whose child is "invoice export" and whose text mentions billing scores 2 + 0.5 for
  // the first and 1 for the second, 3.5 in all.
  double score = 0;
  for (const auto& w : name_words) {
    if (meets(w, own)) score += 2;
    if (meets(w, kids)) score += 1;
    if (meets(w, text)) score += 0.5;
  }
  return score;
}

}  // namespace

// Child to parent, limited to links whose two ends are both listed documents. Entries left behind
// by deleted documents, values that are not strings and self-links are skipped, so callers need
// not check the names again.
std::map<std::string, std::string> read_doc_parents(const fs::path& hub) {
  std::map<std::string, std::string> parents;
  std::vector<std::string> names = list_doc_files(hub);
  std::set<std::string> known(names.begin(), names.end());
  Json tree = load_doc_tree(hub);
  auto it = tree.find("parents");
  if (it == tree.end() || !it->is_object()) return parents;
  for (auto& [child, parent] : it->items()) {
    if (!parent.is_string()) continue;
    const std::string& p = parent.get_ref<const std::string&>();
    if (known.contains(child) && known.contains(p) && child != p) parents[child] = p;
  }
  return parents;
}

// Without a parent the document goes to the top. All names are checked before the tree is loaded
// and changed, so a refused move writes nothing.
[[nodiscard]] std::expected<void, std::string> set_doc_parent(const fs::path& hub, std::string_view name,
                                                              const std::optional<std::string>& parent) {
  const std::string key = hub::doc_key(name);
  std::vector<std::string> names = list_doc_files(hub);
  auto exists = [&](const std::string& n) { return std::ranges::find(names, n) != names.end(); };
  if (!exists(key)) return std::unexpected(fmt::format("There is no document named \"{}\".", key));
  std::optional<std::string> under;
  if (parent) {
    under = hub::doc_key(*parent);
    if (!exists(*under)) return std::unexpected(fmt::format("There is no document named \"{}\".", *under));
    // A document placed under its own descendant would close a loop in the parent links and cut
    // the whole branch off from the top.
    if (*under == key || doc_descendants(hub, key).contains(*under))
      return std::unexpected(
          fmt::format("\"{}\" cannot go under \"{}\": that is the document itself or one of its own.", key, *under));
  }
  Json tree = load_doc_tree(hub);
  if (!tree.contains("parents")) tree["parents"] = Json::object();
  if (Json& parents = tree["parents"]; parents.is_object()) {
    if (under)
      json_put_string(parents, key, *under);
    else
      json_remove_key(parents, key);
  }
  // Each write also prunes entries whose key is no longer a listed document. Only keys are checked
  // here; a stale parent value is filtered out by read_doc_parents. The survivors go into a new
  // object because erasing while iterating would invalidate the iterator.
  for (std::string_view member : {"parents", "ids"}) {
    auto it = tree.find(member);
    if (it == tree.end() || !it->is_object()) continue;
    Json kept = Json::object();
    for (auto& [n, value] : it->items())
      if (exists(n)) kept[n] = value;
    *it = std::move(kept);
  }
  if (auto written = write_json_object_file(HubContext{hub, std::nullopt, std::nullopt}, tree,
                                            hub / "docs" / ".tree.json");
      !written)
    return std::unexpected(written.error());
  log_doc(fmt::format("'{}' moved {}", key, under ? fmt::format("under '{}'", *under) : std::string("to the top")));
  return {};
}

// The name must already be in key form, as it is compared directly with listed names. The
// document's own link is left out, so it can neither turn its present parent into a folder nor
// raise that folder's score.
std::vector<FolderCandidate> doc_folder_candidates(const fs::path& hub, std::string_view name) {
  auto parents = read_doc_parents(hub);
  std::map<std::string, std::vector<std::string>> children;
  for (const auto& [child, parent] : parents)
    if (child != name) children[parent].push_back(child);
  std::vector<FolderCandidate> out;
  for (const std::string& doc : list_doc_files(hub)) {
    // Only documents at the top qualify; a document that has children but also a parent is not
    // offered.
    if (doc == name || parents.contains(doc)) continue;
    auto it = children.find(doc);
    if (it == children.end()) continue;
    std::ranges::sort(it->second);
    // A folder whose text cannot be read stays a candidate and is scored by its name and children
    // alone.
    out.push_back({doc, read_doc(hub, doc).value_or(""), it->second});
  }
  return out;
}

FolderChoice pick_folder(std::string_view name, const std::vector<FolderCandidate>& candidates) {
  std::set<std::string> words = words_of(name);
  std::vector<std::pair<double, std::size_t>> scored;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (double s = folder_score(words, candidates[i]); s > 0) scored.emplace_back(s, i);
  // Stable, so folders with equal scores keep the candidates' order, the most recently modified
  // first.
  std::ranges::stable_sort(scored, [](const auto& a, const auto& b) { return a.first > b.first; });
  FolderChoice choice;
  if (scored.empty()) return choice;
  double best = scored[0].first;
  double second = scored.size() > 1 ? scored[1].first : 0;
  // A single winner needs at least 2.5 points and twice the runner-up: 3 against 1.5 wins, 3
  // against 2 gives several. One matching name word alone earns 2 and is not enough. A hub with
  // just one folder never gets an automatic choice, so that folder is at most suggested.
  if (candidates.size() > 1 && best >= 2.5 && (second == 0 || best >= 2 * second)) {
    choice.kind = FolderChoice::Kind::one;
    choice.names = {candidates[scored[0].second].name};
    return choice;
  }
  choice.kind = FolderChoice::Kind::several;
  for (std::size_t i = 0; i < scored.size() && i < 2; ++i) choice.names.push_back(candidates[scored[i].second].name);
  return choice;
}

// Returns the words to add to the caller's message, empty when the hub has no folders. An error
// comes only from the filing itself, not from an undecided choice.
[[nodiscard]] std::expected<std::string, std::string> file_new_doc(const fs::path& hub, std::string_view name) {
  const std::string key = hub::doc_key(name);
  auto candidates = doc_folder_candidates(hub, key);
  if (candidates.empty()) return std::string();
  FolderChoice choice = pick_folder(key, candidates);
  if (choice.kind == FolderChoice::Kind::several) {
    log_doc(fmt::format("'{}' left at the top: {} folders fit it about as well", key, choice.names.size()));
    return fmt::format("; left at the top: it may belong under {}: write it again with that parent to file it",
                       quoted_names(choice.names, " or "));
  }
  if (choice.kind == FolderChoice::Kind::none) {
    log_doc(fmt::format("'{}' left at the top: no folder of {} fits it", key, candidates.size()));
    std::vector<std::string> first;
    for (std::size_t i = 0; i < candidates.size() && i < 8; ++i) first.push_back(candidates[i].name);
    return fmt::format(
        "; left at the top, as no folder fits it: the folders are {}: write it again with one as parent, or leave it "
        "there",
        quoted_names(first, ", "));
  }
  const std::string& folder = choice.names.front();
  // The tree is written before the folder's text, so an error from reading or saving that text
  // leaves the document already filed.
  if (auto set = set_doc_parent(hub, key, folder); !set) return std::unexpected(set.error());
  auto text = read_doc(hub, folder);
  if (!text) return std::unexpected(text.error());
  bool linked = false;
  if (auto links = wiki_links(*text); std::ranges::find(links, key) == links.end()) {
    std::string body(*text);
    while (!body.empty() && (body.back() == ' ' || body.back() == '\n' || body.back() == '\t' || body.back() == '\r'))
      body.pop_back();
    std::string_view last = body;
    if (auto nl = last.rfind('\n'); nl != std::string_view::npos) last.remove_prefix(nl + 1);
    // The link continues a list that ends the text, and otherwise starts a new one after a blank
    // line. With key "B", "Intro\n- [[A]]\n" becomes "Intro\n- [[A]]\n- [[B]]\n", while "Intro"
    // becomes "Intro\n\n- [[B]]\n".
    std::string separator = body.empty() ? "" : (last.starts_with("- ") || last.starts_with("* ")) ? "\n" : "\n\n";
    if (auto saved = save_doc(hub, folder, body + separator + "- [[" + key + "]]\n"); !saved)
      return std::unexpected(saved.error());
    linked = true;
  }
  log_doc(fmt::format("'{}' filed under folder '{}'{}", key, folder, linked ? " and linked there" : ""));
  return fmt::format("; filed under folder '{}', which links it: write it with parent to put it elsewhere", folder);
}

// Writes nothing to the hub. A document that already has a parent keeps its place without a hint,
// and when no folder fits, that is logged but not told to the caller, unlike in file_new_doc.
std::string offer_folder_for_renamed(const fs::path& hub, std::string_view name) {
  const std::string key = hub::doc_key(name);
  auto parents = read_doc_parents(hub);
  if (parents.contains(key)) return {};
  // A folder is not offered another folder, since moving it would take its whole branch along and
  // it would no longer count as a candidate.
  if (std::ranges::any_of(parents, [&](const auto& link) { return link.second == key; })) {
    log_doc(fmt::format("renamed '{}' not offered folders: it is a folder itself", key));
    return {};
  }
  auto candidates = doc_folder_candidates(hub, key);
  if (candidates.empty()) return {};
  FolderChoice choice = pick_folder(key, candidates);
  if (choice.kind == FolderChoice::Kind::one) {
    log_doc("renamed note at the top offered its folder");
    return fmt::format("; it is at the top and fits folder '{}': write it with that parent to file it there",
                       choice.names.front());
  }
  if (choice.kind == FolderChoice::Kind::several) {
    log_doc(fmt::format("renamed note at the top offered {} folders", choice.names.size()));
    return fmt::format("; it is at the top and may belong under {}: write it with that parent to file it",
                       quoted_names(choice.names, " or "));
  }
  log_doc(fmt::format("renamed note left at the top: no folder of {} fits it", candidates.size()));
  return {};
}

}  // namespace bm::mcp
