#include "browser/chrome_profiles.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "browser/display_text.h"
#include "system/json.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::browser {
namespace {

constexpr std::string_view kTestingMarkers[] = {
    "chrome for testing",    "chrome-for-testing",    "chrome_for_testing", "com.google.chrome.for.testing",
    "chrome-headless-shell", "chrome_headless_shell", "chromedriver",
};

bool has_control_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 32 || b == 127;
  });
}

std::optional<std::int64_t> whole_seconds(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v == 0) return std::nullopt;
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v <= 0) return std::nullopt;
    return v;
  }
  double d = value.get<double>();
  if (!(d > 0)) return std::nullopt;
  if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::trunc(d));
}

ChromeProfile profile_of(const std::string& folder, const Json& info, std::string_view last_used) {
  ChromeProfile p;
  p.folder = folder;
  p.name = folder;
  p.current = folder == last_used;
  if (!info.is_object()) return p;
  if (auto it = info.find("name"); it != info.end() && it->is_string()) {
    std::string name(system::trim(it->get<std::string>()));
    if (!name.empty()) p.name = name;
  }
  if (auto it = info.find("user_name"); it != info.end() && it->is_string()) {
    std::string account = system::to_lower(system::trim(it->get<std::string>()));
    if (account.find('@') != std::string::npos) p.account = account;
  }
  if (auto it = info.find("active_time"); it != info.end()) p.active_time = whole_seconds(*it);
  return p;
}

// "%Y-%m-%d %H:%M" in local time; none outside the dates a calendar can name.
std::optional<std::string> local_minute(std::int64_t t) {
  constexpr std::int64_t kLimit = 8'210'266'876'799;  // about the year 262,143
  if (t > kLimit) return std::nullopt;
  std::string full = system::format_local_time(t, system::local_utc_offset(t));
  return full.substr(0, full.size() - 3);
}

}  // namespace

std::filesystem::path chrome_user_data_dir() {
  const char* over = std::getenv("BRINDLEMOR_CHROME_HOME");
  if (over != nullptr && *over != '\0') {
    if (!is_testing_chrome_path(system::utf8_lossy(over))) return over;
    system::log_line("browser", "ignoring BRINDLEMOR_CHROME_HOME override pointing to forbidden testing Chrome path");
  }
  return system::home_dir() / ".config/google-chrome";
}

bool is_testing_chrome_path(std::string_view text) {
  std::string lower = system::to_lower_ascii(text);
  return std::any_of(std::begin(kTestingMarkers), std::end(kTestingMarkers),
                     [&](std::string_view marker) { return lower.find(marker) != std::string::npos; });
}

std::expected<void, std::string> refuse_testing_chrome(std::string_view label, std::string_view path) {
  if (!is_testing_chrome_path(path)) return {};
  system::log_line("browser", fmt::format("refused {} matching forbidden testing browser build: {}", label,
                                          clean_display_text(path, 160)));
  return std::unexpected(fmt::format(
      "Refusing {}: Brindlemor requires the user's real Google Chrome, never a testing Chrome build", label));
}

bool is_chrome_profile_folder_name(std::string_view name) {
  if (name.empty() || has_control_byte(name)) return false;
  if (name == "Default") return true;
  constexpr std::string_view kPrefix = "Profile ";
  if (!name.starts_with(kPrefix) || name.size() == kPrefix.size()) return false;
  name.remove_prefix(kPrefix.size());
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

ChromeProfiles read_chrome_profiles(const std::filesystem::path& user_data_dir) {
  ChromeProfiles out{"Default", {}};
  auto text = system::posix::read_file(user_data_dir / "Local State");
  if (!text) return out;
  auto doc = parse_json(system::utf8_lossy(*text));
  if (!doc) return out;
  const Json* last = nullptr;
  const Json* cache = nullptr;
  if (doc->is_object()) {
    if (auto p = doc->find("profile"); p != doc->end() && p->is_object()) {
      if (auto l = p->find("last_used"); l != p->end()) last = &*l;
      if (auto c = p->find("info_cache"); c != p->end()) cache = &*c;
    }
  }
  if (last != nullptr && last->is_string() && !last->get<std::string>().empty())
    out.last_used = last->get<std::string>();
  if (cache != nullptr && cache->is_object()) {
    for (auto it = cache->begin(); it != cache->end(); ++it) {
      if (!is_chrome_profile_folder_name(it.key())) continue;
      out.profiles.push_back(profile_of(it.key(), it.value(), out.last_used));
    }
  }
  std::stable_sort(out.profiles.begin(), out.profiles.end(), [](const ChromeProfile& a, const ChromeProfile& b) {
    if (a.current != b.current) return a.current;
    return a.folder < b.folder;
  });
  return out;
}

std::string current_chrome_profile() { return read_chrome_profiles(chrome_user_data_dir()).last_used; }

std::expected<std::optional<std::string>, std::string> validate_chrome_profile(const std::optional<std::string>& arg) {
  if (!arg) return std::nullopt;
  std::string name(system::trim(*arg));
  if (name.empty()) return std::nullopt;
  if (has_control_byte(*arg)) return std::unexpected("refusing Chrome profile containing control characters or NUL");
  if (!is_chrome_profile_folder_name(name))
    return std::unexpected(fmt::format("invalid Chrome profile folder name: {}", clean_display_text(name, 64)));
  auto profiles = read_chrome_profiles(chrome_user_data_dir()).profiles;
  bool listed = std::any_of(profiles.begin(), profiles.end(), [&](const ChromeProfile& p) { return p.folder == name; });
  if (!profiles.empty() && !listed)
    return std::unexpected(fmt::format("unknown Chrome profile: {}", clean_display_text(name, 64)));
  return name;
}

std::string format_chrome_profiles() {
  auto profiles = read_chrome_profiles(chrome_user_data_dir());
  if (profiles.profiles.empty()) return fmt::format("active: {} (Default)", clean_display_text(profiles.last_used, 64));
  std::string out;
  for (const auto& p : profiles.profiles) {
    if (!out.empty()) out.push_back('\n');
    out += fmt::format("- {} ({})", clean_display_text(p.name, 128), clean_display_text(p.folder, 64));
    if (p.account) out += fmt::format(" <{}>", clean_display_text(*p.account, 128));
    if (p.current) out += " [current]";
    if (p.active_time) {
      if (auto when = local_minute(*p.active_time)) out += " last used " + *when;
    }
  }
  return out;
}

}  // namespace bm::browser
