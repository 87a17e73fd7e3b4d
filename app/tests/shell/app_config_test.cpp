/*
 * Pins the desktop program's built-in configuration to literal values and checks the functions
 * that read it: taking the main window, building the content policy, parsing versions and sizing
 * the window. An intended change to the configuration therefore has to be repeated here. The
 * configuration tests each build a fresh context, so the one that takes the window out does not
 * affect the others. The update key is checked by unpacking it down to its raw bytes.
 */
#include "shell/app_config.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <optional>

#include "shell/assets.h"
#include "shell/permissions.h"

namespace bm::app::shell {
namespace {

// Decodes one unbroken run of base64; malformed input gives an empty string. The buffer is as long
// as the text, which is more than enough, as four characters make three bytes.
std::string base64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  // The block decoder counts the padding as zero bytes.
  int pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  // "QQ==" shows why the padding is taken off: the decoder reports 3 bytes, two of them stand for
  // padding, and 1 real byte remains.
  out.resize(static_cast<std::size_t>(n - pad));
  return out;
}

TEST(AppConfig, TheOneMainWindowStartsHiddenAtItsSizeAndIsMadeByTheSetupStep) {
  AppContext context = app_context(embedded_assets());
  ASSERT_EQ(context.config.windows.size(), 1u);
  const WindowConfig& window = context.config.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_TRUE(window.create);
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Brindlemor");
  EXPECT_EQ(std::pair(window.width, window.height), std::pair(1280, 820));
  EXPECT_EQ(std::pair(window.min_width, window.min_height), std::pair(720, 480));
  // No upper size limit and no position are configured.
  EXPECT_FALSE(window.max_width || window.max_height || window.x || window.y);
  EXPECT_FALSE(window.visible);
  EXPECT_TRUE(window.resizable && window.maximizable && window.minimizable && window.closable);
  EXPECT_TRUE(window.decorations && window.focus && window.shadow);
  EXPECT_FALSE(window.drag_drop_enabled);
  EXPECT_FALSE(window.fullscreen || window.maximized || window.always_on_top || window.skip_taskbar);
  EXPECT_EQ(window.title_bar_style, "overlay");
  EXPECT_TRUE(window.hidden_title && window.accept_first_mouse);

  // The start takes the record over once; the framework then creates no window itself.
  auto taken = take_main_window(context.config);
  ASSERT_TRUE(taken);
  EXPECT_FALSE(taken->create);
  // The record stays in the list with its flag cleared, so the list still has one window although
  // a second take gets nothing.
  EXPECT_FALSE(context.config.windows[0].create);
  EXPECT_FALSE(take_main_window(context.config));
}

TEST(AppConfig, IdentityAndPackageInformation) {
  AppContext context = app_context(embedded_assets());
  EXPECT_EQ(context.config.product_name, "Brindlemor");
  EXPECT_EQ(context.config.version, "0.1.0");
  EXPECT_EQ(context.config.identifier, "com.brindlemor.desktop");
  // The version is held both as text and as parsed numbers, and the two have to agree.
  EXPECT_EQ(context.package.version, (SemanticVersion{0, 1, 0}));
  EXPECT_EQ(context.package.crate_name, "brindlemor-desktop");
  EXPECT_EQ(context.package.description, "Brindlemor for macOS, Windows and Linux");
  EXPECT_EQ(context.package.authors, "");
  EXPECT_EQ(context.config.frontend_dist, "../dist");
  EXPECT_EQ(context.config.external_binaries, std::vector<std::string>{"binaries/brindlemor-zor"});
  EXPECT_EQ(context.config.icons.size(), 5u);
  EXPECT_EQ(context.config.capabilities, std::vector<std::string>{"default"});
  EXPECT_EQ(context.permissions, &permission_authority());
  // The addresses are compared: the context points at the table it was given and makes no copy, so
  // the table has to outlive it.
  EXPECT_EQ(context.assets, &embedded_assets());
  // The icon: opaque, a near-black corner and a grey helmet in the middle.
  EXPECT_EQ(context.default_icon.size(), 4096u);
  // 4096 bytes are 32 by 32 pixels of four bytes. Opacity is the fourth, hence the start at 3 and
  // the step of 4.
  for (std::size_t i = 3; i < context.default_icon.size(); i += 4) ASSERT_EQ(context.default_icon[i], 0xff);
  EXPECT_LT(context.default_icon[0], 0x30);
  // Row 12, column 16: (12 * 32 + 16) * 4 = 1600, the first byte of that pixel.
  std::size_t middle = (12 * 32 + 16) * 4;
  EXPECT_GT(context.default_icon[middle], 0x60);
}

TEST(AppConfig, TheUpdaterHasOneSignedFeed) {
  AppContext context = app_context(embedded_assets());
  ASSERT_EQ(context.config.plugins.size(), 1u);
  const Json& updater = context.config.plugins.at("updater");
  std::vector<std::string> keys;
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  // Compared as an ordered list, which works because this JSON type keeps keys in the order they
  // were added; sorted, "endpoints" would come first.
  EXPECT_EQ(keys, (std::vector<std::string>{"pubkey", "endpoints", "windows"}));
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  std::string endpoint = updater["endpoints"][0];
  EXPECT_TRUE(endpoint.starts_with("https://") && endpoint.ends_with("/download/latest.json")) << endpoint;
  EXPECT_EQ(updater["windows"], (Json{{"installMode", "passive"}}));

  std::string pubkey = updater["pubkey"];
  EXPECT_EQ(pubkey.size(), 152u);
  // The key is wrapped twice. The outer layer holds a small text of two lines, a comment and then
  // the key line, which is base64 again.
  std::string text = base64_decode(pubkey);
  auto newline = text.find('\n');
  ASSERT_NE(newline, std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key: ")) << text;
  std::string key_line = text.substr(newline + 1);
  ASSERT_TRUE(key_line.ends_with("\n"));
  // The line break has to go because the decoder helper looks for padding at the very end of the
  // text.
  key_line.pop_back();
  std::string key = base64_decode(key_line);
  // Two letters for the kind, 8 bytes of key id and 32 of key make 42, which is 56 base64
  // characters without padding.
  ASSERT_EQ(key.size(), 42u) << "signature kind, key id and an Ed25519 key";
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST(AppConfig, ThePolicyFallsBackForScriptsAndCarriesEveryScriptHash) {
  static const std::string_view hashes[] = {"'sha256-AAA='", "'sha256-BBB='"};
  // A table with nothing but two made-up hashes lets the whole policy be compared as fixed text.
  AssetTable table{0, {}, {}, hashes};
  AppContext context = app_context(table);
  EXPECT_EQ(content_security_policy(context.config, table),
            "default-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: brindlemor-app: http://brindlemor-app.localhost https:; "
            "connect-src 'none'; frame-src 'self' blob:");
  std::string real = content_security_policy(context.config, embedded_assets());
  for (auto hash : embedded_assets().script_hashes) EXPECT_NE(real.find(hash), std::string::npos) << hash;
  // Browsers use default-src for scripts just as long as there is no script-src. The hashes are in
  // default-src, so adding a script-src without them would stop the scripts they allow.
  EXPECT_EQ(real.find("script-src"), std::string::npos);
  EXPECT_EQ(real.find("font-src"), std::string::npos);
}

TEST(AppConfig, VersionsParseOnlyAsThreePlainNumbers) {
  // A lone 0 is a valid part but a leading zero is not, so "0.1.0" parses and "01.2.3" does not.
  // Missing, extra, empty and non-numeric parts are refused as well.
  struct {
    const char* text;
    std::optional<SemanticVersion> version;
  } cases[] = {
      {"0.1.0", SemanticVersion{0, 1, 0}}, {"10.20.30", SemanticVersion{10, 20, 30}},
      {"1.2", std::nullopt},              {"01.2.3", std::nullopt},
      {"1.2.3.4", std::nullopt},          {"1.2.x", std::nullopt},
      {"", std::nullopt},                 {"1..3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semantic_version(c.text), c.version) << c.text;
}

TEST(AppConfig, TheWindowFitsItsMonitorWithinTheBounds) {
  // Pixels are divided by the scale, then 32 is taken off the width and 64 off the height. So
  // 2560x1600 at scale 2 is 1280x800 and gives 1248x736. The result is held between 720x480 and
  // 1440x880: 640x480 would give 608x416 and is raised to the minimum, while 1920x1080 is cut to
  // the maximum. Without a known monitor the maximum is used.
  struct {
    std::optional<MonitorArea> monitor;
    WindowSize size;
  } cases[] = {
      {MonitorArea{1920, 1080, 1}, {1440, 880}}, {MonitorArea{1280, 720, 1}, {1248, 656}},
      {MonitorArea{2560, 1600, 2}, {1248, 736}}, {MonitorArea{1024, 600, 1}, {992, 536}},
      {MonitorArea{640, 480, 1}, {720, 480}},    {std::nullopt, {1440, 880}},
  };
  for (const auto& c : cases) {
    WindowSize size = main_window_size(c.monitor);
    EXPECT_EQ(size, c.size) << (c.monitor ? c.monitor->width_px : 0);
  }
}

}  // namespace
}  // namespace bm::app::shell
