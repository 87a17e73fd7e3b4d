// One reading of an attached application: its numbered controls, an indented outline
// of what its windows show, its visible texts, and numbers that stay stable between
// readings while the same objects are on screen.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "computer/app_driver.h"
#include "computer/atspi_actions.h"
#include "computer/atspi_nodes.h"

namespace bm::computer {

inline constexpr unsigned kMaxNodes = 3000;
inline constexpr unsigned kMaxDepth = 40;
inline constexpr std::size_t kMaxTexts = 300;
inline constexpr unsigned kIdKeepSnapshots = 3;

struct ElementAttributes {
  std::optional<std::string> role;
  std::optional<std::string> subrole;
  std::optional<std::string> title, description, hint, accessible_id, value;
  std::optional<bool> enabled, selected;
  bool settable = false, pressable = false, selectable = false;
};

// The numbering memory of one attached application.
struct ElementIds {
  std::map<std::tuple<std::string, std::string, unsigned>, std::pair<std::uint64_t, std::uint64_t>> known;  // -> (number, generation)
  std::map<std::pair<std::string, std::string>, unsigned> occurrences;
  std::uint64_t next = 1;
  std::uint64_t generation = 0;
};

struct TakenSnapshot {
  AppSnapshot snapshot;
  std::map<std::uint64_t, NodeRef> refs;
};

TakenSnapshot take_snapshot(const AttachedApp& app, ElementIds& ids);
std::uint64_t element_id(ElementIds& ids, const NodeRef& node);

bool is_window_role(std::string_view role);
std::pair<std::string, std::optional<std::string>> ax_role(const NodeInfo& info, bool window_in_window);
ElementAttributes to_element_attributes(const NodeInfo& info, bool window_in_window);
ElementAttributes fetch_element(const BusConnection& bus, const NodeRef& node);
// The attributes of a node already read (a window's parent is read to tell a sheet).
ElementAttributes element_attributes(const BusConnection& bus, const NodeRef& node, const NodeInfo& info);

// Shared line rules (the simulator renders its trees with the same ones).
std::string one_line(std::string_view text, std::size_t limit);
std::string action_words(bool press, bool edit);
std::string element_line(const SnapshotElement& element, bool compact);
std::string join_row_cells(const std::vector<std::vector<std::string>>& cells);
std::optional<std::string> section_word(std::string_view role);
std::optional<std::string> container_word(std::string_view role);
// A number as a whole number when integral and below 1e15, else its shortest form.
std::string number_text(double value);

void find_menu_bars(const BusConnection& bus, const NodeRef& node, unsigned level, std::vector<std::pair<unsigned, NodeRef>>& found);

struct ValuePlan {
  std::optional<ElementAction> action;
  std::optional<ElementError> refusal;
};
ValuePlan plan_text_value(const NodeInfo& info, const std::string& text);
ValuePlan plan_numeric_value(const NodeInfo& info, double value);
bool value_settable(const BusConnection& bus, const NodeRef& node);
std::optional<ElementError> value_reached(const BusConnection& bus, const NodeRef& node, double target);

}  // namespace bm::computer
