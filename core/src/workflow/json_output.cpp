/*
 * Writes JSON piece by piece, placing the commas itself, and either keeps the text in memory or
 * passes it to a file in chunks. Values go through before_value, which settles the comma from
 * `m_first` and `m_after_key`, and then into `m_buf`. Callers pair each begin with its end, give a
 * key before each value in an object, and call finish last to flush the rest and learn of a write
 * error.
 */
#include "workflow/json_output.h"

#include "system/json_writer.h"
#include "system/posix.h"

namespace bm::workflow {

namespace {
constexpr std::size_t kBufferSize = 8192;
}  // namespace

// For {"a":1,"b":2} the key "a" finds the container's flag true and writes no comma, 1 only clears
// `m_after_key`, and "b" finds the flag false and writes one. Outside any container the stack is
// empty and no comma is due.
void JsonOut::before_value() {
  if (m_after_key) {
    m_after_key = false;
    return;
  }
  if (!m_first.empty()) {
    if (!m_first.back()) put(",");
    m_first.back() = false;
  }
}

void JsonOut::put(std::string_view bytes) {
  if (failed()) return;
  m_buf.append(bytes);
  spill_when_full();
}

void JsonOut::spill_when_full() {
  if (m_buf.size() >= kBufferSize) spill();
}

void JsonOut::spill() {
  // Without a file the buffer is the result that text() hands out, so it must not be cleared.
  if (m_fd < 0 || failed()) return;
  if (auto written = system::posix::write_all(m_fd, m_buf); !written) m_error = written.error().text();
  m_buf.clear();
}

void JsonOut::begin_object() {
  before_value();
  put("{");
  m_first.push_back(true);
}

void JsonOut::end_object() {
  m_first.pop_back();
  put("}");
}

void JsonOut::begin_array() {
  before_value();
  put("[");
  m_first.push_back(true);
}

void JsonOut::end_array() {
  m_first.pop_back();
  put("]");
}

void JsonOut::key(std::string_view name) {
  before_value();
  // This writes to `m_buf` without put, so the error check and the spill are repeated here.
  if (failed()) return;
  system::push_json_string(m_buf, name);
  m_buf += ':';
  m_after_key = true;
  spill_when_full();
}

void JsonOut::string(std::string_view text) {
  before_value();
  if (failed()) return;
  system::push_json_string(m_buf, text);
  spill_when_full();
}

void JsonOut::integer(std::int64_t value) {
  before_value();
  put(std::to_string(value));
}

void JsonOut::boolean(bool value) {
  before_value();
  put(value ? "true" : "false");
}

void JsonOut::null() {
  before_value();
  put("null");
}

void JsonOut::number(double value) {
  before_value();
  put(system::format_json_double(value));
}

void JsonOut::value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      begin_object();
      entries(value);
      end_object();
      return;
    case Json::value_t::array:
      begin_array();
      for (const auto& inner : value) this->value(inner);
      end_array();
      return;
    case Json::value_t::string:
      string(value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      boolean(value.get<bool>());
      return;
    case Json::value_t::number_integer:
      integer(value.get<std::int64_t>());
      return;
    // Kept apart from integer(), whose signed parameter cannot hold values above
    // 9223372036854775807.
    case Json::value_t::number_unsigned:
      before_value();
      put(std::to_string(value.get<std::uint64_t>()));
      return;
    case Json::value_t::number_float:
      // A kept float stays a float (5.0 is not turned into 5).
      before_value();
      if (failed()) return;
      system::push_json_float(m_buf, value.get<double>());
      spill_when_full();
      return;
    default:
      null();
      return;
  }
}

// Writes no braces: the caller has begun the object and ends it.
void JsonOut::entries(const Json& object) {
  for (const auto& [name, inner] : object.items()) {
    key(name);
    value(inner);
  }
}

void JsonOut::entries(const system::ExtraKeys& extra) {
  for (const auto& [name, inner] : extra) {
    key(name);
    value(inner);
  }
}

[[nodiscard]] std::expected<void, std::string> JsonOut::finish() {
  spill();
  if (failed()) return std::unexpected(m_error);
  return {};
}

}  // namespace bm::workflow
