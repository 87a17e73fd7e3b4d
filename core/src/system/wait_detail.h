#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "system/json.h"

namespace bm::system {

// The variants, declared apart so each is complete (and default-constructible) where
// WaitDetail names it.
struct WaitCpuHigh {
  double load_per_cpu = 0;  // load per core when the start was refused
  double threshold = 0;     // load per core at which starts are held
  bool operator==(const WaitCpuHigh&) const = default;
};
struct WaitCoreLimit {
  std::int32_t active = 0;
  std::int32_t limit = 0;
  std::int32_t cores = 0;
  bool operator==(const WaitCoreLimit&) const = default;
};
struct WaitMemoryCap {
  std::int32_t active = 0;
  std::int32_t limit = 0;
  std::uint64_t physical = 0;  // bytes
  bool operator==(const WaitMemoryCap&) const = default;
};
struct WaitMemoryPressure {
  std::string pressure;  // "warning" or "critical"
  bool operator==(const WaitMemoryPressure&) const = default;
};
struct WaitMemoryLow {
  std::uint64_t available = 0;  // bytes
  std::uint64_t needed = 0;     // bytes
  std::int32_t active = 0;
  std::int32_t settling = 0;  // started moments ago, memory not yet visible
  bool operator==(const WaitMemoryLow&) const = default;
};
struct WaitQueueAhead {
  std::int32_t ahead = 0;
  std::int32_t room = 0;
  bool operator==(const WaitQueueAhead&) const = default;
};
struct WaitAfter {
  std::vector<std::string> tickets;  // tickets whose merge this mission waits for
  bool operator==(const WaitAfter&) const = default;
};

// Why a mission that should start is held back, in numbers. Stored as a JSON object
// whose "kind" names the variant, followed by the variant's fields in order.
struct WaitDetail {
  using CpuHigh = WaitCpuHigh;
  using CoreLimit = WaitCoreLimit;
  using MemoryCap = WaitMemoryCap;
  using MemoryPressure = WaitMemoryPressure;
  using MemoryLow = WaitMemoryLow;
  using QueueAhead = WaitQueueAhead;
  using After = WaitAfter;

  using Variant = std::variant<CpuHigh, CoreLimit, MemoryCap, MemoryPressure, MemoryLow, QueueAhead, After>;
  Variant value;

  WaitDetail() = default;
  template <typename T>
  requires(!std::is_same_v<std::decay_t<T>, WaitDetail> && std::is_constructible_v<Variant, T>) WaitDetail(T variant)
      : value(std::move(variant)) {}
  bool operator==(const WaitDetail&) const = default;
};

// The stored JSON object; a float that is not finite is written as null.
Json wait_detail_to_json(const WaitDetail& detail);
// Reads the object form (the tag may stand anywhere; unknown keys are ignored) or the
// array form (tag, then the fields in order). The error is the reader's text.
[[nodiscard]] std::expected<WaitDetail, std::string> wait_detail_from_json(Json value);

}  // namespace bm::system
