/*
 * Opens connections to the accessibility bus, makes blocking calls on them singly or in batches,
 * and works out which processes this one descends from. open_a11y_bus asks the session bus for the
 * accessibility bus's address and connects to it; the calls then take that connection. Replies
 * come back as owned variants and failures as text, which map_bus_error turns into element errors.
 * Call arguments are consumed on every path, whether or not the call is sent.
 */
#include "computer/atspi_bus.h"

#include <gio/gio.h>
#include <optional>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "system/text.h"

namespace bm::computer {

namespace {

// Copies the message and frees the error, so the caller's pointer must not be used again
// afterwards; a null error gives a fixed text.
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// The deleter closes the connection before dropping the reference. That fits only a connection
// opened for this owner, never the session connection that GIO shares within the process.
BusConnection own_connection(GDBusConnection* raw) {
  return BusConnection(raw, [](GDBusConnection* c) {
    if (!c) return;
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  });
}

}  // namespace

Variant adopt_variant(GVariant* value) {
  // Takes over one full reference; a floating value is sunk into it.
  if (value && g_variant_is_floating(value)) value = g_variant_ref_sink(value);
  return Variant(value, [](GVariant* v) {
    if (v) g_variant_unref(v);
  });
}

std::expected<BusConnection, std::string> connect_bus_address(const std::string& address) {
  GError* error = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* raw = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
  if (!raw) return std::unexpected(take_error(error));
  // Losing the bus must not end this process, which exit-on-close would do.
  g_dbus_connection_set_exit_on_close(raw, FALSE);
  return own_connection(raw);
}

std::expected<BusConnection, std::string> open_a11y_bus() {
  GError* error = nullptr;
  gchar* session_address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!session_address) return std::unexpected("no D-Bus session: " + take_error(error));
  auto session = connect_bus_address(session_address);
  g_free(session_address);
  if (!session) return std::unexpected("no D-Bus session: " + session.error());

  GVariant* reply = g_dbus_connection_call_sync(session->get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &error);
  if (!reply) return std::unexpected("AT-SPI is not running: " + take_error(error));
  Variant body = adopt_variant(reply);
  if (!g_variant_is_of_type(body.get(), G_VARIANT_TYPE("(s)")))
    return std::unexpected(std::string("the reply to GetAddress is of type ") + g_variant_get_type_string(body.get()) +
                           ", not (s)");
  const gchar* address = nullptr;
  // The &s format borrows the string from body, so it is copied while body is alive.
  g_variant_get(body.get(), "(&s)", &address);
  std::string a11y_address = address ? address : "";
  if (!g_dbus_is_supported_address(a11y_address.c_str(), &error))
    return std::unexpected("could not reach the accessibility bus: " + take_error(error));
  auto a11y = connect_bus_address(a11y_address);
  if (!a11y) return std::unexpected("could not reach the accessibility bus: " + a11y.error());
  return a11y;  // the session connection closes with its last reference, here
}

// GIO treats a malformed name as a programming error and would return null with no GError set, so
// names are checked first. A unique name such as :1.42 passes as a destination; an interface name
// without a dot does not.
bool valid_proxy_names(const std::string& destination, const std::string& path, const char* interface) {
  return g_dbus_is_name(destination.c_str()) && g_variant_is_object_path(path.c_str()) &&
         g_dbus_is_interface_name(interface);
}

std::expected<Variant, std::string> bus_call(const BusConnection& bus, const std::string& destination, const std::string& path,
                                             const char* interface, const char* member, GVariant* args) {
  if (!valid_proxy_names(destination, path, interface)) {
    // Arguments fresh from g_variant_new are floating. Sinking and then releasing frees them, as
    // the call that would have consumed them is not made.
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return std::unexpected(std::string(kProxyFailure));
  }
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus.get(), destination.c_str(), path.c_str(), interface, member, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusCallTimeoutMs, nullptr, &error);
  if (!reply) return std::unexpected(take_error(error));
  return adopt_variant(reply);
}

namespace {

struct BatchSlot {
  std::vector<std::expected<Variant, std::string>>* results;
  std::size_t index;
  std::size_t* in_flight;
};

void batch_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* slot = static_cast<BatchSlot*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply)
    (*slot->results)[slot->index] = adopt_variant(reply);
  else
    (*slot->results)[slot->index] = std::unexpected(take_error(error));
  // The count falls on failure too; otherwise the loop in bus_call_all would wait forever.
  --*slot->in_flight;
}

}  // namespace

std::vector<std::expected<Variant, std::string>> bus_call_all(const BusConnection& bus, std::vector<BusRequest> requests) {
  std::vector<std::expected<Variant, std::string>> results;
  results.reserve(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) results.emplace_back(std::unexpect, std::string());
  // The answers come to a context of this thread's own, so nothing else runs meanwhile.
  static thread_local GMainContext* context = g_main_context_new();
  // Sized once and never grown, since pending calls hold pointers to its elements.
  std::vector<BatchSlot> slots(requests.size());
  std::size_t in_flight = 0, next = 0;
  // GIO delivers an answer to the context that was the thread's default when the call was made, so
  // the push comes before the first call and the pop after the last answer.
  g_main_context_push_thread_default(context);
  while (next < requests.size() || in_flight > 0) {
    // Tops up the window after each wake. Of 600 requests with valid names, 512 go out at once and
    // the other 88 follow as answers free places.
    while (next < requests.size() && in_flight < kBusCallsInFlight) {
      BusRequest& r = requests[next];
      slots[next] = {&results, next, &in_flight};
      if (!valid_proxy_names(r.destination, r.path, r.interface)) {
        if (r.args) g_variant_unref(g_variant_ref_sink(r.args));
        results[next] = std::unexpected(std::string(kProxyFailure));
      } else {
        ++in_flight;
        g_dbus_connection_call(bus.get(), r.destination.c_str(), r.path.c_str(), r.interface, r.member, r.args, nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusCallTimeoutMs, nullptr, batch_reply, &slots[next]);
      }
      r.args = nullptr;
      ++next;
    }
    // Blocks until there is something to dispatch, which may run batch_reply. A batch whose names
    // were all invalid has nothing in flight and must not wait here.
    if (in_flight > 0) g_main_context_iteration(context, TRUE);
  }
  g_main_context_pop_thread_default(context);
  return results;
}

std::expected<Variant, std::string> bus_get_property(const BusConnection& bus, const std::string& destination,
                                                     const std::string& path, const char* interface, const char* property) {
  auto reply = bus_call(bus, destination, path, "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", interface, property));
  if (!reply) return std::unexpected(reply.error());
  if (!g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(v)"))) return std::unexpected(std::string("reply is not (v)"));
  GVariant* inner = nullptr;
  g_variant_get(reply->get(), "(v)", &inner);
  return adopt_variant(inner);  // g_variant_get gave a full reference
}

ElementError map_bus_error(const std::string& text) {
  auto has = [&](std::string_view word) { return text.find(word) != std::string::npos; };
  // The words are looked for in the error text, which for D-Bus errors holds the error name, and
  // the first match wins. Text that matches none, such as kProxyFailure, is kept in the Failed
  // error.
  if (has("UnknownObject") || has("defunct")) return {ElementError::Kind::Stale, {}};
  if (has("NoReply") || has("Timeout")) return {ElementError::Kind::Busy, {}};
  if (has("UnknownInterface") || has("UnknownMethod")) return {ElementError::Kind::Unsupported, {}};
  return {ElementError::Kind::Failed, text};
}

namespace {

std::optional<std::uint32_t> parent_from_stat(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  // The process name stands in parentheses and may itself hold spaces or a ')', so reading starts
  // after the last one. From "42 (a) b) S 7" the state is S and the parent 7.
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string state, parent;
  if (!(fields >> state >> parent)) return std::nullopt;
  return system::parse_plus_unsigned<std::uint32_t>(parent);
}

}  // namespace

std::vector<std::uint32_t> process_chain_from(std::uint32_t pid, const std::string& proc_root, std::uint32_t os_parent) {
  std::vector<std::uint32_t> chain{pid};
  std::uint32_t current = pid;
  for (int ancestors = 0;;) {
    auto parent = parent_from_stat(proc_root + "/" + std::to_string(current) + "/stat");
    if (!parent || *parent == 0) {
      // Only the first process may fall back on os_parent; further up, an unreadable file or a
      // parent of 0 ends the chain.
      if (current != pid) break;
      parent = os_parent;
    }
    // A parent that is already in the chain would make the walk go round in circles.
    if (*parent == 0 || std::ranges::find(chain, *parent) != chain.end()) break;
    chain.push_back(*parent);
    // Process 1 is added and then ends the walk: 50 under 20 under 1 gives 50, 20, 1.
    if (*parent == 1 || ++ancestors >= 64) break;
    current = *parent;
  }
  return chain;
}

std::span<const std::uint32_t> own_process_chain() {
  static std::once_flag once;
  static std::vector<std::uint32_t> chain;
  // Built once and kept for the life of the process, so the returned span stays valid and threads
  // that call at the same time wait for one result.
  std::call_once(once, [] {
    chain = process_chain_from(static_cast<std::uint32_t>(::getpid()), "/proc", static_cast<std::uint32_t>(::getppid()));
  });
  return chain;
}

}  // namespace bm::computer
