// Reading accessible objects: one object with its role, names, states, interfaces,
// actions, text and value; children and parent; the apps on the bus and attaching to one.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "computer/atspi_bus.h"

namespace bm::computer {

struct NodeRef {
  std::string bus_name;
  std::string path;
  bool operator==(const NodeRef&) const = default;
};

struct NodeInfo {
  std::string role, name, description, accessible_id;
  std::vector<std::string> states, interfaces, actions;
  std::optional<std::string> text;
  std::optional<double> value;
};

inline constexpr std::size_t kTextReadLimit = 4096;

struct BusApp {
  std::string name;
  std::uint32_t pid = 0;
};

struct AttachedApp {
  BusConnection connection;
  std::optional<std::uint32_t> pid;
  std::string name;
  NodeRef app;
};

inline const NodeRef kRegistryRoot{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};

NodeInfo fetch_node(const BusConnection& bus, const NodeRef& node);
// Several nodes read at once, each as fetch_node (and, when asked, get_children) reads it,
// their calls overlapping.
struct NodeReading {
  NodeInfo info;
  std::vector<NodeRef> children;
};
std::vector<NodeReading> fetch_nodes(const BusConnection& bus, const std::vector<NodeRef>& nodes, bool with_children);
std::vector<std::string> state_names(const std::vector<std::uint32_t>& words);
std::vector<NodeRef> get_children(const BusConnection& bus, const NodeRef& node);
std::optional<NodeRef> fetch_parent(const BusConnection& bus, const NodeRef& node);
std::optional<std::pair<NodeRef, int>> find_menu_opener(const BusConnection& bus, const NodeRef& start, unsigned depth);
std::optional<std::uint32_t> connection_pid(const BusConnection& bus, const std::string& bus_name);
std::expected<AttachedApp, std::string> attach_app(const std::string& query);
std::vector<NodeRef> app_children(const AttachedApp& app);
// The Text interface's CharacterCount, or none when it cannot be read.
std::optional<std::int32_t> character_count(const BusConnection& bus, const NodeRef& node);
// The whole text past the read limit of fetch_node, or none.
std::optional<std::string> whole_text(const BusConnection& bus, const NodeRef& node);
bool node_has_state(const NodeInfo& info, std::string_view state);
bool node_has_interface(const NodeInfo& info, std::string_view interface);
std::optional<int> pick_press_action(const NodeInfo& info);
std::vector<BusApp> list_bus_apps();
std::optional<std::string> active_window_label();

}  // namespace bm::computer
