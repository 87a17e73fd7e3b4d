// The app driver over a simulated app: readings with stable element numbers, actions with
// one retry after a stale element, menus, scrolls, keys and drags, as real apps get them.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "computer/app_driver.h"
#include "computer/app_session.h"
#include "sim/sim_app.h"

namespace bm::sim {

inline constexpr unsigned kSimMaxNodes = 3000;
inline constexpr unsigned kSimMaxDepth = 40;
inline constexpr std::size_t kSimMaxTexts = 300;

struct SimReading {
  computer::AppSnapshot snapshot;
  std::map<std::uint64_t, NodeId> element_nodes;
};

class SimDriver final : public computer::AppDriver {
 public:
  explicit SimDriver(SharedApp app) : m_app(std::move(app)) {}

  computer::DriverResult<computer::AppSnapshot> snapshot() override;
  computer::DriverStatus act(const computer::AppAction& action) override;
  std::optional<std::string> read_value(std::uint64_t element) override;
  computer::DriverResult<std::string> list_menu(const std::string& path) override;
  computer::DriverResult<std::string> choose_menu(const std::string& path) override;
  computer::DriverStatus scroll(bool has_target, std::uint64_t element, std::int32_t dx, std::int32_t dy) override;
  computer::DriverStatus press_keys(const std::string& keys) override;
  computer::DriverStatus drag(std::uint64_t from, std::uint64_t to) override;

  // The number of characters of a secret field, which is read only as a length.
  std::optional<std::size_t> secret_length(std::uint64_t element) const;

 private:
  SimReading read_app();
  computer::DriverStatus protection_check() const;
  ActionResult act_on(NodeId node, const computer::AppAction& action, const computer::SnapshotElement* record);
  ActionResult step_towards(NodeId node, double target);
  // The node of the same element in a fresh reading, or none when it is gone.
  std::optional<NodeId> refind(std::uint64_t element, bool& in_last_read);

  SharedApp m_app;
  std::optional<computer::AppSnapshot> m_last_read;
  std::map<std::uint64_t, NodeId> m_element_nodes;
  std::map<std::pair<NodeId, unsigned>, std::pair<std::uint64_t, std::uint64_t>> m_known;  // -> (number, generation)
  std::uint64_t m_next_number = 1;
  std::uint64_t m_generation = 0;
};

// A session of the app tools over the app, whose front window is the app's own title cell.
std::unique_ptr<computer::AppSession> new_sim_session(SharedApp app);

}  // namespace bm::sim
