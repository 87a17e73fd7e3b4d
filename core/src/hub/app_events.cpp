#include "hub/app_events.h"

#include <fmt/format.h>
#include <functional>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "hub/hub_paths.h"
#include "system/atomic_file.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/temp_path.h"
#include "system/text.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kKeptEvents = 200;

std::string hub_name(const fs::path& hub) {
  fs::path p = hub;
  while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  return system::utf8_lossy(p.filename().native());
}

std::mutex& events_lock() {
  static std::mutex m;
  return m;
}

std::vector<Json> read_events(const fs::path& file) {
  std::vector<Json> events;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    try {
      Json e = Json::parse(line);
      if (e.is_object() && e.contains("id") && e["id"].is_number_unsigned() && e.contains("time") &&
          e["time"].is_number() && e.contains("topic") && e["topic"].is_string() && e.contains("source") &&
          e["source"].is_string() && e.contains("message") && e["message"].is_string())
        events.push_back(std::move(e));
    } catch (const Json::exception&) {
    }
  }
  if (events.size() > kKeptEvents) events.erase(events.begin(), events.end() - kKeptEvents);
  return events;
}

std::function<void(const Mention&)>& router() {
  static std::function<void(const Mention&)> r;
  return r;
}
std::mutex& router_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

std::string one_line_text(std::string_view text, std::size_t max_chars) {
  std::string blanked;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = std::min(system::utf8_sequence_length(b), text.size() - i);
    bool c1 = len == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (b < 0x20 || b == 0x7F || c1)
      blanked += ' ';
    else
      blanked.append(text.substr(i, len));
    i += len;
  }
  std::string out;
  std::string_view rest = blanked;
  while (true) {
    rest = system::trim(rest);
    if (rest.empty()) break;
    std::size_t end = 0;
    while (end < rest.size() && system::trim(rest.substr(end, system::utf8_sequence_length(static_cast<unsigned char>(rest[end]))))
                                    .size() != 0)
      end += system::utf8_sequence_length(static_cast<unsigned char>(rest[end]));
    if (!out.empty()) out += ' ';
    out.append(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  std::size_t chars = 0, i = 0;
  while (i < out.size() && chars < max_chars) {
    i += system::utf8_sequence_length(static_cast<unsigned char>(out[i]));
    ++chars;
  }
  out.resize(std::min(i, out.size()));
  return out;
}

std::expected<std::uint64_t, std::string> append_hub_event(const fs::path& hub, std::string_view topic_in,
                                                          std::string_view message_in, std::string_view reference,
                                                          std::string_view actor, std::string_view source) {
  std::string topic = one_line_text(topic_in, 64);
  std::string message = one_line_text(message_in, 1000);
  std::string ref = one_line_text(reference, 513);
  std::string bot = std::string(actor);
  while (!bot.empty() && bot.front() == '@') bot.erase(0, 1);
  bot = one_line_text(bot, 64);
  std::string name = hub_name(hub);
  auto fail = [&](const std::string& error) -> std::expected<std::uint64_t, std::string> {
    system::log_line("bot", fmt::format("{} event {} not published in {}: {}", source, topic, name, error));
    return std::unexpected(error);
  };
  if (message.empty()) return fail("The message is empty: say what happened.");
  std::lock_guard lock(events_lock());
  fs::path file = hub / hub::kEventsFolder / hub::kEventsFile;
  std::vector<Json> events = read_events(file);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  double time = std::max(0.0, std::chrono::duration<double>(now).count());
  // Only the desktop's own "app" events are kept once: other sources may repeat on purpose.
  for (auto it = events.rbegin(); source == "app" && it != events.rend(); ++it) {
    const Json& e = *it;
    if (e["source"] != source || e["topic"] != topic) continue;
    std::string held = e.contains("ref") && e["ref"].is_string() ? e["ref"].get<std::string>() : "";
    double apart = std::fabs(time - e["time"].get<double>());
    if (held != ref || apart >= 60) continue;
    system::log_line("bot", fmt::format("{} event {} {} in {} kept once: event {} came {:.0f}s ago", source, topic,
                                        ref.empty() ? "-" : ref, name, e["id"].get<std::uint64_t>(), apart));
    return std::unexpected(std::string(kRepeatedEvent));
  }
  Json event = Json::object();
  event["id"] = events.empty() ? std::uint64_t{1} : events.back()["id"].get<std::uint64_t>() + 1;
  event["time"] = time;
  event["topic"] = topic;
  event["source"] = std::string(source);
  event["message"] = message;
  if (!ref.empty()) event["ref"] = ref;
  if (!bot.empty()) event["bot"] = bot;
  std::uint64_t id = event["id"].get<std::uint64_t>();
  events.push_back(std::move(event));
  if (events.size() > kKeptEvents) events.erase(events.begin(), events.end() - kKeptEvents);
  std::string text;
  for (const auto& e : events) text += system::json_text(e) + "\n";
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(fmt::format("Could not make the events folder: {}", ec.message()));
  auto written = system::write_file_atomic(
      file, text, {.mode = 0666, .private_folder = false, .durable = false, .temp = system::temp_path_beside(file)});
  if (!written) {
    system::log_line("bot", fmt::format("event {} could not be written in {}: {}", id, name, "write failed"));
    return fail("Could not write the event.");
  }
  system::log_line("bot", fmt::format("{} event {} {} in {}", source, topic, ref.empty() ? "-" : ref, name));
  return id;
}

void emit_app_event(const fs::path& hub, std::string_view topic, std::string_view message, std::string_view reference,
                    std::string_view actor) {
  (void)append_hub_event(hub, topic, message, reference, actor, "app");
}

void raise_alert_event(const fs::path& hub, std::string_view alert_id, std::string_view bot, std::string_view title) {
  emit_app_event(hub, "alert.raised", title, fmt::format("alert:{}", alert_id), bot);
}

void set_mention_router(std::function<void(const Mention&)> r) {
  std::lock_guard lock(router_lock());
  router() = std::move(r);
}

void route_mentions(const fs::path& data, const fs::path& hub, std::string_view author, std::string_view text,
                    std::string_view source) {
  std::function<void(const Mention&)> deliver;
  {
    std::lock_guard lock(router_lock());
    deliver = router();
  }
  if (!deliver) {
    system::log_line("bot", fmt::format("mentions from {} in {} not delivered: no bot runner", source, hub_name(hub)));
    return;
  }
  deliver(Mention{data, hub, std::string(author), std::string(text), std::string(source)});
}

}  // namespace bm::hub
