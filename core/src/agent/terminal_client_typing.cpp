#include "agent/terminal_client_typing.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "agent/session_record.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::agent {

namespace fs = std::filesystem;

namespace {

// The text's scalar values, each with its bytes; invalid bytes become U+FFFD.
struct Scalars {
  std::string bytes;
  std::vector<char32_t> values;
  std::vector<std::size_t> starts;  // one more than values: the end
  std::string_view at(std::size_t i) const {
    return std::string_view(bytes).substr(starts[i], starts[i + 1] - starts[i]);
  }
};

Scalars scalars(std::string_view text) {
  Scalars out{system::utf8_lossy(text), {}, {}};
  const std::string& valid = out.bytes;
  for (std::size_t i = 0; i < valid.size();) {
    unsigned char c = static_cast<unsigned char>(valid[i]);
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t value = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k <= extra && i + k < valid.size(); ++k)
      value = (value << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out.values.push_back(value);
    out.starts.push_back(i);
    i += static_cast<std::size_t>(extra) + 1;
  }
  out.starts.push_back(valid.size());
  return out;
}

constexpr char32_t kEsc = 0x1B;

// Index just past a control string whose body starts at `i`.
std::size_t skip_control_string(const std::vector<char32_t>& s, std::size_t i) {
  while (i < s.size()) {
    char32_t c = s[i++];
    if (c == 0x07 || c == 0x9C) return i;
    if (c == kEsc && i < s.size()) {
      if (s[i] == '\\') return i + 1;
      // The character after an ESC is itself checked as a terminator.
      continue;
    }
  }
  return i;
}

std::size_t skip_control_sequence(const std::vector<char32_t>& s, std::size_t i) {
  while (i < s.size()) {
    char32_t c = s[i++];
    if (c >= 0x40 && c <= 0x7E) return i;
  }
  return i;
}

std::optional<Json> read_record(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  Json parsed = Json::parse(text.str(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

fs::path record_file(const fs::path& data, std::string_view id) { return data / "sessions" / id / "meta.json"; }

}  // namespace

std::string one_line_request(std::string_view text) {
  Scalars decoded = scalars(text);
  const std::vector<char32_t>& s = decoded.values;
  std::string filtered;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = s[i];
    if (c == kEsc) {
      if (i + 1 >= s.size()) break;
      char32_t next = s[i + 1];
      if (next == 'P' || next == 'X' || next == ']' || next == '^' || next == '_') {
        i = skip_control_string(s, i + 2);
      } else if (next == '[') {
        i = skip_control_sequence(s, i + 2);
      } else if (next >= 0x20 && next <= 0x2F) {
        i += 2;
        while (i < s.size()) {
          char32_t d = s[i++];
          if (d >= 0x30 && d <= 0x7E) break;
        }
      } else if (next >= 0x30 && next <= 0x7E) {
        i += 2;
      } else {
        i += 1;
      }
      continue;
    }
    if (c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F) {
      i = skip_control_string(s, i + 1);
      continue;
    }
    if (c == 0x9B) {
      i = skip_control_sequence(s, i + 1);
      continue;
    }
    ++i;
    if (c == 0x09 || c == 0x2028 || c == 0x2029) {
      filtered += ' ';
    } else if (c == '\n' || c == '\r') {
      filtered += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
      continue;
    } else {
      filtered += decoded.at(i - 1);
    }
  }
  std::string line;
  std::size_t start = 0;
  while (start <= filtered.size()) {
    std::size_t end = filtered.find_first_of("\r\n", start);
    if (end == std::string::npos) end = filtered.size();
    std::string_view piece = system::trim(std::string_view(filtered).substr(start, end - start));
    if (!piece.empty()) {
      if (!line.empty()) line += ' ';
      line += piece;
    }
    start = end + 1;
  }
  return line;
}

[[nodiscard]] std::expected<void, std::string> type_request(std::string_view session_id, std::string_view text,
                                              const InputSender& send, TypedPart* done) {
  TypedPart held = TypedPart::nothing;
  TypedPart& part = done ? *done : held;
  std::string line = one_line_request(text);
  if (part == TypedPart::nothing) {
    if (auto sent = send(line); !sent) return sent;
    part = TypedPart::line;
    // std::this_thread::sleep_for resumes after interruptions until the full time passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (part == TypedPart::line) {
    if (auto sent = send("\r"); !sent) return sent;
    part = TypedPart::all;
  }
  system::log_line("session",
                   fmt::format("{}: {} chars typed in as a request", session_id, scalars(line).values.size()));
  return {};
}

void touch_session_activity(const fs::path& data, std::string_view id) {
  fs::path file = record_file(data, id);
  auto record = read_record(file);
  if (!record) return;
  if (record->is_null()) *record = Json::object();
  if (!record->is_object()) return;  // not a session record: leave it alone
  double now = now_since_2001();
  (*record)["lastActive"] = std::isfinite(now) ? Json(now) : Json(nullptr);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << system::json_text(*record, system::JsonLayout::indented);
}

std::optional<std::string> session_author(const fs::path& data, std::string_view id) {
  auto record = read_record(record_file(data, id));
  if (!record || !record->is_object()) return std::nullopt;
  auto it = record->find("author");
  if (it == record->end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

bool recent_session_of_author(const fs::path& data, std::string_view author, double window) {
  std::error_code error;
  fs::directory_iterator entries(data / "sessions", error);
  if (error) return false;
  double now = now_since_2001();
  for (const auto& entry : entries) {
    auto record = read_record(entry.path() / "meta.json");
    if (!record || !record->is_object()) continue;
    auto who = record->find("author");
    if (who == record->end() || !who->is_string() || who->get<std::string>() != author) continue;
    std::optional<double> time;
    if (auto started = record->find("started"); started != record->end() && started->is_number())
      time = started->get<double>();
    else if (auto active = record->find("lastActive"); active != record->end() && active->is_number())
      time = active->get<double>();
    if (!time) continue;
    if (*time > 0 && std::fabs(now - *time) < window) return true;
  }
  return false;
}

}  // namespace bm::agent
