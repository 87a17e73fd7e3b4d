#include "tools/issue_text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <optional>
#include <time.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "tools/hub_tools.h"
#include "store/store_json.h"

namespace bm::mcp {
namespace {

constexpr double kUnixOf2001 = 978307200.0;

// Local broken-down time of a hub stamp; the current time when it falls outside
// what the calendar functions can show.
std::tm local_time_of(double t) {
  // Rounding to whole milliseconds keeps a stamp a hair below a full second from dropping to the
  // second before.
  double ms = std::round((t + kUnixOf2001) * 1000.0);
  // As a double the limit rounds up to 2^63, one past the largest int64, so the test below uses >=
  // to keep that value out of the cast.
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  std::int64_t millis = 0;
  if (std::isnan(ms)) millis = 0;
  else if (ms >= kMax) millis = std::numeric_limits<std::int64_t>::max();
  else if (ms <= -kMax) millis = std::numeric_limits<std::int64_t>::min();
  else millis = static_cast<std::int64_t>(ms);
  // Division truncates toward zero, so a negative remainder takes one more off: -1500 ms gives -1
  // - 1 = -2 seconds, the floor.
  std::int64_t secs = millis / 1000 - ((millis % 1000) < 0 ? 1 : 0);
  std::tm tm{};
  ::tzset();  // follow TZ as it is now
  time_t when = static_cast<time_t>(secs);
  // Years past 9999 are outside the calendar range shown.
  constexpr std::int64_t kMaxSecs = 253402300799;
  constexpr std::int64_t kMinSecs = -62135596800;
  if (secs > kMaxSecs || secs < kMinSecs || localtime_r(&when, &tm) == nullptr) {
    time_t now = ::time(nullptr);
    localtime_r(&now, &tm);
  }
  return tm;
}

std::string format_tm(const std::tm& tm, const char* pattern) {
  // strftime returns 0 when the result does not fit, which would give an empty string; the longest
  // pattern used here needs 16 characters.
  char buffer[64];
  std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
  return std::string(buffer, n);
}

}  // namespace

std::string hub_time_text(double t) { return format_tm(local_time_of(t), "%Y-%m-%d %H:%M"); }
std::string hub_day_text(double t) { return format_tm(local_time_of(t), "%Y-%m-%d"); }

void format_issue_line(std::string& text, std::int64_t id, const std::optional<std::string>& status,
                       const std::optional<std::string>& title, const std::optional<std::string>& assignee,
                       const std::optional<std::vector<std::string>>& labels, std::optional<std::int64_t> mission,
                       std::optional<double> due, const std::optional<std::string>& waiting_on) {
  // A missing status or title leaves its place empty, so the line keeps its shape: "#7 [] ".
  text += fmt::format("#{} [{}] {}", id, status.value_or(""), title.value_or(""));
  if (assignee && !assignee->empty()) text += fmt::format(" ({})", *assignee);
  // Doubled braces print as literal ones, so labels a and b come out as " {a, b}".
  if (labels && !labels->empty()) text += fmt::format(" {{{}}}", fmt::join(*labels, ", "));
  if (mission) text += fmt::format(" [mission {}]", *mission);
  if (due) text += fmt::format(" (due {})", hub_day_text(*due));
  if (waiting_on) text += fmt::format(" (waiting on: {})", *waiting_on);
}

std::string issue_line_from_json(const Json& issue) {
  std::optional<std::int64_t> mission;
  if (auto it = issue.find("mission"); it != issue.end()) mission = json_as_int(*it);
  std::string line;
  format_issue_line(line, json_int_field(issue, "id"), string_arg(issue, "status"), string_arg(issue, "title"),
                    string_arg(issue, "assignee"), json_string_list_field(issue, "labels"), mission,
                    json_number_field(issue, "due"), string_arg(issue, "waitingOn"));
  return line;
}

bool bool_field(const Json& object, std::string_view key) { return json_true_field(object, key); }

// Three outcomes: true or false as stored, and nullopt when the field is missing or is not a
// boolean.
std::optional<bool> start_failed_field(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find("startFailed");
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace bm::mcp
