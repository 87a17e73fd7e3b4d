/*
 * Loads and saves the tree file that holds parents, ids, pins and expiry times, and offers the
 * calculations made on them. Names are brought to composed form on loading, so lookups must use
 * composed keys too. The stored links may name documents that do not exist or may form circles;
 * effective_doc_parents filters the former, and code that follows links has to guard against the
 * latter. Saving replaces the file whole through a temporary one.
 */
#include "hub/doc_tree.h"

#include <optional>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "hub/doc_names.h"
#include "hub/hub_paths.h"
#include "system/json.h"

namespace bm::hub {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTreeFile = ".tree.json";

// Of names that collapse into one once composed, the one stored last in byte order wins:
// the maps iterate in byte order, so a later assignment overwrites.
template <typename Value>
std::map<std::string, Value> composed_keys(const std::map<std::string, Value>& stored) {
  std::map<std::string, Value> out;
  for (const auto& [name, value] : stored) out[nfc(name)] = value;
  return out;
}

// Accepts the file as a whole or not at all: one value of the wrong type or one repeated key
// refuses everything, so no half-read tree reaches a caller.
std::optional<DocTreeFile> parse_tree(std::string_view text) {
  std::vector<JsonDuplicateKey> duplicates;
  auto parsed = parse_json(text, &duplicates);
  if (!parsed || !duplicates.empty() || !parsed->is_object()) return std::nullopt;
  DocTreeFile tree;
  const Json& root = *parsed;
  std::map<std::string, std::string> parents, ids;
  std::map<std::string, std::int64_t> expires;
  if (auto it = root.find("parents"); it != root.end()) {
    if (!it->is_object()) return std::nullopt;
    for (const auto& [child, parent] : it->items()) {
      if (!parent.is_string()) return std::nullopt;
      // The parent is composed here because composed_keys treats the keys alone; left as stored,
      // it might not match the document's composed name.
      parents[child] = nfc(parent.get<std::string>());
    }
  }
  // A null here counts as absent and leaves ids unset, which differs from an empty object. The
  // other sections refuse null.
  if (auto it = root.find("ids"); it != root.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    for (const auto& [name, id] : it->items()) {
      if (!id.is_string()) return std::nullopt;
      ids[name] = id.get<std::string>();
    }
    tree.ids = composed_keys(ids);
  }
  if (auto it = root.find("pinned"); it != root.end()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& name : *it) {
      if (!name.is_string()) return std::nullopt;
      tree.pinned.insert(nfc(name.get<std::string>()));
    }
  }
  if (auto it = root.find("expiresAt"); it != root.end()) {
    if (!it->is_object()) return std::nullopt;
    for (const auto& [name, at] : it->items()) {
      if (!at.is_number_integer()) return std::nullopt;
      // JSON can carry unsigned numbers beyond the signed range: 9223372036854775808 would turn
      // negative when converted, so it is refused.
      if (at.is_number_unsigned() && at.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
      expires[name] = at.get<std::int64_t>();
    }
  }
  tree.parents = composed_keys(parents);
  tree.expires_at = composed_keys(expires);
  return tree;
}

}  // namespace

// A missing file and one parse_tree refuses both give an empty tree.
DocTreeFile read_doc_tree(const fs::path& hub) {
  std::ifstream in(hub / kDocsFolder / kTreeFile, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parse_tree(text.str()).value_or(DocTreeFile{});
}

// The parents object is written even when empty, and ids whenever it is set. Pins and expiry times
// are left out when there are none, which reads back as the same empty state.
std::expected<void, std::string> save_doc_tree(const fs::path& hub, const DocTreeFile& tree) {
  fs::path folder = hub / kDocsFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  Json root = Json::object();
  root["parents"] = Json::object();
  for (const auto& [child, parent] : tree.parents) root["parents"][child] = parent;
  if (tree.ids) {
    root["ids"] = Json::object();
    for (const auto& [name, id] : *tree.ids) root["ids"][name] = id;
  }
  if (!tree.pinned.empty()) root["pinned"] = Json(std::vector<std::string>(tree.pinned.begin(), tree.pinned.end()));
  if (!tree.expires_at.empty()) {
    root["expiresAt"] = Json::object();
    for (const auto& [name, at] : tree.expires_at) root["expiresAt"][name] = at;
  }
  std::string text;
  // Encoding throws on a string that is not valid UTF-8. It is done before the temporary file is
  // opened, so a failure here leaves nothing behind on disk.
  try {
    text = root.dump(2);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Could not encode document tree: ") + e.what());
  }
  fs::path temp = folder / ("..tree." + std::to_string(::getpid()) + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(std::error_code(errno, std::generic_category()).message());
    out << text;
    // The close flushes what is buffered, so the test after it also catches a late write error
    // before the old tree is replaced.
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      return std::unexpected(std::string("Could not write the document tree."));
    }
  }
  fs::rename(temp, folder / kTreeFile, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(ec.message());
  }
  return {};
}

// Drops links of a document to itself and links with an end that is not in names. The tree is not
// changed, so such a link takes effect once both documents exist. Longer circles pass through.
DocParents effective_doc_parents(const DocTreeFile& tree, const std::unordered_set<std::string>& names) {
  DocParents out;
  for (const auto& [child, parent] : tree.parents)
    if (child != parent && names.contains(child) && names.contains(parent)) out.emplace(child, parent);
  return out;
}

// Turns the links round into child lists and walks them with a stack. With B under A and C under
// B, the descendants of A are B and C. The key itself is left out even when a circle leads back to
// it, and the set keeps a circle from being walked twice.
std::unordered_set<std::string> doc_descendants(const DocParents& parents, const std::string& key) {
  std::unordered_map<std::string, std::vector<std::string>> children;
  for (const auto& [child, parent] : parents) children[parent].push_back(child);
  std::unordered_set<std::string> below;
  std::vector<std::string> stack{key};
  while (!stack.empty()) {
    // The name is moved out before the pop because the pushes below may reallocate the stack.
    std::string at = std::move(stack.back());
    stack.pop_back();
    auto it = children.find(at);
    if (it == children.end()) continue;
    for (const auto& child : it->second)
      if (child != key && below.insert(child).second) stack.push_back(child);
  }
  return below;
}

// Overflow needs two operands of the same sign, so the sign of b tells which end was passed: the
// largest value plus 1 stays the largest value.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return sum;
}

// A pin wins over a stored time, and a stored time over the default counted from the last change.
// A document without any entry therefore still expires: modified at 1000, it is due at 1000 plus
// kDocLifetimeMs, unless a stored 5000 makes it 5000.
DocExpiry doc_expiry_state(std::string_view name, std::int64_t modified, const std::set<std::string>& pinned,
                           const std::map<std::string, std::int64_t>& expires_at) {
  std::string key = nfc(name);
  if (pinned.contains(key)) return {true, std::nullopt};
  if (auto it = expires_at.find(key); it != expires_at.end()) return {false, it->second};
  return {false, saturating_add(modified, kDocLifetimeMs)};
}

// A clock set before 1970 gives 0, so callers never get a negative time.
std::int64_t now_millis() {
  using namespace std::chrono;
  return std::max<std::int64_t>(0, duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace bm::hub
