/*
 * Stores a scanned graph with its commit data as JSON in the hub folder and reads it back. Writing
 * builds the whole text first, puts it in a temporary file and renames that into place. Loading is
 * all or nothing: a small reader collects type errors in one flag while the fields are filled, and
 * a failure anywhere gives no snapshot. Keys and defaults must match on both sides, since what the
 * writer leaves out the loader has to fill in.
 */
#include "git/arch_map/snapshot.h"

#include <fmt/format.h>
#include <optional>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "hub/hub_paths.h"
#include "system/json.h"

namespace bm::git::arch_map {
namespace {

namespace fs = std::filesystem;

// Unset optional fields, a zero file count and empty highlights are left out. The loader gives a
// missing key the same value, so a node survives the round trip.
Json node_json(const Node& n) {
  Json j = Json::object();
  j["id"] = n.id;
  j["label"] = n.label;
  if (n.group) j["group"] = *n.group;
  j["size"] = n.size;
  if (n.files != 0) j["files"] = n.files;
  if (n.lang) j["lang"] = *n.lang;
  if (n.role) j["role"] = *n.role;
  if (!n.highlights.empty()) j["highlights"] = n.highlights;
  return j;
}

// Reading: required keys must be there with their types; others default when missing.
struct Reader {
  // Once cleared it stays cleared, so the loader can read a run of fields and test the flag
  // afterwards.
  bool ok = true;
  // Checks presence only; the type is the caller's to check. The pointer refers into the parsed
  // object and is good only while that lives.
  const Json* required(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) {
      ok = false;
      return nullptr;
    }
    return &*it;
  }
  // A null pointer gives empty text without clearing ok, because whoever failed to find the value
  // has already decided whether that is an error.
  std::string text(const Json* v) {
    if (!v) return {};
    if (!v->is_string()) {
      ok = false;
      return {};
    }
    return v->get<std::string>();
  }
  std::string text(const Json& obj, const char* key, bool must) {
    auto it = obj.find(key);
    if (it == obj.end()) {
      if (must) ok = false;
      return {};
    }
    return text(&*it);
  }
  std::uint64_t count(const Json& obj, const char* key, bool must) {
    auto it = obj.find(key);
    if (it == obj.end()) {
      if (must) ok = false;
      return 0;
    }
    // Accepts integers stored as signed too, as long as they are not negative: 7 passes, while -1
    // and 7.0 clear ok.
    if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
      ok = false;
      return 0;
    }
    return it->get<std::uint64_t>();
  }
  // Null means missing or not an array. Only ok tells the two apart: a missing optional array
  // leaves it set, a wrong type clears it.
  const Json* array(const Json& obj, const char* key, bool must) {
    auto it = obj.find(key);
    if (it == obj.end()) {
      if (must) ok = false;
      return nullptr;
    }
    if (!it->is_array()) {
      ok = false;
      return nullptr;
    }
    return &*it;
  }
};

}  // namespace

fs::path arch_snapshot_path(const fs::path& hub) { return hub / hub::kArchMapFolder / hub::kArchMapFile; }

std::string snapshot_text(const Snapshot& s) {
  Json j = Json::object();
  j["commit"] = s.commit;
  j["head"] = s.head;
  j["branch"] = s.branch;
  j["fingerprint"] = s.fingerprint;
  j["updatedAt"] = s.updated_at;
  j["day"] = s.day;
  j["totalFiles"] = s.total_files;
  j["totalLines"] = s.total_lines;
  j["autoUpdated"] = s.auto_updated;
  Json ir = Json::object();
  ir["title"] = s.ir.title;
  ir["groups"] = Json::array();
  for (const auto& g : s.ir.groups) ir["groups"].push_back(Json{{"id", g.id}, {"label", g.label}});
  ir["nodes"] = Json::array();
  for (const auto& n : s.ir.nodes) ir["nodes"].push_back(node_json(n));
  ir["edges"] = Json::array();
  for (const auto& e : s.ir.edges) ir["edges"].push_back(Json{{"from", e.from}, {"to", e.to}, {"weight", e.weight}});
  j["ir"] = std::move(ir);
  Json files = Json::object();
  for (const auto& [id, n] : s.files) files[id] = n;
  j["files"] = std::move(files);
  // The replace handler turns invalid UTF-8 inside strings into replacement characters, where the
  // default handler would throw. The result also passes the UTF-8 test made on loading.
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<Snapshot> load_arch_snapshot(const fs::path& hub) {
  std::ifstream in(arch_snapshot_path(hub), std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !valid_utf8(bytes)) return std::nullopt;
  std::vector<JsonDuplicateKey> duplicates;
  auto parsed = parse_json(bytes, &duplicates);
  // A repeated key refuses the whole file instead of letting one of its values win.
  if (!parsed || !duplicates.empty() || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  Reader r;
  Snapshot s;
  s.commit = r.text(j, "commit", true);
  s.head = r.text(j, "head", false);
  s.branch = r.text(j, "branch", false);
  s.fingerprint = r.text(j, "fingerprint", false);
  // required() looks at presence only, so a value that does not convert has to clear ok here.
  if (const auto* at = r.required(j, "updatedAt")) {
    auto v = json_int64(at);
    if (v) s.updated_at = *v;
    else r.ok = false;
  }
  s.day = r.text(j, "day", true);
  s.total_files = r.count(j, "totalFiles", true);
  s.total_lines = r.count(j, "totalLines", true);
  if (auto it = j.find("autoUpdated"); it != j.end()) {
    if (it->is_boolean()) s.auto_updated = it->get<bool>();
    else r.ok = false;
  }
  const Json* ir = r.required(j, "ir");
  // Stops before ir is dereferenced below, and spares reading the graph when a top-level field has
  // already failed.
  if (!r.ok || !ir || !ir->is_object()) return std::nullopt;
  s.ir.title = r.text(*ir, "title", false);
  if (const auto* groups = r.array(*ir, "groups", false))
    for (const auto& g : *groups) {
      if (!g.is_object()) return std::nullopt;
      s.ir.groups.push_back({r.text(g, "id", true), r.text(g, "label", true)});
    }
  if (const auto* nodes = r.array(*ir, "nodes", true))
    for (const auto& n : *nodes) {
      if (!n.is_object()) return std::nullopt;
      Node node;
      node.id = r.text(n, "id", true);
      node.label = r.text(n, "label", true);
      // The contains test keeps a missing group apart from an empty one. Once the key is there, it
      // must hold a string; lang and role follow the same rule.
      if (n.contains("group")) node.group = r.text(n, "group", true);
      node.size = r.count(n, "size", false);
      node.files = r.count(n, "files", false);
      if (n.contains("lang")) node.lang = r.text(n, "lang", true);
      if (n.contains("role")) node.role = r.text(n, "role", true);
      if (const auto* hl = r.array(n, "highlights", false))
        for (const auto& h : *hl) node.highlights.push_back(r.text(&h));
      s.ir.nodes.push_back(std::move(node));
    }
  if (const auto* edges = r.array(*ir, "edges", false))
    for (const auto& e : *edges) {
      if (!e.is_object()) return std::nullopt;
      // An edge without a weight loads with 0, but both ends are required.
      s.ir.edges.push_back({r.text(e, "from", true), r.text(e, "to", true), r.count(e, "weight", false)});
    }
  if (auto it = j.find("files"); it != j.end()) {
    if (!it->is_object()) return std::nullopt;
    for (const auto& [id, n] : it->items()) {
      // The same number test as Reader::count, repeated because the keys here are part ids and the
      // values are visited directly.
      if (!n.is_number_unsigned() && !(n.is_number_integer() && n.get<std::int64_t>() >= 0)) return std::nullopt;
      s.files[id] = n.get<std::uint64_t>();
    }
  }
  // Catches failures noted while the graph was read, after the earlier test. Without it a partly
  // filled snapshot would be returned.
  if (!r.ok) return std::nullopt;
  return s;
}

std::expected<void, std::string> write_arch_snapshot(const fs::path& hub, const Snapshot& snapshot) {
  const auto folder = hub / hub::kArchMapFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("Could not create {}: {}", folder.string(), ec.message()));
  // The process id keeps two processes from writing the same temporary file. Staying in the
  // target's folder keeps the rename within one directory.
  const auto temp = folder / fmt::format(".map.json.{}.tmp", ::getpid());
  const auto text = snapshot_text(snapshot);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes what is still buffered, so a full disk may show only now. The test after it
    // covers a failed open, write or close alike.
    out.close();
    if (!out) {
      // Saved before the removal, which may overwrite errno.
      const int err = errno;
      fs::remove(temp, ec);
      return std::unexpected(fmt::format("Could not write {}: {}", temp.string(), std::strerror(err)));
    }
  }
  fs::rename(temp, folder / hub::kArchMapFile, ec);
  if (ec) {
    // A separate code keeps the rename's own error for the message.
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(fmt::format("Could not move {} into place: {}", temp.string(), ec.message()));
  }
  return {};
}

}  // namespace bm::git::arch_map
