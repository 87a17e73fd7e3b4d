// Helpers that real and simulated apps share: key specifications, menu labels,
// protected programs, finding an element again after a new read, text and number writes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "computer/app_driver.h"
#include "computer/atspi_nodes.h"

namespace bm::computer {

struct KeySpec {
  std::string key;
  bool cmd = false, ctrl = false, alt = false, shift = false;
};
// The parsed keys, or one sentence naming what is wrong.
std::variant<KeySpec, std::string> parse_key_spec(const std::string& spec);

std::string normalize_menu_label(std::string_view label);
std::optional<std::size_t> match_menu_label(const std::string& typed, const std::vector<std::string>& names);
std::string menu_item_label(const std::string& name, bool has_submenu, bool enabled);
// Cuts a menu path at ">", "›" and "▸".
std::vector<std::string> split_menu_path(std::string_view text);

bool is_protected_system_name(std::string_view name);
bool is_protected_app_name(std::string_view name);
bool is_protected_app_path(std::string_view path);
// A running process whose program name or executable path, read from /proc, names a
// protected program, whatever name it gives itself on the accessibility bus.
bool process_is_protected(std::uint32_t pid);
std::vector<std::string> app_bundle_prefixes(std::string_view text);

std::optional<std::uint64_t> rematch_element(const SnapshotElement& element, const std::vector<SnapshotElement>& old_elements,
                                             const std::vector<SnapshotElement>& fresh_elements);

std::optional<std::string> read_element_text(const BusConnection& bus, const NodeRef& node, bool secure);
std::optional<ElementError> write_numeric_value(const BusConnection& bus, const NodeRef& node, double value);

}  // namespace bm::computer
