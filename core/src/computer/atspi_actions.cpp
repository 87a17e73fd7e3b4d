/*
 * Turns an ElementAction into calls on the accessibility bus and reports the outcome as an empty
 * optional or an ElementError. perform_action logs the action through describe_action, picks the
 * branch for the variant's type, checks the names and sends the call with bus_call. Failed calls
 * go through map_bus_error and boolean replies through boolean_outcome, which tells a refusal by
 * the app from a call that failed. Selecting takes more than one call, as it looks up the node's
 * index and its parent before acting on that parent.
 */
#include "computer/atspi_actions.h"

#include <gio/gio.h>

#include <charconv>
#include <cmath>
#include <optional>

#include "system/log.h"

namespace bm::computer {

namespace {

using Kind = ElementError::Kind;

// A boolean reply: true is success, false the app's refusal.
std::optional<ElementError> boolean_outcome(std::expected<Variant, std::string> reply) {
  if (!reply) return map_bus_error(reply.error());
  // g_variant_get needs a format that fits the value, so the type is checked first; a reply such
  // as (i) becomes a failure that names its type.
  if (!g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(b)")))
    return map_bus_error(std::string("reply of type ") + g_variant_get_type_string(reply->get()) + ", not (b)");
  // GLib writes a gboolean, which is the size of an int, so a C++ bool must not be passed here.
  gboolean ok = FALSE;
  g_variant_get(reply->get(), "(b)", &ok);
  if (ok) return std::nullopt;
  return ElementError{Kind::Rejected, {}};
}

}  // namespace

std::string float_with_point(double value) {
  char buffer[64];
  double magnitude = std::fabs(value);
  // Zero is kept out of the exponent form although it is below 1e-4, so it reads 0.0. 0.00002
  // takes the exponent branch and 0.5 stays fixed.
  bool exponent = magnitude >= 1e16 || (magnitude < 1e-4 && value != 0);
  auto format = exponent ? std::chars_format::scientific : std::chars_format::fixed;
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  std::string text(buffer, error == std::errc() ? end : buffer);
  if (exponent) {
    // to_chars writes 1e+16 and 2.5e-05; the short form is 1e16 and 2.5e-5.
    auto e = text.find('e');
    // For 2.5e-05 the mantissa is 2.5 and the power -05; the sign and the leading zero come off,
    // then the sign goes back on.
    std::string mantissa = text.substr(0, e), power = text.substr(e + 1);
    bool negative = power.starts_with('-');
    if (power.starts_with('+') || negative) power.erase(0, 1);
    while (power.size() > 1 && power.front() == '0') power.erase(0, 1);
    return mantissa + "e" + (negative ? "-" : "") + power;
  }
  // A whole number comes out of to_chars with no point, so 75 becomes 75.0.
  if (text.find('.') == std::string::npos && text.find("inf") == std::string::npos && text.find("nan") == std::string::npos)
    text += ".0";
  return text;
}

std::string describe_action(const ElementAction& action) {
  // std::visit needs an overload for each alternative, so a new action type does not compile until
  // it is described here.
  struct Describe {
    std::string operator()(const DoAction& a) const { return "DoAction(" + std::to_string(a.index) + ")"; }
    std::string operator()(const SelectInParent&) const { return "SelectInParent"; }
    std::string operator()(const SetText&) const { return "SetText"; }
    std::string operator()(const SetValue& a) const { return "SetValue(" + float_with_point(a.value) + ")"; }
    std::string operator()(const GrabFocus&) const { return "GrabFocus"; }
  };
  return std::visit(Describe{}, action);
}

std::optional<ElementError> perform_action(const BusConnection& bus, const NodeRef& node, ElementAction action) {
  system::log_line("zor", "atspi " + describe_action(action));
  if (auto* act = std::get_if<DoAction>(&action)) {
    if (!valid_proxy_names(node.bus_name, node.path, "org.a11y.atspi.Action")) return ElementError{Kind::Unsupported, {}};
    return boolean_outcome(bus_call(bus, node.bus_name, node.path, "org.a11y.atspi.Action", "DoAction", g_variant_new("(i)", act->index)));
  }
  if (auto* set = std::get_if<SetValue>(&action)) {
    if (!valid_proxy_names(node.bus_name, node.path, "org.a11y.atspi.Value")) return ElementError{Kind::Unsupported, {}};
    // Set has no result value, so a reply of whatever type counts as success and only a failed
    // call is an error.
    auto reply = bus_call(bus, node.bus_name, node.path, "org.freedesktop.DBus.Properties", "Set",
                          g_variant_new("(ssv)", "org.a11y.atspi.Value", "CurrentValue", g_variant_new_double(set->value)));
    if (!reply) return map_bus_error(reply.error());
    return std::nullopt;
  }
  if (std::holds_alternative<SelectInParent>(action)) {
    if (!valid_proxy_names(node.bus_name, node.path, "org.a11y.atspi.Accessible")) return ElementError{Kind::Stale, {}};
    auto reply = bus_call(bus, node.bus_name, node.path, "org.a11y.atspi.Accessible", "GetIndexInParent", nullptr);
    if (!reply) return map_bus_error(reply.error());
    if (!g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(i)")))
      return map_bus_error(std::string("reply of type ") + g_variant_get_type_string(reply->get()) + ", not (i)");
    gint32 index = 0;
    g_variant_get(reply->get(), "(i)", &index);
    // SelectChild is a method of the parent and takes the child's index, so both must be found
    // first. For a node at index 2 the call is SelectChild(2) on the parent.
    auto parent = fetch_parent(bus, node);
    if (!parent) return ElementError{Kind::Stale, {}};
    if (!valid_proxy_names(parent->bus_name, parent->path, "org.a11y.atspi.Selection")) return ElementError{Kind::Unsupported, {}};
    return boolean_outcome(
        bus_call(bus, parent->bus_name, parent->path, "org.a11y.atspi.Selection", "SelectChild", g_variant_new("(i)", index)));
  }
  if (auto* set = std::get_if<SetText>(&action)) {
    if (!valid_proxy_names(node.bus_name, node.path, "org.a11y.atspi.EditableText")) return ElementError{Kind::Unsupported, {}};
    return boolean_outcome(bus_call(bus, node.bus_name, node.path, "org.a11y.atspi.EditableText", "SetTextContents",
                                    g_variant_new("(s)", set->text.c_str())));
  }
  return ElementError{Kind::Unsupported, {}};  // GrabFocus: not on this platform
}

}  // namespace bm::computer
