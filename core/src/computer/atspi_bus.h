// The footing on the accessibility bus: connections, one call at a time from the
// caller's thread, and the mapping of failed calls to element errors.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "computer/app_driver.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace bm::computer {

// A counted reference to one open accessibility-bus connection; closed with the last one.
using BusConnection = std::shared_ptr<GDBusConnection>;

// An owned GVariant: a reply body or a value taken out of one.
using Variant = std::unique_ptr<GVariant, void (*)(GVariant*)>;
// Takes over a full reference (a floating value is sunk).
Variant adopt_variant(GVariant* value);

// Opens a fresh connection through org.a11y.Bus on the session bus, or one sentence.
std::expected<BusConnection, std::string> open_a11y_bus();
// Connects to a message bus at an address (used for the session bus and in tests).
std::expected<BusConnection, std::string> connect_bus_address(const std::string& address);

// A method call to (destination, path, interface); `args` is consumed (may be null).
// A name that D-Bus does not accept fails before anything is sent, with kProxyFailure.
inline constexpr std::string_view kProxyFailure = "invalid bus name, object path or interface name";
std::expected<Variant, std::string> bus_call(const BusConnection& bus, const std::string& destination, const std::string& path,
                                             const char* interface, const char* member, GVariant* args);
// A property read through org.freedesktop.DBus.Properties.Get: the value inside the variant.
std::expected<Variant, std::string> bus_get_property(const BusConnection& bus, const std::string& destination,
                                                     const std::string& path, const char* interface, const char* property);
// One call of a batch; `args` is consumed (may be null).
struct BusRequest {
  std::string destination, path;
  const char* interface = nullptr;
  const char* member = nullptr;
  GVariant* args = nullptr;
};
// Sends the calls before waiting for their answers, so their round trips overlap (at most
// kBusCallsInFlight at a time); the answers in the order of the requests, each as
// bus_call would give it.
inline constexpr std::size_t kBusCallsInFlight = 512;
std::vector<std::expected<Variant, std::string>> bus_call_all(const BusConnection& bus, std::vector<BusRequest> requests);
// Whether a proxy for these names could be formed.
bool valid_proxy_names(const std::string& destination, const std::string& path, const char* interface);

// Every bus call waits at most this long, so an app that never answers cannot hold the
// tool call forever; an expiry reads as a time-out.
inline constexpr int kBusCallTimeoutMs = 10000;

// The failure text of one call, as an element error.
ElementError map_bus_error(const std::string& failure);

// The companion's own id, then its parent's and so on (at most 64 ancestors).
std::span<const std::uint32_t> own_process_chain();
// The chain starting at `pid`, reading status files under `proc_root` (tests use a fake tree).
std::vector<std::uint32_t> process_chain_from(std::uint32_t pid, const std::string& proc_root, std::uint32_t os_parent);

}  // namespace bm::computer
