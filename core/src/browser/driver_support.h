// Small readers the driver's tool bodies share: argument values, elapsed time, a window's
// last picture fingerprint and a text-only answer.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "browser/browser_dispatch.h"
#include "browser/window_registry.h"
#include "system/json.h"

namespace bm::browser::tool_support {

// The steady clock keeps a change of the wall clock out of the result. `start` must lie in the
// past: a negative difference would turn into a huge unsigned number.
inline std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// A non-negative JSON integer under `key`.
inline std::optional<std::uint64_t> unsigned_arg(const Json& args, std::string_view key) {
  // A missing key, a negative number, a fraction and a string all come back as nullopt, so a
  // caller can't tell a wrong type from an argument that was not given.
  if (!args.is_object()) return std::nullopt;
  auto found = args.find(key);
  if (found == args.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

// Unlike `unsigned_arg`, this takes integers and fractions of either sign; range checks are left
// to the caller.
inline std::optional<double> number_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto found = args.find(key);
  if (found == args.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

inline std::optional<std::string> string_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto found = args.find(key);
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Exactly JSON true.
inline bool is_true(const Json& args, std::string_view key) {
  if (!args.is_object()) return false;
  auto found = args.find(key);
  return found != args.end() && found->is_boolean() && found->get<bool>();
}

// Takes the registry lock itself. Nullopt means either that the window is not registered or that
// it has no fingerprint at the moment, for instance after a tab switch reset it.
inline std::optional<std::uint64_t> recorded_fingerprint(ChromeDriver& driver, std::uint32_t window) {
  std::lock_guard lock(driver.registry);
  auto found = driver.windows.find(window);
  if (found == driver.windows.end()) return std::nullopt;
  return found->second.last_capture_fingerprint;
}

inline BrowserToolOutput text_answer(std::string text) {
  BrowserToolOutput out;
  out.text = std::move(text);
  return out;
}

}  // namespace bm::browser::tool_support
