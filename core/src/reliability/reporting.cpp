/*
 * Keeps daily event counts in one JSON file and adds to them only while that file holds a valid
 * consent. record_consent creates the record; record_usage_event checks the name against a closed
 * vocabulary, reads the whole file, adds to today's slot and writes everything back, with one
 * mutex held from read to write. record_window_event sits on top of it, adding a source breakdown
 * to failures and logging what became of them and of open events.
 */
#include "reliability/reporting.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "reliability/fallback_event.h"
#include "system/atomic_file.h"
#include "system/json_writer.h"
#include "system/log.h"

namespace bm::reliability {
namespace {

// A larger file is not parsed at all; it reads as a default record.
constexpr uintmax_t kMaxFileBytes = 131072;
constexpr uint32_t kCountCap = 100000;
constexpr size_t kBreakdownsPerDay = 64;
constexpr size_t kDaysKept = 7;
constexpr std::string_view kConsentSentence = "Diagnostics consent is required to start Brindlemor.";

// Serializes every read-modify-write of the record within this process.
std::mutex g_reporting_lock;

constexpr std::array<std::string_view, 15> kFixedNames = {
    "ui.click",         "app.launch",          "browser.open",         "project.create",
    "mission.launch",   "error.network",       "error.not_found",      "error.operation",
    "error.permission", "error.javascript",    "impact.agent_min",     "impact.mission.done",
    "impact.check.passed", "impact.workflow.done", "impact.review_saved_min",
};
constexpr std::array<std::string_view, 10> kOpenAreas = {"hq",    "doc",   "crm",     "mail",     "bots",
                                                         "board", "files", "channel", "workflow", "calendar"};
constexpr std::array<std::string_view, 4> kFailureClasses = {"error.permission", "error.network", "error.not_found",
                                                             "error.operation"};
constexpr std::array<std::string_view, 11> kJsTypes = {"error",        "other",       "string",     "script",
                                                       "message",      "typeerror",   "rangeerror", "aborterror",
                                                       "syntaxerror",  "networkerror", "referenceerror"};

template <size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& list) {
  for (auto item : list)
    if (item == name) return true;
  return false;
}

// Splits the rest at its first dot and lets fallback_event_name judge both parts:
// "fallback.mission.a.b" asks about "a" and "b".
bool is_fallback_name(std::string_view name) {
  constexpr std::string_view prefix = "fallback.mission.";
  if (!name.starts_with(prefix)) return false;
  std::string_view rest = name.substr(prefix.size());
  size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return false;
  return fallback_event_name(rest.substr(0, dot), rest.substr(dot + 1)).has_value();
}

// The gate for every count: a name outside these four sets is refused before the file is read, so
// free text cannot become a key through record_usage_event.
bool in_vocabulary(std::string_view name) {
  return one_of(name, kFixedNames) || is_open_area_event(name) || is_breakdown_name(name) ||
         is_fallback_name(name);
}

std::string today_utc() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // UTC keeps the day from shifting with the machine's time zone.
  gmtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Reads the record, or nothing when the file does not parse as one.
std::optional<ReportingSettings> parse_record(const std::string& text) {
  // The false turns exceptions off: text that does not parse gives a discarded value, which is not
  // an object.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  ReportingSettings record;
  // Takes whole numbers from 0 to 4294967295; -1, 1.5 or 4294967296 gives nothing, and the whole
  // record is then rejected.
  auto u32 = [](const nlohmann::json& v) -> std::optional<uint32_t> {
    if (!v.is_number_unsigned()) return std::nullopt;
    auto value = v.get<uint64_t>();
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(value);
  };
  // Here and below, a missing key keeps the field's default, while a key of the wrong type rejects
  // the record.
  if (auto it = doc.find("consentVersion"); it != doc.end()) {
    auto value = u32(*it);
    if (!value) return std::nullopt;
    record.consent_version = *value;
  }
  if (auto it = doc.find("acceptedAt"); it != doc.end()) {
    if (!it->is_number_integer()) return std::nullopt;
    // is_number_integer is true for unsigned values as well, and one above the int64_t range would
    // not survive the conversion below.
    if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
      return std::nullopt;
    record.accepted_at = it->get<int64_t>();
  }
  if (auto it = doc.find("install"); it != doc.end()) {
    if (!it->is_string()) return std::nullopt;
    record.install = it->get<std::string>();
  }
  if (auto it = doc.find("days"); it != doc.end()) {
    if (!it->is_object()) return std::nullopt;
    // Days and names are taken as stored, without a check against the vocabulary.
    for (const auto& [day, counts] : it->items()) {
      if (!counts.is_object()) return std::nullopt;
      auto& slot = record.days[day];
      for (const auto& [name, count] : counts.items()) {
        auto value = u32(count);
        if (!value) return std::nullopt;
        slot[name] = *value;
      }
    }
  }
  return record;
}

}  // namespace

// The mutex is not recursive, and record_consent and record_usage_event lock it themselves: a
// caller holding it may use the plain read and write functions but not those two.
std::mutex& reporting_lock() { return g_reporting_lock; }

std::string reporting_day_today() { return today_utc(); }

bool is_open_area_event(std::string_view name) {
  constexpr std::string_view prefix = "open.";
  return name.starts_with(prefix) && one_of(name.substr(prefix.size()), kOpenAreas);
}

// Accepts a failure class with ".cmd." or ".src." and a tail of a-z, 0-9 and "_", or a script
// error with a listed kind and type. So "error.network.cmd.git_push" passes and
// "error.network.cmd.Git" does not.
bool is_breakdown_name(std::string_view name) {
  if (name.size() > 64) return false;
  for (auto cls : kFailureClasses) {
    if (!name.starts_with(cls)) continue;
    std::string_view rest = name.substr(cls.size());
    if (!rest.starts_with(".cmd.") && !rest.starts_with(".src.")) continue;
    // Both markers are five characters long, so one cut fits either.
    rest.remove_prefix(5);
    if (rest.empty()) return false;
    for (char c : rest)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
  }
  constexpr std::string_view js = "error.javascript.";
  if (!name.starts_with(js)) return false;
  std::string_view rest = name.substr(js.size());
  size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return false;
  // "error.javascript.uncaught.typeerror" gives kind "uncaught" and type "typeerror".
  std::string_view kind = rest.substr(0, dot), type = rest.substr(dot + 1);
  return (kind == "rejection" || kind == "uncaught") && one_of(type, kJsTypes);
}

// Must match what record_consent writes: version 1, a time after the epoch and 32 hex digits. If
// one of the two changes alone, a fresh consent would not be recognised.
bool has_valid_consent(const ReportingSettings& record) {
  if (record.consent_version != 1 || record.accepted_at <= 0 || record.install.size() != 32) return false;
  for (char c : record.install)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Uses the same keys as parse_record; a key renamed only here would read back as missing.
std::string serialize_reporting_settings(const ReportingSettings& record) {
  system::JsonWriter out;
  out.begin_object();
  out.key("consentVersion");
  out.integer(record.consent_version);
  out.key("acceptedAt");
  out.integer(record.accepted_at);
  out.key("install");
  out.string(record.install);
  out.key("days");
  out.begin_object();
  for (const auto& [day, counts] : record.days) {
    out.key(day);
    out.begin_object();
    for (const auto& [name, count] : counts) {
      out.key(name);
      out.integer(count);
    }
    out.end_object();
  }
  out.end_object();
  out.end_object();
  return out.take();
}

// A missing, oversized, unopenable or malformed file gives a default record, not an error, so
// callers judge the result with has_valid_consent.
ReportingSettings read_reporting_settings(const std::filesystem::path& data_dir) {
  std::error_code ec;
  auto path = data_dir / "reporting.json";
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFileBytes) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse_record(text).value_or(ReportingSettings{});
}

[[nodiscard]] std::expected<void, std::string> write_reporting_settings(const std::filesystem::path& data_dir,
                                                          const ReportingSettings& record) {
  // Takes no lock itself. The temporary name is fixed, so two writers at once would share it; both
  // callers below hold the mutex.
  auto written =
      system::write_file_atomic(data_dir / "reporting.json", serialize_reporting_settings(record),
                                {.private_folder = false, .durable = false, .temp = data_dir / ".reporting.tmp"});
  if (!written) return std::unexpected(written.error().text());
  return {};
}

[[nodiscard]] std::expected<void, std::string> record_consent(const std::filesystem::path& data_dir, bool accepted) {
  if (!accepted) return std::unexpected(std::string(kConsentSentence));
  std::lock_guard lock(g_reporting_lock);
  // A valid consent stays untouched, with its install id and counts. Otherwise the new record
  // replaces the file, and any counts in it go too.
  if (has_valid_consent(read_reporting_settings(data_dir))) return {};
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) return std::unexpected(std::string("the random source failed"));
  ReportingSettings record;
  record.consent_version = 1;
  record.accepted_at =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Two digits for each of the 16 bytes make the 32 that has_valid_consent expects; the padding
  // turns byte 10 into "0a".
  for (unsigned char b : raw) record.install += fmt::format("{:02x}", b);
  if (auto written = write_reporting_settings(data_dir, record); !written) return written;
  system::log_line("reporting", "required diagnostics consent recorded (version 1)");
  return {};
}

// The result is false when nothing is counted and also when the count goes to an overflow entry in
// place of the name asked for.
bool record_usage_event(const std::filesystem::path& data_dir, std::string_view name, uint32_t n) {
  if (n == 0 || !in_vocabulary(name)) return false;
  std::lock_guard lock(g_reporting_lock);
  ReportingSettings record = read_reporting_settings(data_dir);
  if (!has_valid_consent(record)) return false;
  // Read once, so dropping a day and adding to today agree even when midnight passes in between.
  std::string today = today_utc();
  // Makes room before today is added: with 7 days kept and today not among them, 7 > 6 drops the
  // first, and today makes it 7 again. YYYY-MM-DD keys sort by date as text.
  if (record.days.size() > kDaysKept - 1 && !record.days.contains(today)) record.days.erase(record.days.begin());

  std::string counted(name);
  bool counted_as_asked = true;
  auto& today_counts = record.days[today];
  // Only a breakdown new today is held to the limit; one already present keeps counting.
  if (is_breakdown_name(name) && !today_counts.contains(counted)) {
    size_t kept = 0;
    for (const auto& [key, _] : today_counts)
      if (is_breakdown_name(key)) ++kept;
    if (kept >= kBreakdownsPerDay) {
      system::log_line("reporting",
                       fmt::format("dropped breakdown {}: {} breakdowns already kept today", name, kBreakdownsPerDay));
      std::optional<std::string> overflow;
      // "error.network.cmd.x" is counted as "error.network.src.overflow". Script errors belong to
      // none of these classes and are dropped. The overflow entries may come on top of the 64, one
      // for each of the four classes.
      for (auto cls : kFailureClasses)
        if (name.starts_with(std::string(cls) + ".")) overflow = std::string(cls) + ".src.overflow";
      if (!overflow) return false;  // nothing was written
      // The caller may have asked for the overflow name itself, which then counts as asked.
      counted_as_asked = *overflow == name;
      counted = *overflow;
    }
  }
  // Added in 64 bits, as a 32-bit sum could wrap before the cap applies: 99999 + 5 is kept as
  // 100000.
  uint64_t next = uint64_t(today_counts[counted]) + n;
  today_counts[counted] = static_cast<uint32_t>(std::min<uint64_t>(next, kCountCap));
  (void)write_reporting_settings(data_dir, record);
  return counted_as_asked;
}

void record_window_event(const std::filesystem::path& data_dir, std::string_view name) {
  if (one_of(name, kFailureClasses)) {
    // When the class itself is refused, no breakdown is tried. The two calls lock separately, so
    // another event may be counted between them.
    if (!record_usage_event(data_dir, name, 1)) return;
    (void)record_usage_event(data_dir, std::string(name) + ".src.ui", 1);
    system::log_line("reporting", fmt::format("recorded {} from source ui", name));
    return;
  }
  bool counted = record_usage_event(data_dir, name, 1);
  // Other names are counted or refused without a log line.
  if (name.size() < 5 || !name.starts_with("open.")) return;
  // A listed area passes the vocabulary and is no breakdown, so a refusal can only come from the
  // consent check. The last message leaves the unknown name out of the log.
  if (counted)
    system::log_line("reporting", fmt::format("recorded {} from source ui", name));
  else if (is_open_area_event(name))
    system::log_line("reporting", fmt::format("{} not recorded: no diagnostics consent", name));
  else
    system::log_line("reporting", "dropped an open event with an area outside the fixed list");
}

}  // namespace bm::reliability
