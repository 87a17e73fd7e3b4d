#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace bm::reliability {

// `reporting.json`: the diagnostics consent, an anonymous install id, and per-day
// counts of a closed vocabulary of event names. Nothing else is ever stored there.
struct ReportingSettings {
  uint32_t consent_version = 0;
  int64_t accepted_at = 0;
  std::string install;
  // UTC day "%Y-%m-%d" → event name → count; both levels in byte order.
  std::map<std::string, std::map<std::string, uint32_t>> days;
};

// Never fails: a missing, unreadable, oversized or malformed file is the empty record.
ReportingSettings read_reporting_settings(const std::filesystem::path& data_dir);
[[nodiscard]] std::expected<void, std::string> write_reporting_settings(const std::filesystem::path& data_dir,
                                                          const ReportingSettings& record);
[[nodiscard]] std::expected<void, std::string> record_consent(const std::filesystem::path& data_dir, bool accepted);
bool has_valid_consent(const ReportingSettings& record);
// Adds n to today's count of a name of the vocabulary; true when counted under that name.
bool record_usage_event(const std::filesystem::path& data_dir, std::string_view name, uint32_t n);
// The window's own events ("reporting_event"), counted as coming from source "ui".
void record_window_event(const std::filesystem::path& data_dir, std::string_view name);
bool is_breakdown_name(std::string_view name);
bool is_open_area_event(std::string_view name);

// Held for every read, change and write of the record's counters in this process.
std::mutex& reporting_lock();
// Today's day key of the counters ("%Y-%m-%d", UTC).
std::string reporting_day_today();

// The serialized form: one compact object, keys in record order.
std::string serialize_reporting_settings(const ReportingSettings& record);

}  // namespace bm::reliability
