#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "system/json.h"
#include "system/json_extra_keys.h"

namespace bm::workflow {

// Compact JSON for the stores that escape slashes: every key and string, foreign
// values included, goes through the slash-escaping string writer. It writes into
// memory, or into an open file through an 8 KiB buffer; after the first write error
// every further call does nothing and `finish` reports that error.
class JsonOut {
 public:
  JsonOut() = default;
  // Writes into `fd`, which the caller keeps and closes.
  explicit JsonOut(int fd) : m_fd(fd) {}
  JsonOut(const JsonOut&) = delete;
  JsonOut& operator=(const JsonOut&) = delete;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next entry's key; the comma before it is written unless it is the first.
  void key(std::string_view name);

  void string(std::string_view text);
  void integer(std::int64_t value);
  void boolean(bool value);
  void null();
  // A stored time or other float: whole values below 9e15 without a fraction.
  void number(double value);
  // Any value kept from a file, written back as it was read (a float stays a float).
  void value(const Json& value);

  // Every entry of a kept object, written into the object being written.
  void entries(const Json& object);
  void entries(const system::ExtraKeys& extra);
  // An entry written only when the value is present.
  template <typename T>
  void entry_if(std::string_view name, const std::optional<T>& value) {
    if (!value) return;
    key(name);
    if constexpr (std::is_same_v<T, std::string>)
      string(*value);
    else if constexpr (std::is_same_v<T, bool>)
      boolean(*value);
    else if constexpr (std::is_same_v<T, double>)
      number(*value);
    else
      integer(*value);
  }

  // Flushes what is buffered to the file.
  [[nodiscard]] std::expected<void, std::string> finish();
  bool failed() const { return !m_error.empty(); }
  // What was written into memory.
  const std::string& text() const { return m_buf; }

 private:
  void before_value();
  void put(std::string_view bytes);
  void spill_when_full();
  void spill();

  int m_fd = -1;
  std::string m_buf;
  std::string m_error;
  std::vector<bool> m_first;  // per open container: no entry written yet
  bool m_after_key = false;
};

}  // namespace bm::workflow
