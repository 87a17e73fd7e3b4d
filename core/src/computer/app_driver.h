// The eight operations through which the app tools read and drive one attached
// application, whatever stands behind it: a real application on the accessibility bus
// or a simulated one. The tools hold an owned AppDriver and never learn which it is.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bm::computer {

// What an operation on one element reports when it fails; each kind reads as one sentence.
struct ElementError {
  enum class Kind : std::uint8_t { Stale, Busy, Unsupported, Rejected, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // only for Failed
};
// The sentence an agent reads.
std::string element_error_sentence(const ElementError& error);
// The kind name, Failed with its text in parentheses, for log lines.
std::string element_error_name(const ElementError& error);

// One numbered control of a reading.
struct SnapshotElement {
  std::string role;                    // AX-style role word, "AXButton"
  std::string label;                   // at most 80 characters
  std::string container;               // nearest titled container, at most 40
  std::string window;                  // enclosing window title, at most 60
  std::optional<std::string> subrole;  // "AXSecureTextField", "AXTabButton", ...
  std::optional<std::string> value;    // at most 80
  std::uint64_t number = 0;
  bool enabled = true;
  bool press = false;
  bool edit = false;
};

struct SnapshotLine {
  std::string text;
  unsigned indent = 0;
};

// One reading of an application, as the tools and the state text see it.
struct AppSnapshot {
  std::string app;
  std::vector<SnapshotElement> elements;
  std::vector<std::string> texts;  // at most 300 visible texts, 80 characters each
  std::vector<SnapshotLine> lines;
  std::optional<std::string> window_title;
  unsigned nodes = 0;
  bool cut = false;
};

struct DriverError {
  std::string message;               // the sentence the agent reads
  std::optional<std::string> reason; // a fixed phrase for callers that classify failures
};

struct AppAction {
  enum Kind : std::uint8_t { Press = 0, ReplaceText = 1, AppendText = 2, ContextMenu = 3, RowAction = 4, SelectRow = 5 };
  // RowAction: 0 expand, 1 collapse, 2 open. SelectRow: 0 add or remove, 1 extend.
  std::uint8_t kind = Press;
  std::uint8_t mode = 0;
  std::uint64_t element = 0;
  std::string text;
};
// "Press", "Setting the value", ... as messages and log lines name the action.
std::string app_action_verb(const AppAction& action);

template <typename T>
struct DriverResult {
  std::optional<T> value;
  std::optional<DriverError> error;
  bool ok() const { return !error.has_value(); }
};
using DriverStatus = std::optional<DriverError>;  // none on success

class AppDriver {
 public:
  virtual ~AppDriver() = default;
  // Element numbers named in later operations are those of the last snapshot returned.
  virtual DriverResult<AppSnapshot> snapshot() = 0;
  virtual DriverStatus act(const AppAction& action) = 0;
  virtual std::optional<std::string> read_value(std::uint64_t element) = 0;
  virtual DriverResult<std::string> list_menu(const std::string& path) = 0;
  virtual DriverResult<std::string> choose_menu(const std::string& path) = 0;
  virtual DriverStatus scroll(bool has_target, std::uint64_t element, std::int32_t dx, std::int32_t dy) = 0;
  virtual DriverStatus press_keys(const std::string& keys) = 0;
  virtual DriverStatus drag(std::uint64_t from, std::uint64_t to) = 0;
};

// Names the desktop's front window, or none.
class FrontWindowProbe {
 public:
  virtual ~FrontWindowProbe() = default;
  virtual std::optional<std::string> front_window() = 0;
};

}  // namespace bm::computer
