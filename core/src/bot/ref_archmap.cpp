/*
 * Turns a reference to an architecture map part or to a database table into text that can be
 * shown. Each resolve function calls its reader first, one for the map's JSON file in the hub
 * folder and one for the SQLite file in the data folder, then formats the result as a title and
 * one text. Nothing is kept between calls, so each reference goes through its reader again. A
 * missing source or an unknown name comes back as a sentence for the reader.
 */
#include "bot/ref_archmap.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>

#include "hub/cached_reads.h"
#include "hub/hub_paths.h"
#include "system/json.h"
#include "system/log.h"
#include "system/sqlite.h"
#include "system/text.h"

namespace bm::bot {
namespace {

constexpr std::size_t kListedParts = 12;
constexpr std::size_t kTableRows = 5;

// A missing key and a value of another type both read as empty text, so callers need no check of
// their own.
std::string text_of(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only an unsigned JSON integer counts. A negative number, a fraction or a number in quotes reads
// as 0.
std::uint64_t count_of(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// Stricter than the check in read_collection_table: it also limits the length to 128, refuses a
// leading digit and refuses SQLite's own names.
bool valid_table_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  if (name[0] >= '0' && name[0] <= '9') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  // The prefix has 7 characters, so shorter names cannot hold it. "SQLite_master" is refused in
  // any case, while plain "sqlite" passes.
  return !(name.size() > 6 && system::to_lower_ascii(name).starts_with("sqlite_"));
}

std::string head_of(const ArchSnapshot& map) {
  return fmt::format("branch {}, commit {}, {} parts, {} links", map.branch.empty() ? "unknown" : map.branch,
                     map.commit.empty() ? "unknown" : map.commit, map.parts.size(), map.links.size());
}

}  // namespace

// Strict about the parts and lenient about the links: without a readable array of nodes there is
// no map, but a map without edges is still returned.
std::optional<ArchSnapshot> load_arch_snapshot(const std::filesystem::path& hub_folder) {
  auto bytes = hub::read_file_bytes(hub_folder / hub::kArchMapFolder / hub::kArchMapFile);
  if (!bytes) return std::nullopt;
  auto document = parse_json(*bytes);
  if (!document || !document->is_object()) return std::nullopt;
  auto ir = document->find("ir");
  if (ir == document->end() || !ir->is_object()) return std::nullopt;
  auto nodes = ir->find("nodes");
  if (nodes == ir->end() || !nodes->is_array()) return std::nullopt;
  ArchSnapshot map;
  map.commit = text_of(*document, "commit");
  map.branch = text_of(*document, "branch");
  map.title = text_of(*ir, "title");
  for (const auto& node : *nodes) {
    // One malformed node discards the whole map, since a partial one would give wrong part counts.
    // A malformed edge is merely skipped below.
    if (!node.is_object()) return std::nullopt;
    ArchNode part{text_of(node, "id"), text_of(node, "label"), std::nullopt, count_of(node, "files"), count_of(node, "size")};
    // Stays empty when absent, which resolve_archmap_ref shows as "code".
    if (auto lang = node.find("lang"); lang != node.end() && lang->is_string()) part.lang = lang->get<std::string>();
    map.parts.push_back(std::move(part));
  }
  if (auto edges = ir->find("edges"); edges != ir->end() && edges->is_array())
    for (const auto& edge : *edges)
      if (edge.is_object()) map.links.push_back({text_of(edge, "from"), text_of(edge, "to")});
  return map;
}

std::expected<CollectionTable, std::string> read_collection_table(const std::filesystem::path& db_file,
                                                                  std::string_view name, std::size_t limit) {
  // The name is spliced into SQL below, so only plain identifiers are read.
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      }))
    return std::unexpected(fmt::format("no table or view named {}", name));
  std::error_code ec;
  // Checked before opening so that a missing file gets its own message.
  if (!std::filesystem::is_regular_file(db_file, ec)) return std::unexpected(std::string("no database file"));
  auto db = system::SqliteDb::open(db_file, system::SqliteDb::Mode::read_only);
  if (!db) return std::unexpected(db.error());
  system::open_sqlite_lean(*db);
  CollectionTable table;
  {
    auto kind = db->prepare("SELECT type FROM sqlite_master WHERE name = ?1 AND type IN ('table', 'view')");
    if (!kind) return std::unexpected(kind.error());
    if (auto bound = kind->bind_text(1, name); !bound) return std::unexpected(bound.error());
    auto row = kind->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(fmt::format("no table or view named {}", name));
    table.view = kind->column_text(0) == "view";
  }
  // The name passed the ref's check (letters, digits and "_"), so quoting it is safe.
  std::string quoted = fmt::format("\"{}\"", name);
  {
    auto info = db->prepare(fmt::format("SELECT name, type FROM pragma_table_info('{}')", name));
    if (!info) return std::unexpected(info.error());
    while (true) {
      auto row = info->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      table.columns.emplace_back(info->column_text(0), info->column_text(1));
    }
  }
  {
    auto count = db->prepare(fmt::format("SELECT COUNT(*) FROM {}", quoted));
    if (!count) return std::unexpected(count.error());
    auto row = count->step();
    if (!row) return std::unexpected(row.error());
    // Counts the whole table, whatever the limit on the rows read below. The value passes through
    // a double, which is exact up to 2^53.
    if (*row) table.rows = static_cast<std::uint64_t>(count->column_double(0));
  }
  auto rows = db->prepare(fmt::format("SELECT * FROM {} LIMIT {}", quoted, limit));
  if (!rows) return std::unexpected(rows.error());
  while (true) {
    auto row = rows->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    std::vector<std::optional<std::string>> values;
    for (int i = 0; i < static_cast<int>(table.columns.size()); ++i) {
      // NULL is kept apart from empty text here, although resolve_table_ref later shows both as
      // empty.
      if (rows->column_type(i) == system::SqliteStatement::Type::null) values.emplace_back(std::nullopt);
      else values.emplace_back(rows->column_text(i));
    }
    table.first.push_back(std::move(values));
  }
  return table;
}

// A blank name describes the whole map. Any other name must equal a part's id exactly, including
// case.
std::expected<ResolvedRef, std::string> resolve_archmap_ref(const std::filesystem::path& hub_folder,
                                                            std::string_view part_name) {
  auto map = load_arch_snapshot(hub_folder);
  if (!map) return std::unexpected(std::string("No architecture map is available for this project yet."));
  std::string head = head_of(*map);
  std::string name(system::trim(part_name));
  if (name.empty()) {
    std::vector<std::string> listed;
    for (std::size_t i = 0; i < map->parts.size() && i < kListedParts; ++i)
      listed.push_back(fmt::format("{} ({} lines)", map->parts[i].id, map->parts[i].size));
    // Says how many parts were left out: with 15 parts, 12 are listed, followed by "+3 more".
    if (map->parts.size() > kListedParts) listed.push_back(fmt::format("+{} more", map->parts.size() - kListedParts));
    return ResolvedRef{"architecture map archmap", map->title, fmt::format("{}. Parts: {}.", head, fmt::join(listed, ", "))};
  }
  // Points into map->parts, so that list must not change while the pointer is in use.
  const ArchNode* part = nullptr;
  for (const auto& node : map->parts)
    if (node.id == name) {
      part = &node;
      break;
    }
  if (!part) return std::unexpected(fmt::format("There is no architecture map part archmap:{}.", name));
  std::vector<std::string> uses, used_by;
  // Collects both directions in one pass. A part linked to itself appears in both lists, and
  // repeated links are repeated in the text.
  for (const auto& link : map->links) {
    if (link.from == part->id) uses.push_back(link.to);
    if (link.to == part->id) used_by.push_back(link.from);
  }
  std::string text = fmt::format("{}. Part {} ({}, {} files, {} lines).", head, part->id, part->lang.value_or("code"),
                                 part->files, part->size);
  if (!uses.empty()) text += fmt::format(" Uses: {}.", fmt::join(uses, ", "));
  if (!used_by.empty()) text += fmt::format(" Used by: {}.", fmt::join(used_by, ", "));
  return ResolvedRef{fmt::format("architecture map archmap:{}", name), part->label, std::move(text)};
}

std::expected<ResolvedRef, std::string> resolve_table_ref(const std::filesystem::path& data_folder,
                                                          std::string_view name) {
  if (!valid_table_name(name)) {
    // Logs only the length of the refused name, not its text.
    system::log_line("bot", fmt::format("ref table refused an invalid name of {} chars", system::utf8_char_count(name)));
    return std::unexpected(
        fmt::format("table:{} is not a table name: write table:<name> with letters, digits and _ only.", name));
  }
  auto table = read_collection_table(data_folder / "collections.sqlite", name, kTableRows);
  if (!table) {
    // The exact cause goes to the log, while the reader gets the same sentence for every failure.
    system::log_line("bot", fmt::format("ref table:{} could not be read: {}", name, table.error()));
    return std::unexpected(fmt::format("There is no table table:{} in the DB.", name));
  }
  std::vector<std::string> columns;
  // SQLite allows columns without a declared type, and these show the name alone instead of a form
  // like "id INTEGER".
  for (const auto& [column, type] : table->columns) columns.push_back(type.empty() ? column : column + " " + type);
  std::string text = fmt::format("{} with {} rows; columns: {}", table->view ? "view" : "table", table->rows,
                                 fmt::join(columns, ", "));
  // Adds one line per sample row, at most five, with the values in the order of the columns.
  for (const auto& row : table->first) {
    std::vector<std::string> values;
    for (const auto& value : row) values.push_back(value.value_or(""));
    text += "\n" + fmt::format("{}", fmt::join(values, " | "));
  }
  return ResolvedRef{fmt::format("table table:{}", name), std::string(name), std::move(text)};
}

}  // namespace bm::bot
