#include "computer/atspi_nodes.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <optional>

#include "system/log.h"
#include "system/text.h"

namespace bm::computer {

namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

struct StateBit {
  const char* name;
  unsigned bit;
};
constexpr std::array<StateBit, 10> kStateTable{{{"active", 1},
                                                {"checked", 4},
                                                {"editable", 7},
                                                {"enabled", 8},
                                                {"multi line", 17},
                                                {"pressed", 20},
                                                {"selectable", 22},
                                                {"selected", 23},
                                                {"sensitive", 24},
                                                {"showing", 25}}};

constexpr std::array<const char*, 6> kPressActions{"click", "press", "activate", "toggle", "jump", "open"};
constexpr std::array<const char*, 7> kMenuOpenerActions{"show-menu", "show menu", "show_menu", "popup",
                                                        "context menu", "open menu", "menu"};

std::optional<std::string> string_property(const BusConnection& bus, const NodeRef& node, const char* interface,
                                           const char* property) {
  auto value = bus_get_property(bus, node.bus_name, node.path, interface, property);
  if (!value || !g_variant_is_of_type(value->get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string(g_variant_get_string(value->get(), nullptr));
}

std::optional<Variant> typed_call(const BusConnection& bus, const NodeRef& node, const char* interface, const char* member,
                                  GVariant* args, const char* reply_type) {
  auto reply = bus_call(bus, node.bus_name, node.path, interface, member, args);
  if (!reply || !g_variant_is_of_type(reply->get(), G_VARIANT_TYPE(reply_type))) return std::nullopt;
  return std::move(*reply);
}

std::vector<NodeRef> node_refs(GVariant* array) {
  std::vector<NodeRef> refs;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* name = nullptr;
  const gchar* path = nullptr;
  while (g_variant_iter_next(&iter, "(&s&o)", &name, &path)) refs.push_back({name, path});
  return refs;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && system::to_lower_ascii(a) == system::to_lower_ascii(b);
}

}  // namespace

std::vector<std::string> state_names(const std::vector<std::uint32_t>& words) {
  std::vector<std::string> names;
  for (const auto& row : kStateTable) {
    unsigned word = row.bit / 32;
    if (word < words.size() && (words[word] >> (row.bit % 32)) & 1u) names.emplace_back(row.name);
  }
  return names;
}

namespace {

BusRequest request(const NodeRef& node, const char* interface, const char* member, GVariant* args = nullptr) {
  return {node.bus_name, node.path, interface, member, args};
}

BusRequest property_request(const NodeRef& node, const char* interface, const char* property) {
  return request(node, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, property));
}

// The reply when it has the type, else null.
GVariant* typed(const std::expected<Variant, std::string>& reply, const char* type) {
  return reply && g_variant_is_of_type(reply->get(), G_VARIANT_TYPE(type)) ? reply->get() : nullptr;
}

// The value inside a property reply.
std::optional<Variant> property_value(const std::expected<Variant, std::string>& reply) {
  GVariant* body = typed(reply, "(v)");
  if (!body) return std::nullopt;
  GVariant* inner = nullptr;
  g_variant_get(body, "(v)", &inner);
  return adopt_variant(inner);
}

std::optional<std::string> string_value(const std::expected<Variant, std::string>& reply) {
  auto value = property_value(reply);
  if (!value || !g_variant_is_of_type(value->get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string(g_variant_get_string(value->get(), nullptr));
}

}  // namespace

std::vector<NodeReading> fetch_nodes(const BusConnection& bus, const std::vector<NodeRef>& nodes, bool with_children) {
  std::vector<NodeReading> readings(nodes.size());
  // First the calls every node gets, for all nodes at once; then those that depend on
  // what the first ones said; then the text, whose length the second ones gave.
  constexpr std::size_t kFirst = 5;
  std::vector<std::size_t> asked;
  std::vector<BusRequest> first;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const NodeRef& node = nodes[i];
    if (!g_dbus_is_name(node.bus_name.c_str())) continue;
    asked.push_back(i);
    first.push_back(request(node, kAccessible, "GetState"));
    first.push_back(request(node, kAccessible, "GetInterfaces"));
    first.push_back(request(node, kAccessible, "GetRoleName"));
    // Name, description and id in one answer; one at a time below where that fails.
    first.push_back(request(node, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kAccessible)));
    if (with_children) first.push_back(request(node, kAccessible, "GetChildren"));
    else first.push_back({"", "", kAccessible, "GetChildren", nullptr});  // a place, never sent
  }
  auto replies = bus_call_all(bus, std::move(first));
  std::vector<std::uint32_t> words;
  std::vector<std::size_t> one_by_one;
  for (std::size_t k = 0; k < asked.size(); ++k) {
    NodeInfo& info = readings[asked[k]].info;
    const auto* r = &replies[k * kFirst];
    words.clear();
    if (GVariant* body = typed(r[0], "(au)")) {
      GVariant* array = g_variant_get_child_value(body, 0);
      gsize count = 0;
      const auto* data = static_cast<const guint32*>(g_variant_get_fixed_array(array, &count, sizeof(guint32)));
      words.assign(data, data + count);
      g_variant_unref(array);
    }
    if (GVariant* body = typed(r[1], "(as)")) {
      GVariantIter* iter = nullptr;
      g_variant_get(body, "(as)", &iter);
      const gchar* name = nullptr;
      while (g_variant_iter_next(iter, "&s", &name)) {
        std::string_view text = name;
        while (text.starts_with("org.a11y.atspi.")) text.remove_prefix(15);
        info.interfaces.emplace_back(text);
      }
      g_variant_iter_free(iter);
    }
    if (GVariant* body = typed(r[2], "(s)")) {
      const gchar* role = nullptr;
      g_variant_get(body, "(&s)", &role);
      info.role = role;
    }
    if (GVariant* body = typed(r[3], "(a{sv})")) {
      GVariant* all = g_variant_get_child_value(body, 0);
      const gchar* text = nullptr;
      if (g_variant_lookup(all, "Name", "&s", &text)) info.name = text;
      if (g_variant_lookup(all, "Description", "&s", &text)) info.description = text;
      if (g_variant_lookup(all, "AccessibleId", "&s", &text)) info.accessible_id = text;
      g_variant_unref(all);
    } else {
      one_by_one.push_back(asked[k]);
    }
    info.states = state_names(words);
    if (GVariant* body = with_children ? typed(r[4], "(a(so))") : nullptr) {
      GVariant* array = g_variant_get_child_value(body, 0);
      readings[asked[k]].children = node_refs(array);
      g_variant_unref(array);
    }
  }

  struct Later {
    std::size_t node;
    enum { Actions, Count, Value, Name, Description, Id } what;
  };
  std::vector<Later> later;
  std::vector<BusRequest> second;
  for (std::size_t i : one_by_one) {
    later.push_back({i, Later::Name});
    second.push_back(property_request(nodes[i], kAccessible, "Name"));
    later.push_back({i, Later::Description});
    second.push_back(property_request(nodes[i], kAccessible, "Description"));
    later.push_back({i, Later::Id});
    second.push_back(property_request(nodes[i], kAccessible, "AccessibleId"));
  }
  for (std::size_t i : asked) {
    const NodeInfo& info = readings[i].info;
    if (node_has_interface(info, "Action")) {
      later.push_back({i, Later::Actions});
      second.push_back(request(nodes[i], "org.a11y.atspi.Action", "GetActions"));
    }
    if (node_has_interface(info, "Text") && info.role != "password text") {
      later.push_back({i, Later::Count});
      second.push_back(property_request(nodes[i], "org.a11y.atspi.Text", "CharacterCount"));
    }
    if (node_has_interface(info, "Value")) {
      later.push_back({i, Later::Value});
      second.push_back(property_request(nodes[i], "org.a11y.atspi.Value", "CurrentValue"));
    }
  }
  auto answers = bus_call_all(bus, std::move(second));
  std::vector<std::size_t> texts;
  std::vector<BusRequest> third;
  for (std::size_t j = 0; j < later.size(); ++j) {
    NodeInfo& info = readings[later[j].node].info;
    switch (later[j].what) {
      case Later::Actions:
        if (GVariant* body = typed(answers[j], "(a(sss))")) {
          GVariantIter* iter = nullptr;
          g_variant_get(body, "(a(sss))", &iter);
          const gchar *name = nullptr, *description = nullptr, *keys = nullptr;
          while (g_variant_iter_next(iter, "(&s&s&s)", &name, &description, &keys)) info.actions.emplace_back(name);
          g_variant_iter_free(iter);
        }
        break;
      case Later::Count: {
        std::int32_t end = 0;
        auto count = property_value(answers[j]);
        if (count && g_variant_is_of_type(count->get(), G_VARIANT_TYPE_INT32))
          end = std::clamp<std::int32_t>(g_variant_get_int32(count->get()), 0, static_cast<std::int32_t>(kTextReadLimit));
        texts.push_back(later[j].node);
        third.push_back(request(nodes[later[j].node], "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, end)));
        break;
      }
      case Later::Name:
        info.name = string_value(answers[j]).value_or("");
        break;
      case Later::Description:
        info.description = string_value(answers[j]).value_or("");
        break;
      case Later::Id:
        info.accessible_id = string_value(answers[j]).value_or("");
        break;
      case Later::Value: {
        auto value = property_value(answers[j]);
        if (value && g_variant_is_of_type(value->get(), G_VARIANT_TYPE_DOUBLE)) info.value = g_variant_get_double(value->get());
        break;
      }
    }
  }
  auto text_replies = bus_call_all(bus, std::move(third));
  for (std::size_t t = 0; t < texts.size(); ++t)
    if (GVariant* body = typed(text_replies[t], "(s)")) {
      const gchar* text = nullptr;
      g_variant_get(body, "(&s)", &text);
      readings[texts[t]].info.text = text;
    }
  return readings;
}

NodeInfo fetch_node(const BusConnection& bus, const NodeRef& node) {
  return std::move(fetch_nodes(bus, {node}, false).front().info);
}

std::vector<NodeRef> get_children(const BusConnection& bus, const NodeRef& node) {
  auto reply = typed_call(bus, node, kAccessible, "GetChildren", nullptr, "(a(so))");
  if (!reply) return {};
  GVariant* array = g_variant_get_child_value(reply->get(), 0);
  auto refs = node_refs(array);
  g_variant_unref(array);
  return refs;
}

std::optional<NodeRef> fetch_parent(const BusConnection& bus, const NodeRef& node) {
  auto value = bus_get_property(bus, node.bus_name, node.path, kAccessible, "Parent");
  if (!value || !g_variant_is_of_type(value->get(), G_VARIANT_TYPE("(so)"))) return std::nullopt;
  const gchar* name = nullptr;
  const gchar* path = nullptr;
  g_variant_get(value->get(), "(&s&o)", &name, &path);
  return NodeRef{name, path};
}

std::optional<std::pair<NodeRef, int>> find_menu_opener(const BusConnection& bus, const NodeRef& start, unsigned depth) {
  NodeInfo info = fetch_node(bus, start);
  for (const char* wanted : kMenuOpenerActions)
    for (std::size_t i = 0; i < info.actions.size(); ++i)
      if (equals_ignoring_ascii_case(info.actions[i], wanted)) return std::pair{start, static_cast<int>(i)};
  if (depth == 0) return std::nullopt;
  for (const auto& child : get_children(bus, start))
    if (auto found = find_menu_opener(bus, child, depth - 1)) return found;
  return std::nullopt;
}

std::optional<std::uint32_t> connection_pid(const BusConnection& bus, const std::string& bus_name) {
  auto reply = bus_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()));
  if (!reply || !g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(u)"))) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply->get(), "(u)", &pid);
  return pid;
}

std::expected<AttachedApp, std::string> attach_app(const std::string& query) {
  auto bus = open_a11y_bus();
  if (!bus) return std::unexpected(bus.error());
  auto as_pid = system::parse_plus_unsigned<std::uint32_t>(query);
  std::string lowered = system::to_lower(query);
  for (const auto& app : get_children(*bus, kRegistryRoot)) {
    std::string name = string_property(*bus, app, kAccessible, "Name").value_or("");
    if (!as_pid) {
      if (lowered.empty() || system::to_lower(name).find(lowered) == std::string::npos) continue;
      auto pid = connection_pid(*bus, app.bus_name);
      system::log_line("zor", "atspi attached to an app");
      return AttachedApp{*bus, pid, name, app};
    }
    auto pid = connection_pid(*bus, app.bus_name);
    if (pid && *pid == *as_pid) {
      system::log_line("zor", "atspi attached to an app");
      return AttachedApp{*bus, pid, name, app};
    }
  }
  return std::unexpected("No app matching \"" + query + "\" is on the accessibility bus.");
}

std::optional<std::int32_t> character_count(const BusConnection& bus, const NodeRef& node) {
  auto count = bus_get_property(bus, node.bus_name, node.path, "org.a11y.atspi.Text", "CharacterCount");
  if (!count || !g_variant_is_of_type(count->get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
  return g_variant_get_int32(count->get());
}

std::optional<std::string> whole_text(const BusConnection& bus, const NodeRef& node) {
  auto count = character_count(bus, node);
  if (!count) return std::nullopt;
  auto reply = typed_call(bus, node, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, std::max(*count, 0)), "(s)");
  if (!reply) return std::nullopt;
  const gchar* text = nullptr;
  g_variant_get(reply->get(), "(&s)", &text);
  return std::string(text);
}

std::vector<NodeRef> app_children(const AttachedApp& app) { return get_children(app.connection, app.app); }

bool node_has_state(const NodeInfo& info, std::string_view state) { return std::ranges::find(info.states, state) != info.states.end(); }

bool node_has_interface(const NodeInfo& info, std::string_view interface) {
  return std::ranges::find(info.interfaces, interface) != info.interfaces.end();
}

std::optional<int> pick_press_action(const NodeInfo& info) {
  for (const char* wanted : kPressActions)
    for (std::size_t i = 0; i < info.actions.size(); ++i)
      if (info.actions[i] == wanted) return static_cast<int>(i);
  if (info.actions.size() == 1) return 0;
  return std::nullopt;
}

std::vector<BusApp> list_bus_apps() {
  auto bus = open_a11y_bus();
  if (!bus) return {};
  std::vector<BusApp> apps;
  for (const auto& app : get_children(*bus, kRegistryRoot)) {
    if (!valid_proxy_names(app.bus_name, app.path, kAccessible)) continue;
    auto name = string_property(*bus, app, kAccessible, "Name");
    if (!name || name->empty()) continue;
    apps.push_back({*name, connection_pid(*bus, app.bus_name).value_or(0)});
  }
  return apps;
}

std::optional<std::string> active_window_label() {
  auto bus = open_a11y_bus();
  if (!bus) return std::nullopt;
  for (const auto& app : get_children(*bus, kRegistryRoot))
    for (const auto& window : get_children(*bus, app)) {
      NodeInfo info = fetch_node(*bus, window);
      if (node_has_state(info, "active")) return app.bus_name + ":" + info.name;
    }
  return std::nullopt;
}

}  // namespace bm::computer
