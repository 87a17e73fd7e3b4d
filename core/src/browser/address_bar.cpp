#include "browser/address_bar.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "system/text.h"

namespace bm::browser {
namespace {

using Clock = std::chrono::steady_clock;

// The whole reading gives up after this long, one call after a second: a Chrome that
// hangs must not hold the tool call that asked.
constexpr auto kReadLimit = std::chrono::seconds(10);
constexpr int kCallTimeoutMs = 1000;
constexpr int kMaxDepth = 12;
constexpr std::size_t kMaxChildren = 40;
constexpr std::size_t kCacheLimit = 256;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr std::string_view kRegistry = "org.a11y.atspi.Registry";

std::atomic<std::uint64_t> g_calls{0};

struct Ref {
  std::string bus, path;
};

// Where the field of one X window was found last time.
struct Found {
  std::uint32_t pid = 0;
  Ref window, field;
};

struct State {
  std::mutex mutex;
  std::string session_address;  // the session bus the connection was found through
  GDBusConnection* bus = nullptr;
  std::map<std::string, std::uint32_t> pids;  // unique bus names are never reused
  std::map<std::uint32_t, Found> found;
};

State& state() {
  static State s;
  return s;
}

using Owned = std::unique_ptr<GVariant, void (*)(GVariant*)>;
Owned owned(GVariant* v) {
  return Owned(v, [](GVariant* p) {
    if (p) g_variant_unref(p);
  });
}

struct ConnectionRef {
  GDBusConnection* c = nullptr;
  explicit ConnectionRef(GDBusConnection* raw) : c(raw) {}
  ConnectionRef(const ConnectionRef&) = delete;
  ConnectionRef& operator=(const ConnectionRef&) = delete;
  ~ConnectionRef() {
    if (c) g_object_unref(c);
  }
};

// The session bus's address without autolaunching one (that would start a process).
std::string session_bus_address() {
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) return env;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    std::string socket = std::string(run) + "/bus";
    if (::access(socket.c_str(), F_OK) == 0) return "unix:path=" + socket;
  }
  return {};
}

GDBusConnection* connect_to(const std::string& address) {
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
  if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
  return c;
}

void close_and_drop(GDBusConnection* c) {
  if (!c) return;
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
}

GDBusConnection* open_accessibility_bus(const std::string& session_address) {
  GDBusConnection* session = connect_to(session_address);
  if (!session) return nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  close_and_drop(session);
  if (!reply) return nullptr;
  auto body = owned(reply);
  const gchar* address = nullptr;
  g_variant_get(body.get(), "(&s)", &address);
  if (!address || !g_dbus_is_supported_address(address, nullptr)) return nullptr;
  return connect_to(address);
}

// A reference to the process's accessibility-bus connection, opened when there is none,
// the session bus changed, or the last one closed; null when the bus does not answer.
GDBusConnection* shared_bus() {
  State& s = state();
  std::string address = session_bus_address();
  std::lock_guard lock(s.mutex);
  if (s.bus && (address != s.session_address || g_dbus_connection_is_closed(s.bus))) {
    close_and_drop(s.bus);
    s.bus = nullptr;
    s.pids.clear();
    s.found.clear();
  }
  if (!s.bus && !address.empty()) {
    s.bus = open_accessibility_bus(address);
    s.session_address = address;
  }
  return s.bus ? static_cast<GDBusConnection*>(g_object_ref(s.bus)) : nullptr;
}

class Reader {
 public:
  explicit Reader(GDBusConnection* bus) : m_bus(bus), m_deadline(Clock::now() + kReadLimit) {}

  std::optional<Owned> call(const Ref& to, const char* interface, const char* member, GVariant* args,
                            const char* reply_type) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
    if (left <= 0 || !g_dbus_is_name(to.bus.c_str()) || !g_variant_is_object_path(to.path.c_str())) {
      if (args) g_variant_unref(g_variant_ref_sink(args));
      return std::nullopt;
    }
    ++g_calls;
    // Only the registry is started on demand, as other readers of the bus do.
    auto flags = to.bus == kRegistry ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START;
    GVariant* reply = g_dbus_connection_call_sync(
        m_bus, to.bus.c_str(), to.path.c_str(), interface, member, args, G_VARIANT_TYPE(reply_type), flags,
        static_cast<int>(std::min<long long>(left, kCallTimeoutMs)), nullptr, nullptr);
    if (!reply) return std::nullopt;
    return owned(reply);
  }

  std::optional<std::string> text_reply(const Ref& to, const char* interface, const char* member, GVariant* args) {
    auto reply = call(to, interface, member, args, "(s)");
    if (!reply) return std::nullopt;
    const gchar* text = nullptr;
    g_variant_get(reply->get(), "(&s)", &text);
    return std::string(text ? text : "");
  }

  std::optional<std::string> name(const Ref& node) {
    auto reply =
        call(node, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kAccessible, "Name"), "(v)");
    if (!reply) return std::nullopt;
    GVariant* inner = nullptr;
    g_variant_get(reply->get(), "(v)", &inner);
    auto value = owned(inner);
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
    return std::string(g_variant_get_string(value.get(), nullptr));
  }

  std::optional<std::string> role_name(const Ref& node) {
    return text_reply(node, kAccessible, "GetRoleName", nullptr);
  }

  std::optional<std::string> whole_text(const Ref& node) {
    return text_reply(node, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1));
  }

  // The node's children; a null reference stays in its place as an empty path.
  std::optional<std::vector<Ref>> children(const Ref& node) {
    auto reply = call(node, kAccessible, "GetChildren", nullptr, "(a(so))");
    if (!reply) return std::nullopt;
    std::vector<Ref> out;
    GVariantIter* iter = nullptr;
    g_variant_get(reply->get(), "(a(so))", &iter);
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(iter, "(&s&o)", &bus, &path)) {
      std::string p = path;
      out.push_back({bus, p == "/org/a11y/atspi/null" ? std::string() : p});
    }
    g_variant_iter_free(iter);
    return out;
  }

  std::optional<std::uint32_t> process_of(const std::string& bus_name) {
    State& s = state();
    {
      std::lock_guard lock(s.mutex);
      if (auto known = s.pids.find(bus_name); known != s.pids.end()) return known->second;
    }
    auto reply = call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                      "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()), "(u)");
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply->get(), "(u)", &pid);
    std::lock_guard lock(s.mutex);
    if (s.pids.size() >= kCacheLimit) s.pids.clear();
    s.pids[bus_name] = pid;
    return pid;
  }

 private:
  GDBusConnection* m_bus;
  Clock::time_point m_deadline;
};

bool names_address_field(std::string_view role, const std::string& name) {
  if (role != "entry" && role != "text") return false;
  const std::string lowered = system::to_lower_ascii(name);
  for (std::string_view key : {"address", "url", "\xEC\xA3\xBC\xEC\x86\x8C", "search bar"})
    if (lowered.find(key) != std::string::npos) return true;
  return false;
}

bool titles_match(const std::string& title, const std::string& window_name) {
  return title.empty() || window_name.find(title) != std::string::npos || title.find(window_name) != std::string::npos;
}

std::string stripped(const std::string& text) { return std::string(system::trim(text)); }

// Depth first from `node`; a failed call ends the search of that node and what is below it.
std::optional<std::string> search(Reader& r, const Ref& node, int depth, Ref& field) {
  if (depth > kMaxDepth || node.path.empty()) return std::nullopt;
  auto role = r.role_name(node);
  if (!role) return std::nullopt;
  auto name = r.name(node);
  if (!name) return std::nullopt;
  if (names_address_field(*role, *name)) {
    auto text = r.whole_text(node);
    if (!text) return std::nullopt;
    if (std::string value = stripped(*text); !value.empty()) {
      field = node;
      return value;
    }
  }
  auto kids = r.children(node);
  if (!kids) return std::nullopt;
  for (std::size_t i = 0; i < kids->size() && i < kMaxChildren; ++i)
    if (auto found = search(r, (*kids)[i], depth + 1, field)) return found;
  return std::nullopt;
}

// The field found last time for this window, when its window still matches and it still
// holds text.
std::optional<std::string> from_cache(Reader& r, std::uint32_t pid, const std::string& title, std::uint32_t window) {
  State& s = state();
  Found last;
  {
    std::lock_guard lock(s.mutex);
    auto known = s.found.find(window);
    if (known == s.found.end()) return std::nullopt;
    last = known->second;
  }
  if (pid == 0 || last.pid == pid) {
    auto name = r.name(last.window);
    if (name && titles_match(title, *name)) {
      auto role = r.role_name(last.field);
      auto field_name = role ? r.name(last.field) : std::nullopt;
      if (field_name && names_address_field(*role, *field_name)) {
        if (auto text = r.whole_text(last.field); text && !stripped(*text).empty()) return stripped(*text);
      }
    }
  }
  std::lock_guard lock(s.mutex);
  s.found.erase(window);
  return std::nullopt;
}

void remember(std::uint32_t window, Found found) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.found.size() >= kCacheLimit) s.found.clear();
  s.found[window] = std::move(found);
}

}  // namespace

std::string read_address_bar(std::uint32_t pid, const std::string& title, std::uint32_t window) {
  ConnectionRef bus(shared_bus());
  if (!bus.c) return {};
  Reader r(bus.c);
  if (auto cached = from_cache(r, pid, title, window)) return *cached;
  auto apps = r.children({std::string(kRegistry), "/org/a11y/atspi/accessible/root"});
  if (!apps) return {};
  for (const Ref& app : *apps) {
    if (app.path.empty()) continue;
    std::uint32_t app_pid = 0;
    if (pid > 0) {
      auto owner = r.process_of(app.bus);
      if (!owner || *owner != pid) continue;
      app_pid = *owner;
    }
    auto windows = r.children(app);
    if (!windows) continue;
    // A window that cannot be read ends the look at its application.
    for (const Ref& win : *windows) {
      auto name = win.path.empty() ? std::nullopt : r.name(win);
      if (!name) break;
      if (!titles_match(title, *name)) continue;
      Ref field;
      if (auto found = search(r, win, 0, field)) {
        remember(window, {app_pid, win, field});
        return *found;
      }
    }
  }
  return {};
}

std::uint64_t address_bar_calls() { return g_calls.load(); }

}  // namespace bm::browser
