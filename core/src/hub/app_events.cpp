#include "hub/app_events.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

#include "hub/hub_paths.h"
#include "system/atomic_file.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/temp_path.h"
#include "system/text.h"
#include "system/unique_fd.h"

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

bool is_event_json(const Json& e) {
  return e.is_object() && e.contains("id") && e["id"].is_number_unsigned() && e.contains("time") &&
         e["time"].is_number() && e.contains("topic") && e["topic"].is_string() && e.contains("source") &&
         e["source"].is_string() && e.contains("message") && e["message"].is_string();
}

std::optional<Json> event_of_line(std::string_view line) {
  Json e = Json::parse(line, nullptr, false);
  if (!is_event_json(e)) return std::nullopt;
  return e;
}

// The end of the events file: at least `want` whole lines when the file has them, read
// back from its end in growing chunks. `whole` says the text starts at the file's start.
struct EventsTail {
  std::string text;           // whole lines only, each ended by a line feed
  bool whole = false;
  bool ends_torn = false;     // the file's last line has no line feed (a writer was killed)
};

EventsTail read_events_tail(int fd, off_t size, std::size_t want) {
  EventsTail tail;
  off_t chunk = 32 * 1024;
  while (true) {
    off_t from = std::max<off_t>(0, size - chunk);
    std::string text(static_cast<std::size_t>(size - from), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
      ssize_t n = ::pread(fd, text.data() + got, text.size() - got, from + static_cast<off_t>(got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    tail.ends_torn = !text.empty() && text.back() != '\n';
    if (tail.ends_torn) text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    // A chunk that starts mid-file starts mid-line: its first piece is dropped.
    if (from > 0) {
      std::size_t first = text.find('\n');
      text.erase(0, first == std::string::npos ? text.size() : first + 1);
    }
    std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (from == 0 || lines > want) {
      tail.text = std::move(text);
      tail.whole = from == 0;
      return tail;
    }
    chunk *= 4;
  }
}

// The whole lines of the text, newest last.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// The events file open for appending and locked against the writers of other processes;
// a file replaced by a compaction while waiting for the lock is opened again.
system::UniqueFd open_events_locked(const fs::path& file, struct stat& held) {
  while (true) {
    system::UniqueFd fd(::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) return fd;
    if (::flock(fd.get(), LOCK_EX) != 0) return system::UniqueFd();
    struct stat named {};
    if (::fstat(fd.get(), &held) != 0) return system::UniqueFd();
    if (::stat(file.c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev) return fd;
  }
}

bool write_whole(int fd, std::string_view bytes) {
  ssize_t n = ::write(fd, bytes.data(), bytes.size());
  return n == static_cast<ssize_t>(bytes.size());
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

std::expected<Json, std::string> store_hub_event(const fs::path& hub, std::string_view topic_in,
                                                 std::string_view message_in, std::string_view reference,
                                                 std::string_view actor, std::string_view source) {
  std::string topic = one_line_text(topic_in, 64);
  std::string message = one_line_text(message_in, 1000);
  std::string ref = one_line_text(reference, 513);
  std::string bot = std::string(actor);
  while (!bot.empty() && bot.front() == '@') bot.erase(0, 1);
  bot = one_line_text(bot, 64);
  std::string name = hub_name(hub);
  auto fail = [&](const std::string& error) -> std::expected<Json, std::string> {
    system::log_line("bot", fmt::format("{} event {} not published in {}: {}", source, topic, name, error));
    return std::unexpected(error);
  };
  if (message.empty()) return fail("The message is empty: say what happened.");
  std::lock_guard lock(events_lock());
  fs::path file = hub / hub::kEventsFolder / hub::kEventsFile;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(fmt::format("Could not make the events folder: {}", ec.message()));
  struct stat st {};
  system::UniqueFd fd = open_events_locked(file, st);
  if (!fd) return fail("Could not write the event.");
  EventsTail tail = read_events_tail(fd.get(), st.st_size, kKeptEvents);
  std::vector<std::string_view> lines = lines_of(tail.text);
  std::size_t first = lines.size() > kKeptEvents ? lines.size() - kKeptEvents : 0;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  double time = std::max(0.0, std::chrono::duration<double>(now).count());
  std::optional<std::uint64_t> last_id;
  // Texts JSON writes as they are can be looked for in a line before it is decoded.
  bool plain_texts = (topic + ref).find_first_of("\"\\") == std::string::npos;
  // One look through the newest lines tells whether any of them can be a repeat at all.
  std::string_view newest(tail.text);
  if (!lines.empty()) newest.remove_prefix(static_cast<std::size_t>(lines[first].data() - tail.text.data()));
  bool may_repeat = source == "app" && (!plain_texts || newest.find("\\u") != std::string_view::npos ||
                                        newest.find(ref.empty() ? topic : ref) != std::string_view::npos);
  for (std::size_t i = lines.size(); i > first; --i) {
    std::string_view line = lines[i - 1];
    // Only lines that may hold the topic are decoded, besides the last readable one.
    bool escaped = may_repeat && (!plain_texts || line.find("\\u") != std::string_view::npos);
    bool candidate = may_repeat && (escaped || (line.find(topic) != std::string_view::npos &&
                                                     (ref.empty() || line.find(ref) != std::string_view::npos)));
    if (last_id && !candidate) continue;
    auto e = event_of_line(line);
    if (!e) continue;
    if (!last_id) last_id = (*e)["id"].get<std::uint64_t>();
    // Only the desktop's own "app" events are kept once: other sources may repeat on purpose.
    if (!candidate || (*e)["source"] != source || (*e)["topic"] != topic) continue;
    std::string held = e->contains("ref") && (*e)["ref"].is_string() ? (*e)["ref"].get<std::string>() : "";
    double apart = std::fabs(time - (*e)["time"].get<double>());
    if (held != ref || apart >= 60) continue;
    system::log_line("bot", fmt::format("{} event {} {} in {} kept once: event {} came {:.0f}s ago", source, topic,
                                        ref.empty() ? "-" : ref, name, (*e)["id"].get<std::uint64_t>(), apart));
    return std::unexpected(std::string(kRepeatedEvent));
  }
  Json event = Json::object();
  event["id"] = last_id ? *last_id + 1 : std::uint64_t{1};
  event["time"] = time;
  event["topic"] = topic;
  event["source"] = std::string(source);
  event["message"] = message;
  if (!ref.empty()) event["ref"] = ref;
  if (!bot.empty()) event["bot"] = bot;
  std::uint64_t id = event["id"].get<std::uint64_t>();
  std::string line = system::json_text(event) + "\n";
  bool written;
  std::size_t newest_bytes = 0;
  for (std::size_t i = first; i < lines.size(); ++i) newest_bytes += lines[i].size() + 1;
  if (static_cast<std::size_t>(st.st_size) > 2 * newest_bytes + 64 * 1024) {
    // Past twice the newest events' size (and a floor) the file is rewritten with the
    // newest ones only;
    // writers waiting for the lock see the new file and open it again.
    std::string text;
    for (std::size_t i = lines.size() >= kKeptEvents ? lines.size() - kKeptEvents + 1 : 0; i < lines.size(); ++i)
      text.append(lines[i]).push_back('\n');
    text += line;
    written = system::write_file_atomic(
                  file, text,
                  {.mode = 0666, .private_folder = false, .durable = false, .temp = system::temp_path_beside(file)})
                  .has_value();
  } else {
    // One write per line through O_APPEND: a killed writer leaves at most a line without
    // its line feed, which readers pass over and the next line starts after.
    written = write_whole(fd.get(), tail.ends_torn ? "\n" + line : line);
  }
  if (!written) {
    system::log_line("bot", fmt::format("event {} could not be written in {}: {}", id, name, "write failed"));
    return fail("Could not write the event.");
  }
  system::log_line("bot", fmt::format("{} event {} {} in {}", source, topic, ref.empty() ? "-" : ref, name));
  return event;
}

std::expected<std::uint64_t, std::string> append_hub_event(const fs::path& hub, std::string_view topic,
                                                          std::string_view message, std::string_view reference,
                                                          std::string_view actor, std::string_view source) {
  auto stored = store_hub_event(hub, topic, message, reference, actor, source);
  if (!stored) return std::unexpected(stored.error());
  return (*stored)["id"].get<std::uint64_t>();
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
