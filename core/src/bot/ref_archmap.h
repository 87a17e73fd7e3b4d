#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/ref_record.h"

namespace bm::bot {

// The parts of the architecture map kept in {hub}/archmap/map.json that refs show.
struct ArchNode {
  std::string id;
  std::string label;
  std::optional<std::string> lang;
  std::uint64_t files = 0;
  std::uint64_t size = 0;
};
struct ArchEdge {
  std::string from;
  std::string to;
};
struct ArchSnapshot {
  std::string commit;
  std::string branch;
  std::string title;
  std::vector<ArchNode> parts;
  std::vector<ArchEdge> links;
};
// None when the file is missing or is not a map.
std::optional<ArchSnapshot> load_arch_snapshot(const std::filesystem::path& hub_folder);

// One table or view of a collections database, read for a ref.
struct CollectionTable {
  bool view = false;
  std::uint64_t rows = 0;
  std::vector<std::pair<std::string, std::string>> columns;     // name, declared type
  std::vector<std::vector<std::optional<std::string>>> first;  // none for NULL
};
[[nodiscard]] std::expected<CollectionTable, std::string> read_collection_table(const std::filesystem::path& db_file,
                                                                                std::string_view name,
                                                                                std::size_t limit);

// archmap (no part name or an empty one) and archmap:<part>.
[[nodiscard]] std::expected<ResolvedRef, std::string> resolve_archmap_ref(const std::filesystem::path& hub_folder,
                                                                          std::string_view part);
// table:<name> of collections.sqlite in the data folder.
[[nodiscard]] std::expected<ResolvedRef, std::string> resolve_table_ref(const std::filesystem::path& data_folder,
                                                                        std::string_view name);

}  // namespace bm::bot
