/*
 * Turns the text of a calendar invitation into a heading and "key: value" lines.
 * summarize_calendar_invite first joins folded lines, then walks them once, splitting each into
 * name, parameters and raw value. Inside the first VEVENT it keeps the first non-blank value of
 * each property listed in kProperties, formatted according to the ValueKind in that row. The
 * output follows the order of the table, not that of the input, and nothing is kept between calls.
 */
#include "mail/invite_summary.h"

#include <array>
#include <optional>
#include <vector>

#include "system/text.h"

namespace bm::mail {
namespace {

enum class ValueKind { Text, Date, Organizer };

struct Property {
  std::string_view name;
  std::string_view key;
  ValueKind kind;
};

// Names must be upper case here, since they are compared with a name that went through
// upper_ascii. The order of the rows is the order of the lines in the summary.
constexpr std::array<Property, 7> kProperties = {{
    {"SUMMARY", "summary", ValueKind::Text},
    {"DTSTART", "start", ValueKind::Date},
    {"DTEND", "end", ValueKind::Date},
    {"LOCATION", "location", ValueKind::Text},
    {"STATUS", "status", ValueKind::Text},
    {"UID", "uid", ValueKind::Text},
    {"ORGANIZER", "organizer", ValueKind::Organizer},
}};

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Undoes backslash escapes, so `Room 1\, north\nwing` becomes "Room 1, north wing". An escaped
// line break turns into a blank because each value must stay on one line of the summary.
std::string text_value(std::string_view raw) {
  std::string unescaped;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      unescaped += raw[i];
      continue;
    }
    // A backslash at the very end escapes nothing and is dropped.
    if (i + 1 >= raw.size()) break;
    char next = raw[++i];
    unescaped += next == 'n' || next == 'N' ? ' ' : next;
  }
  return system::collapse_white_space(unescaped);
}

std::string unquote(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

// Finds a parameter by name, which the caller must give in upper case. The first match wins, and
// entries without '=' are passed over.
std::optional<std::string> param(const std::vector<std::string_view>& params, std::string_view name) {
  for (std::string_view p : params) {
    auto eq = p.find('=');
    if (eq == std::string_view::npos) continue;
    if (upper_ascii(system::trim(p.substr(0, eq))) == name) return unquote(p.substr(eq + 1));
  }
  return std::nullopt;
}

std::string date_value(std::string_view raw, const std::vector<std::string_view>& params) {
  std::string_view v = system::trim(raw);
  std::string digits;
  for (char c : v)
    if (c >= '0' && c <= '9') digits += c;
  // Too few digits for year, month and day: the trimmed input is shown as it came.
  if (digits.size() < 8) return std::string(v);
  // "20250314T093000Z" gives the digits 20250314093000 and so "2025-03-14 09:30 UTC"; seconds are
  // left out. Eight digits alone give just the date.
  std::string out = digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2);
  if (digits.size() >= 12) {
    out += " " + digits.substr(8, 2) + ":" + digits.substr(10, 2);
    if (v.ends_with('Z') || v.ends_with('z'))
      out += " UTC";
    else if (auto tz = param(params, "TZID"))
      out += " (" + *tz + ")";
  }
  return out;
}

std::string organizer_value(std::string_view raw, const std::vector<std::string_view>& params) {
  std::string_view v = system::trim(raw);
  while (v.starts_with("mailto:")) v.remove_prefix(7);
  while (v.starts_with("MAILTO:")) v.remove_prefix(7);
  std::string address(v);
  if (auto cn = param(params, "CN"); cn && !cn->empty() && *cn != address) return *cn + " <" + address + ">";
  return address;
}

}  // namespace

std::optional<std::string> summarize_calendar_invite(std::string_view ics_text) {
  std::vector<std::string> lines;
  std::string_view rest = ics_text;
  while (!rest.empty()) {
    std::string_view line = system::next_line(rest);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line that starts with a blank or tab continues the one before it. Just that one character
    // is removed, so "SUMMARY:Team me" and " eting" join to "Team meeting".
    if (!lines.empty() && !line.empty() && (line.front() == ' ' || line.front() == '\t'))
      lines.back() += line.substr(1);
    else
      lines.emplace_back(line);
  }
  std::string method;
  bool inside = false;
  bool seen = false;
  std::array<std::optional<std::string>, kProperties.size()> collected;
  for (const std::string& line : lines) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string_view head = std::string_view(line).substr(0, colon);
    std::string_view raw = std::string_view(line).substr(colon + 1);
    std::vector<std::string_view> params;
    auto semi = head.find(';');
    std::string name = upper_ascii(system::trim(head.substr(0, semi)));
    // Each parameter is a view into `line`, so `lines` must not change during this loop. For
    // "DTSTART;TZID=Asia/Seoul" one pass stores "TZID=Asia/Seoul".
    while (semi != std::string_view::npos) {
      head.remove_prefix(semi + 1);
      semi = head.find(';');
      params.push_back(head.substr(0, semi));
    }
    if (name == "BEGIN") {
      // `seen` is never cleared, so a second VEVENT cannot open again.
      if (upper_ascii(system::trim(raw)) == "VEVENT" && !seen) inside = seen = true;
      continue;
    }
    if (name == "END") {
      if (upper_ascii(system::trim(raw)) == "VEVENT") inside = false;
      continue;
    }
    if (name == "METHOD" && !inside) {
      method = std::string(system::trim(raw));
      continue;
    }
    if (!inside) continue;
    for (std::size_t k = 0; k < kProperties.size(); ++k) {
      if (kProperties[k].name != name || collected[k]) continue;
      std::string value;
      switch (kProperties[k].kind) {
        case ValueKind::Text: value = text_value(raw); break;
        case ValueKind::Date: value = date_value(raw, params); break;
        case ValueKind::Organizer: value = organizer_value(raw, params); break;
      }
      std::string trimmed(system::trim(value));
      // A blank value leaves the slot empty, so a later line of the same name can still fill it.
      if (!trimmed.empty()) collected[k] = std::move(trimmed);
    }
  }
  if (!seen) return std::nullopt;
  // issue_body_from_mail searches for this exact heading to cut the summary off again; change both
  // together.
  std::string out = "[Calendar Invite]";
  if (!method.empty()) {
    std::string lower = system::to_lower_ascii(method);
    out += "\nmethod: " + lower;
    if (lower == "cancel") out += " (this event is cancelled)";
  }
  for (std::size_t k = 0; k < kProperties.size(); ++k)
    if (collected[k]) out += "\n" + std::string(kProperties[k].key) + ": " + *collected[k];
  return out;
}

}  // namespace bm::mail
