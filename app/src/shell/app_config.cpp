#include "shell/app_config.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "shell/assets.h"
#include "shell/permissions.h"
#include "system/url.h"

namespace bm::app::shell {
namespace {

// The updater checks release signatures against this minisign public key (Base64 of
// its comment line and key line).
constexpr std::string_view kUpdaterKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDEyRTk4RjdDMzk2MTI2ODEKUldTQkptRTVmSS9wRWxOSG90RGhFdTFDKzJw"
    "Zy96TzBQSzI4ZVFLdUl4RTV5RHB2bFk0MlFiS0gK";
constexpr std::string_view kReleaseManifest = "https://releases.brindlemor.dev/download/latest.json";

AppConfig make_config() {
  AppConfig config;
  config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                  "icons/icon.ico"};
  config.external_binaries = {"binaries/brindlemor-zor"};
  // No script-src and no font-src: both fall back to default-src.
  config.policy = {
      {"default-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "blob:", kAssetSchemeSource, kAssetSchemeOrigin, "https:"}},
      // The page reaches the program through the view's message channel, which no
      // connection source governs; every fetch and socket of the page is refused.
      {"connect-src", {"'none'"}},
      {"frame-src", {"'self'", "blob:"}},
  };
  config.capabilities = {"default"};
  config.plugins = Json::object();
  config.plugins["updater"] = Json::object();
  auto& updater = config.plugins["updater"];
  updater["pubkey"] = std::string(kUpdaterKey);
  updater["endpoints"] = Json::array({std::string(kReleaseManifest)});
  updater["windows"] = Json{{"installMode", "passive"}};
  config.windows.emplace_back();
  return config;
}

// A grey crested helmet on a near-black square.
std::array<unsigned char, 32 * 32 * 4> make_icon() {
  std::array<unsigned char, 32 * 32 * 4> pixels{};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      double dx = x - 15.5, dy = y - 17.0;
      bool dome = dy <= 2 && dx * dx + dy * dy <= 11.0 * 11.0;
      bool cheeks = dy > 2 && dy <= 10 && std::abs(dx) >= 5 && std::abs(dx) <= 11;
      bool crest = std::abs(dx) <= 1.5 && y >= 2 && y <= 8;
      bool slit = dy > -1 && dy <= 1 && std::abs(dx) <= 8;
      unsigned char* p = &pixels[static_cast<std::size_t>(y * 32 + x) * 4];
      unsigned char shade = 0x1a;
      if ((dome || cheeks) && !slit) shade = 0x9a;
      if (crest) shade = 0xc4;
      p[0] = shade;
      p[1] = shade;
      p[2] = static_cast<unsigned char>(shade + (shade == 0x1a ? 2 : 4));
      p[3] = 0xff;
    }
  }
  return pixels;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (at == end || *at < '0' || *at > '9') return std::nullopt;
    // No leading zeros, as semantic versions have them.
    if (*at == '0' && at + 1 != end && at[1] >= '0' && at[1] <= '9') return std::nullopt;
    auto [next, ec] = std::from_chars(at, end, *parts[i]);
    if (ec != std::errc()) return std::nullopt;
    at = next;
    if (i < 2) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
  }
  if (at != end) return std::nullopt;
  return version;
}

AppContext app_context(const AssetTable& assets) {
  AppContext context;
  context.config = make_config();
  auto version = parse_semantic_version(context.config.version);
  if (!version) throw std::logic_error("the version is no semantic version");
  if (!system::parse_url(context.config.dev_url)) throw std::logic_error("the development address is no URL");
  context.package.version = *version;
  context.assets = &assets;
  context.default_icon = make_icon();
  context.permissions = &permission_authority();
  return context;
}

std::string content_security_policy(const AppConfig& config, const AssetTable& assets) {
  std::string policy;
  for (const auto& directive : config.policy) {
    if (!policy.empty()) policy += "; ";
    policy += directive.name;
    for (auto source : directive.sources) {
      policy += ' ';
      policy += source;
    }
    if (directive.name == "default-src") {
      for (auto hash : assets.script_hashes) {
        policy += ' ';
        policy += hash;
      }
    }
  }
  return policy;
}

std::optional<WindowConfig> take_main_window(AppConfig& config) {
  for (auto& window : config.windows) {
    if (window.label == "main" && window.create) {
      window.create = false;
      return window;
    }
  }
  return std::nullopt;
}

WindowSize main_window_size(std::optional<MonitorArea> monitor) {
  if (!monitor || monitor->scale <= 0) return {1440, 880};
  int width = static_cast<int>(monitor->width_px / monitor->scale) - 32;
  int height = static_cast<int>(monitor->height_px / monitor->scale) - 64;
  return {std::clamp(width, 720, 1440), std::clamp(height, 480, 880)};
}

}  // namespace bm::app::shell
