#include "bot/bot_mind.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include "bot/bot_record.h"
#include "hub/hub_paths.h"
#include "system/atomic_file.h"
#include "system/json_reader.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/temp_path.h"
#include "system/text.h"

namespace bm::bot {
namespace fs = std::filesystem;
namespace {

using system::JsonReader;
using system::JsonWriter;
template <typename T>
using Result = JsonReader::Result<T>;

constexpr std::size_t kSaveCounterCap = 2048;
constexpr std::size_t kJudgedKept = 5;

// Readers of one value of each type the mind holds; null reads as absent.
Result<std::string> read(JsonReader& r, std::string*) { return r.read_string(); }
Result<double> read(JsonReader& r, double*) { return r.read_f64(); }
Result<std::int64_t> read(JsonReader& r, std::int64_t*) { return r.read_i64(); }
Result<std::uint64_t> read(JsonReader& r, std::uint64_t*) { return r.read_u64(); }
Result<std::uint32_t> read(JsonReader& r, std::uint32_t*) { return r.read_u32(); }
Result<MindWeb> read(JsonReader& r, MindWeb*);

template <typename T>
Result<std::vector<T>> read(JsonReader& r, std::vector<T>*) {
  if (auto opened = r.begin_array(); !opened) return std::unexpected(opened.error());
  std::vector<T> list;
  while (true) {
    auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) return list;
    auto value = read(r, static_cast<T*>(nullptr));
    if (!value) return std::unexpected(value.error());
    list.push_back(std::move(*value));
  }
}

template <typename T>
Result<std::map<std::string, T>> read(JsonReader& r, std::map<std::string, T>*) {
  if (auto opened = r.begin_object(); !opened) return std::unexpected(opened.error());
  std::map<std::string, T> map;
  while (true) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) return map;
    std::string name(**key);
    auto value = read(r, static_cast<T*>(nullptr));
    if (!value) return std::unexpected(value.error());
    map[std::move(name)] = std::move(*value);
  }
}

template <typename T>
Result<void> into(JsonReader& r, std::optional<T>& slot) {
  if (r.take_null()) {
    slot.reset();
    return {};
  }
  auto value = read(r, static_cast<T*>(nullptr));
  if (!value) return std::unexpected(value.error());
  slot = std::move(*value);
  return {};
}

template <typename T>
Result<void> into(JsonReader& r, T& slot) {
  if (r.take_null()) {
    slot = T{};
    return {};
  }
  auto value = read(r, static_cast<T*>(nullptr));
  if (!value) return std::unexpected(value.error());
  slot = std::move(*value);
  return {};
}

// Objects of known keys: a known key twice is an error, an unknown key goes to `rest`
// (or is refused when there is none).
template <typename Handle>
Result<void> read_object(JsonReader& r, Handle&& handle, system::ExtraKeys* rest) {
  if (auto opened = r.begin_object(); !opened) return std::unexpected(opened.error());
  std::set<std::string> seen;
  while (true) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) return {};
    std::string name(**key);
    auto handled = handle(name);
    if (!handled) return std::unexpected(handled.error());
    if (*handled) {
      if (!seen.insert(name).second) return std::unexpected(r.error(fmt::format("duplicate field `{}`", name)));
      continue;
    }
    auto value = r.read_value();
    if (!value) return std::unexpected(value.error());
    if (rest) rest->set(name, std::move(*value));
  }
}

// Reads the value of `name` into the matching field; false when no field has that key.
#define MIND_FIELD(KEY, FIELD)                       \
  if (name == KEY) {                                 \
    if (auto ok = into(r, FIELD); !ok) return std::unexpected(ok.error()); \
    return true;                                     \
  }

Result<MindWeb> read(JsonReader& r, MindWeb*) {
  MindWeb web;
  auto done = read_object(
      r,
      [&](const std::string& name) -> Result<bool> {
        MIND_FIELD("etag", web.etag)
        MIND_FIELD("last_modified", web.last_modified)
        MIND_FIELD("hash", web.hash)
        MIND_FIELD("seen", web.seen)
        MIND_FIELD("at", web.at)
        MIND_FIELD("next", web.next)
        MIND_FIELD("fails", web.fails)
        MIND_FIELD("quiet", web.quiet)
        return false;
      },
      nullptr);
  if (!done) return std::unexpected(done.error());
  return web;
}

Result<MindGithub> read_github(JsonReader& r) {
  MindGithub github;
  std::optional<std::map<std::string, std::string>> items;
  auto done = read_object(
      r,
      [&](const std::string& name) -> Result<bool> {
        MIND_FIELD("repo", github.repo)
        MIND_FIELD("etag", github.etag)
        MIND_FIELD("items", items)
        MIND_FIELD("newest", github.newest)
        MIND_FIELD("at", github.at)
        MIND_FIELD("next", github.next)
        MIND_FIELD("fails", github.fails)
        MIND_FIELD("quiet", github.quiet)
        return false;
      },
      nullptr);
  if (!done) return std::unexpected(done.error());
  for (auto& [number, text] : items.value_or(std::map<std::string, std::string>{})) {
    auto parsed = system::parse_plus_unsigned<std::uint64_t>(number);
    if (!parsed || number.starts_with('+')) return std::unexpected(r.error(fmt::format("bad item number `{}`", number)));
    github.items[*parsed] = std::move(text);
  }
  return github;
}

// Writers.
void put(JsonWriter& w, const std::string& v) { w.string(v); }
void put(JsonWriter& w, double v) { w.number(v); }
void put(JsonWriter& w, std::int64_t v) { w.integer(v); }
void put(JsonWriter& w, std::uint64_t v) { w.raw(std::to_string(v)); }
void put(JsonWriter& w, std::uint32_t v) { w.raw(std::to_string(v)); }
void put(JsonWriter& w, const MindWeb& web);
template <typename T>
void put(JsonWriter& w, const std::vector<T>& list) {
  w.begin_array();
  for (const auto& item : list) put(w, item);
  w.end_array();
}
template <typename T>
void put(JsonWriter& w, const std::map<std::string, T>& map) {
  w.begin_object();
  for (const auto& [key, value] : map) {
    w.key(key);
    put(w, value);
  }
  w.end_object();
}
template <typename T>
void put_if(JsonWriter& w, std::string_view key, const std::optional<T>& value) {
  if (!value) return;
  w.key(key);
  put(w, *value);
}
void put_nonzero(JsonWriter& w, std::string_view key, std::uint32_t value) {
  if (value == 0) return;
  w.key(key);
  put(w, value);
}

void put(JsonWriter& w, const MindWeb& web) {
  w.begin_object();
  put_if(w, "etag", web.etag);
  put_if(w, "last_modified", web.last_modified);
  put_if(w, "hash", web.hash);
  if (!web.seen.empty()) {
    w.key("seen");
    put(w, web.seen);
  }
  put_if(w, "at", web.at);
  put_if(w, "next", web.next);
  put_nonzero(w, "fails", web.fails);
  put_nonzero(w, "quiet", web.quiet);
  w.end_object();
}

void put_github(JsonWriter& w, const MindGithub& github) {
  w.begin_object();
  put_if(w, "repo", github.repo);
  put_if(w, "etag", github.etag);
  if (!github.items.empty()) {
    w.key("items");
    w.begin_object();
    for (const auto& [number, text] : github.items) {
      w.key(std::to_string(number));
      w.string(text);
    }
    w.end_object();
  }
  put_if(w, "newest", github.newest);
  put_if(w, "at", github.at);
  put_if(w, "next", github.next);
  put_nonzero(w, "fails", github.fails);
  put_nonzero(w, "quiet", github.quiet);
  w.end_object();
}

std::mutex g_saves_lock;
std::unordered_map<std::string, std::uint64_t> g_saves;

void count_save(const fs::path& path) {
  std::lock_guard guard(g_saves_lock);
  std::string key = path.string();
  if (!g_saves.contains(key) && g_saves.size() >= kSaveCounterCap) {
    std::erase_if(g_saves, [](const auto& entry) {
      std::error_code ec;
      return !fs::exists(entry.first, ec);
    });
    if (g_saves.size() >= kSaveCounterCap) g_saves.clear();
  }
  ++g_saves[key];
}

std::string hub_name(const fs::path& hub_folder) { return system::utf8_lossy(hub_folder.filename().native()); }

}  // namespace

std::expected<BotMind, std::string> parse_bot_mind(std::string_view text) {
  JsonReader r(text);
  BotMind m;
  auto done = read_object(
      r,
      [&](const std::string& name) -> Result<bool> {
        MIND_FIELD("channels", m.channels)
        MIND_FIELD("issues", m.issues)
        MIND_FIELD("docs", m.docs)
        MIND_FIELD("workflows", m.workflows)
        MIND_FIELD("looked", m.looked)
        MIND_FIELD("day", m.day)
        MIND_FIELD("looksToday", m.looks_today)
        MIND_FIELD("passes", m.passes)
        MIND_FIELD("last", m.last)
        MIND_FIELD("last_trigger", m.last_trigger)
        MIND_FIELD("last_took_ms", m.last_took_ms)
        MIND_FIELD("judged_ms", m.judged_ms)
        MIND_FIELD("judged_on", m.judged_on)
        MIND_FIELD("prev_judged_on", m.prev_judged_on)
        MIND_FIELD("prev_judged_avg_ms", m.prev_judged_avg_ms)
        MIND_FIELD("memory", m.memory)
        MIND_FIELD("mail_id", m.mail_id)
        MIND_FIELD("crm_stamp", m.crm_stamp)
        MIND_FIELD("crm_deals", m.crm_deals)
        MIND_FIELD("calendar_stamp", m.calendar_stamp)
        MIND_FIELD("calendar_seen", m.calendar_seen)
        MIND_FIELD("workflow_runs", m.workflow_runs)
        MIND_FIELD("run_ends", m.run_ends)
        MIND_FIELD("mission_alerts", m.mission_alerts)
        MIND_FIELD("alerts", m.alerts)
        MIND_FIELD("probed_at", m.probed_at)
        MIND_FIELD("probe_hash", m.probe_hash)
        MIND_FIELD("probe_quiet", m.probe_quiet)
        MIND_FIELD("remote_quiet", m.remote_quiet)
        MIND_FIELD("git_head", m.git_head)
        MIND_FIELD("event_id", m.event_id)
        MIND_FIELD("web", m.web)
        MIND_FIELD("refs", m.refs)
        MIND_FIELD("remote_at", m.remote_at)
        MIND_FIELD("remote_fails", m.remote_fails)
        MIND_FIELD("remote_next", m.remote_next)
        MIND_FIELD("pending_lines", m.pending_lines)
        MIND_FIELD("debounce_until", m.debounce_until)
        MIND_FIELD("every_at", m.every_at)
        MIND_FIELD("filtered_count", m.filtered_count)
        MIND_FIELD("saved_judgments", m.saved_judgments)
        MIND_FIELD("skipped_ticks", m.skipped_ticks)
        if (name == "github") {
          if (r.take_null()) {
            m.github.reset();
            return true;
          }
          auto github = read_github(r);
          if (!github) return std::unexpected(github.error());
          m.github = std::move(*github);
          return true;
        }
        return false;
      },
      &m.unknown);
  if (!done) return std::unexpected(done.error());
  if (auto end = r.expect_end(); !end) return std::unexpected(end.error());
  return m;
}

#undef MIND_FIELD

std::string encode_bot_mind(const BotMind& m) {
  JsonWriter w;
  w.begin_object();
  w.key("channels");
  put(w, m.channels);
  w.key("issues");
  put(w, m.issues);
  put_if(w, "docs", m.docs);
  put_if(w, "workflows", m.workflows);
  put_if(w, "looked", m.looked);
  put_if(w, "day", m.day);
  put_if(w, "looksToday", m.looks_today);
  put_if(w, "passes", m.passes);
  put_if(w, "last", m.last);
  put_if(w, "last_trigger", m.last_trigger);
  put_if(w, "last_took_ms", m.last_took_ms);
  put_if(w, "judged_ms", m.judged_ms);
  put_if(w, "judged_on", m.judged_on);
  put_if(w, "prev_judged_on", m.prev_judged_on);
  put_if(w, "prev_judged_avg_ms", m.prev_judged_avg_ms);
  put_if(w, "memory", m.memory);
  put_if(w, "mail_id", m.mail_id);
  put_if(w, "crm_stamp", m.crm_stamp);
  put_if(w, "crm_deals", m.crm_deals);
  put_if(w, "calendar_stamp", m.calendar_stamp);
  put_if(w, "calendar_seen", m.calendar_seen);
  if (!m.workflow_runs.empty()) {
    w.key("workflow_runs");
    put(w, m.workflow_runs);
  }
  if (!m.run_ends.empty()) {
    w.key("run_ends");
    put(w, m.run_ends);
  }
  put_if(w, "mission_alerts", m.mission_alerts);
  put_if(w, "alerts", m.alerts);
  put_if(w, "probed_at", m.probed_at);
  put_if(w, "probe_hash", m.probe_hash);
  put_if(w, "probe_quiet", m.probe_quiet);
  put_if(w, "remote_quiet", m.remote_quiet);
  put_if(w, "git_head", m.git_head);
  put_if(w, "event_id", m.event_id);
  put_if(w, "web", m.web);
  put_if(w, "refs", m.refs);
  put_if(w, "remote_at", m.remote_at);
  put_if(w, "remote_fails", m.remote_fails);
  put_if(w, "remote_next", m.remote_next);
  put_if(w, "pending_lines", m.pending_lines);
  put_if(w, "debounce_until", m.debounce_until);
  put_if(w, "every_at", m.every_at);
  put_if(w, "filtered_count", m.filtered_count);
  put_if(w, "saved_judgments", m.saved_judgments);
  put_if(w, "skipped_ticks", m.skipped_ticks);
  if (m.github) {
    w.key("github");
    put_github(w, *m.github);
  }
  w.entries(m.unknown);
  w.end_object();
  return w.take();
}

std::optional<fs::path> bot_mind_path(const fs::path& hub_folder, std::string_view name) {
  if (!is_valid_bot_name(name) || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name == "..") {
    system::log_line("bot", fmt::format("refused a mind file for a name that breaks the bot name rule ({} chars)",
                                        system::utf8_char_count(name)));
    return std::nullopt;
  }
  return hub_folder / hub::kMindsFolder / (std::string(name) + ".json");
}

std::optional<BotMind> load_bot_mind(const fs::path& hub_folder, std::string_view name) {
  auto path = bot_mind_path(hub_folder, name);
  if (!path) return std::nullopt;
  auto text = system::posix::read_file(*path);
  if (!text) return std::nullopt;
  auto mind = parse_bot_mind(*text);
  if (!mind) {
    system::log_line("bot", fmt::format("could not read the mind of {} in {}: {}", name, hub_name(hub_folder), mind.error()));
    return std::nullopt;
  }
  return std::move(*mind);
}

std::expected<void, std::string> save_bot_mind(const fs::path& hub_folder, std::string_view name, const BotMind& mind) {
  auto path = bot_mind_path(hub_folder, name);
  if (!path)
    return std::unexpected(
        fmt::format("Could not save the mind of a bot named {}: the name breaks the bot name rule.", name));
  system::AtomicWrite how;
  how.mode = 0666;
  how.private_folder = false;
  how.durable = false;
  how.temp = system::temp_path_beside(*path);
  if (auto written = system::write_file_atomic(*path, encode_bot_mind(mind), how); !written) {
    std::error_code ec;
    fs::remove(how.temp, ec);
    system::log_line("bot", fmt::format("{} could not keep what it saw in {}: {}", name, hub_name(hub_folder),
                                        written.error().text()));
    return std::unexpected(fmt::format("Could not save the mind of {}.", name));
  }
  count_save(*path);
  return {};
}

std::optional<std::uint64_t> mind_save_count(const fs::path& mind_file) {
  std::lock_guard guard(g_saves_lock);
  auto it = g_saves.find(mind_file.string());
  if (it == g_saves.end()) return std::nullopt;
  return it->second;
}

void record_judgment_time(BotMind& mind, std::string_view engine, std::int64_t ms) {
  if (mind.judged_on != engine) {
    if (mind.judged_on && mind.judged_ms && !mind.judged_ms->empty()) {
      __int128 sum = 0;
      for (auto sample : *mind.judged_ms) sum += sample < 1 ? 0 : sample;
      auto count = static_cast<__int128>(mind.judged_ms->size());
      auto average = static_cast<std::int64_t>((sum + count / 2) / count);
      system::log_line("bot", fmt::format("kept previous engine speed for comparison: {} avg {}ms before switching to {}",
                                          *mind.judged_on, average, engine));
      mind.prev_judged_on = mind.judged_on;
      mind.prev_judged_avg_ms = average;
    }
    mind.judged_ms = std::vector<std::int64_t>{};
  }
  if (!mind.judged_ms) mind.judged_ms = std::vector<std::int64_t>{};
  mind.judged_ms->push_back(ms < 0 ? 0 : ms);
  if (mind.judged_ms->size() > kJudgedKept)
    mind.judged_ms->erase(mind.judged_ms->begin(), mind.judged_ms->end() - kJudgedKept);
  mind.judged_on = std::string(engine);
}

std::optional<Validators> mind_validators(const fs::path& hub_folder, const std::vector<std::string>& bots,
                                          MindCache& cache, std::string_view key) {
  if (!key.starts_with('\x01')) return std::nullopt;
  key.remove_prefix(1);
  bool web = key.starts_with("web ");
  bool github = key.starts_with("github ");
  if (!web && !github) return std::nullopt;
  std::string_view target = key.substr(web ? 4 : 7);
  for (const auto& bot : bots) {
    auto held = cache.find(bot);
    if (held == cache.end()) held = cache.emplace(bot, load_bot_mind(hub_folder, bot)).first;
    if (!held->second) continue;
    const BotMind& mind = *held->second;
    if (web && mind.web) {
      auto entry = mind.web->find(std::string(target));
      if (entry != mind.web->end() && (entry->second.etag || entry->second.last_modified))
        return Validators{entry->second.etag, entry->second.last_modified};
    }
    if (github && mind.github && mind.github->repo == target && mind.github->etag)
      return Validators{mind.github->etag, std::nullopt};
  }
  return std::nullopt;
}

}  // namespace bm::bot
