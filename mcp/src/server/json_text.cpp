#include "server/json_text.h"

#include <algorithm>
#include <ostream>
#include <vector>

#include "system/text.h"

namespace bm::mcp {

void ChunkedOut::append(std::string_view text) {
  while (!text.empty()) {
    std::size_t room = m_buffer.size() - m_used;
    if (room == 0) {
      m_out.write(m_buffer.data(), static_cast<std::streamsize>(m_used));
      m_used = 0;
      room = m_buffer.size();
    }
    std::size_t n = std::min(room, text.size());
    std::copy_n(text.data(), n, m_buffer.data() + m_used);
    m_used += n;
    text.remove_prefix(n);
  }
}

void ChunkedOut::flush() {
  if (m_used) m_out.write(m_buffer.data(), static_cast<std::streamsize>(m_used));
  m_used = 0;
  m_out.flush();
}

bool write_json_sorted(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::object: {
      std::vector<std::pair<const std::string*, const Json*>> members;
      members.reserve(value.size());
      for (const auto& [key, member] : value.items()) members.emplace_back(&key, &member);
      // std::string compares as unsigned bytes, which is the byte order asked for.
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : members) {
        if (!first) out.push_back(',');
        first = false;
        if (!system::is_valid_utf8(*key)) return false;
        append_json_string(out, *key);
        out.push_back(':');
        if (!write_json_sorted(*member, out)) return false;
      }
      out.push_back('}');
      return true;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        if (!write_json_sorted(element, out)) return false;
      }
      out.push_back(']');
      return true;
    }
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      if (!system::is_valid_utf8(text)) return false;
      append_json_string(out, text);
      return true;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      return false;
    default:
      out += value.dump();
      return true;
  }
}

std::string json_response_line(const Json& response) {
  std::string line;
  if (!write_json_sorted(response, line)) return std::string(kInternalErrorLine);
  return line;
}

}  // namespace bm::mcp
