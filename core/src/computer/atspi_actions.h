// The one place that changes an application over the accessibility bus: one action per
// call, nothing read back, nothing retried.
#pragma once
#include <optional>
#include <string>
#include <variant>

#include "computer/atspi_nodes.h"

namespace bm::computer {

struct DoAction { std::int32_t index = 0; };
struct SelectInParent {};
struct SetText { std::string text; };
struct SetValue { double value = 0; };
struct GrabFocus {};
using ElementAction = std::variant<DoAction, SelectInParent, SetText, SetValue, GrabFocus>;

// "DoAction(3)", "SetText" (never the text), "SetValue(75.0)".
std::string describe_action(const ElementAction& action);
// The shortest decimal that reads back as the same double, with a point (75.0), in
// exponent form from 1e16 and below 1e-4.
std::string float_with_point(double value);

// None on success.
std::optional<ElementError> perform_action(const BusConnection& bus, const NodeRef& node, ElementAction action);

}  // namespace bm::computer
