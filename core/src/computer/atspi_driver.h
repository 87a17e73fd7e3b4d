// The driver of a real application on the accessibility bus: it keeps the element map
// of the last reading, acts on numbered elements with one retry after a stale one, and
// refuses the companion's own and protected applications before anything else.
#pragma once
#include <map>
#include <optional>

#include "computer/app_driver.h"
#include "computer/atspi_nodes.h"
#include "computer/snapshot.h"

namespace bm::computer {

class AtspiDriver final : public AppDriver {
 public:
  explicit AtspiDriver(AttachedApp app) : m_app(std::move(app)) {}
  DriverResult<AppSnapshot> snapshot() override;
  DriverStatus act(const AppAction& action) override;
  std::optional<std::string> read_value(std::uint64_t element) override;
  DriverResult<std::string> list_menu(const std::string& path) override;
  DriverResult<std::string> choose_menu(const std::string& path) override;
  DriverStatus scroll(bool has_target, std::uint64_t element, std::int32_t dx, std::int32_t dy) override;
  DriverStatus press_keys(const std::string& keys) override;
  DriverStatus drag(std::uint64_t from, std::uint64_t to) override;

  const AttachedApp& attached() const { return m_app; }

 private:
  struct MenuItem {
    NodeRef node;
    std::string name;
    bool enabled = true;
    bool has_submenu = false;
  };
  struct MenuWalk {
    std::vector<std::string> matched;
    MenuItem last;
  };
  DriverStatus check_app_access() const;
  std::optional<ElementError> perform_app_action(const AppAction& action, const NodeRef& node);
  DriverResult<NodeRef> menu_bar_of_app();
  DriverResult<std::vector<MenuItem>> menu_items(const std::optional<NodeRef>& item);
  DriverResult<MenuWalk> walk_menu_path(const std::vector<std::string>& names);

  AttachedApp m_app;
  ElementIds m_ids;
  std::map<std::uint64_t, NodeRef> m_refs;
  std::optional<AppSnapshot> m_last;
};

DriverStatus check_app_access(const std::string& name, std::optional<std::uint32_t> pid);
std::optional<ElementError> press_element(const BusConnection& bus, const NodeRef& node);
std::optional<ElementError> press_row(const BusConnection& bus, const NodeRef& node);
std::optional<ElementError> open_context_menu(const BusConnection& bus, const NodeRef& node);
bool hide_from_app_list(const std::string& name, std::uint32_t pid);

}  // namespace bm::computer
