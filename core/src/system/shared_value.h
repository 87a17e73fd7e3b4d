#pragma once
#include <mutex>
#include <utility>

namespace bm::system {

// A value one thread sets (most often a hook installed at start-up) and any thread reads;
// a read hands out a copy, so a call through it runs outside the lock.
template <typename T>
class SharedValue {
 public:
  void set(T value) {
    std::lock_guard lock(m_mutex);
    m_value = std::move(value);
  }
  T get() const {
    std::lock_guard lock(m_mutex);
    return m_value;
  }

 private:
  mutable std::mutex m_mutex;
  T m_value{};  // guarded by m_mutex
};

}  // namespace bm::system
