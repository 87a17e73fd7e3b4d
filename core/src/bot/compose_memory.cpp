/*
 * Keeps a bot's short list of recent decisions, each stamped by mind_day_text with its local
 * calendar day before remember_in_mind appends it.
 */
#include "bot/compose_memory.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "bot/message_polish.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::bot {
namespace {

constexpr double kUnixAt2001 = 978307200.0;
constexpr std::size_t kMemoryLines = 5;
constexpr std::size_t kMemoryChars = 160;

}  // namespace

std::string mind_day_text(double time) {
  double unix_seconds = time + kUnixAt2001;
  // A NaN or infinite time falls back to the start of 2001 UTC, because casting it to an integer
  // would be undefined.
  if (!std::isfinite(unix_seconds)) unix_seconds = kUnixAt2001;
  auto t = static_cast<std::int64_t>(std::floor(unix_seconds));
  std::int64_t local = t + system::local_utc_offset(t);
  // Rounds down for times before 1970 too: -1 gives -((1 + 86399) / 86400) = -1, the day before,
  // where plain division would give 0.
  std::int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  std::chrono::year_month_day day{std::chrono::sys_days{std::chrono::days{days}}};
  return fmt::format("{}-{}-{}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

void remember_in_mind(BotMind& mind, std::string_view kind, std::string_view text, double time) {
  std::string said = truncate_chars(system::collapse_white_space(text), kMemoryChars);
  if (said.empty()) said = "nothing to do";
  std::vector<std::string>& memory = mind.memory ? *mind.memory : mind.memory.emplace();
  if (kind == "pass" && !memory.empty() && memory.back().find(" pass: ") != std::string::npos) memory.pop_back();
  memory.push_back(fmt::format("{} {}: {}", mind_day_text(time), kind, said));
  // Drops from the front, so the newest five stay.
  if (memory.size() > kMemoryLines) memory.erase(memory.begin(), memory.end() - kMemoryLines);
}

}  // namespace bm::bot
