/*
 * Checks that a request path is turned into the right embedded asset and content type, and that
 * the table built into the program is complete. The path tests use a small table made on the spot
 * with the same hash the lookup needs. The last test walks the real table, finds each asset again
 * by its key and checks the form and number of the script hashes.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/asset_hash.h"

namespace bm::app::shell {
namespace {

// A small table built the way the build tool builds one.
struct SmallTable {
  std::vector<Asset> assets;
  std::vector<int> slots;
  AssetTable table{};

  explicit SmallTable(std::vector<std::string_view> keys) {
    static const unsigned char kBytes[] = "x";
    // The length 1 leaves out the terminating zero of the literal. The array is static, so its
    // bytes outlast the constructor.
    for (auto k : keys) assets.push_back({k, {kBytes, 1}});
    // Tries seeds until each key lands in its own slot. The loop has no other way out, so it needs
    // at most 16 distinct keys; a seventeenth could never be placed.
    for (uint64_t seed = 0;; ++seed) {
      // A clash leaves the slots half filled, so each seed starts again from -1, which marks an
      // empty slot.
      slots.assign(16, -1);
      bool clash = false;
      for (size_t i = 0; i < assets.size() && !clash; ++i) {
        // The mask 15 picks one of the 16 slots assigned above; the two numbers have to change
        // together.
        auto s = asset_hash(seed, assets[i].key) & 15;
        clash = slots[s] >= 0;
        slots[s] = static_cast<int>(i);
      }
      if (!clash) {
        table = {seed, assets, slots, {}};
        return;
      }
    }
  }
};

TEST(ServeAsset, ResolvesPathsAsThePageExpects) {
  SmallTable t({"/index.html", "/assets/index-AbC12345.js", "/assets/app.css", "/docs.html", "/guide/index.html"});
  struct {
    const char* request;
    const char* served;
    const char* type;
  } cases[] = {
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"/index", "/index.html", "text/html; charset=utf-8"},
      {"/assets/index-AbC12345.js", "/assets/index-AbC12345.js", "text/javascript; charset=utf-8"},
      {"assets/app.css", "/assets/app.css", "text/css; charset=utf-8"},
      {"/docs", "/docs.html", "text/html; charset=utf-8"},
      {"/guide", "/guide/index.html", "text/html; charset=utf-8"},
      {"/guide/", "/guide/index.html", "text/html; charset=utf-8"},
      // The same chunk with another content tag is unknown, so the index document answers.
      {"/assets/index-Zzz99999.js", "/index.html", "text/html; charset=utf-8"},
      {"/nothing/here.png", "/index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    ServedAsset served = serve_asset(t.table, c.request);
    // A fatal check, because the next lines read through the pointer.
    ASSERT_NE(served.asset, nullptr) << c.request;
    EXPECT_EQ(served.asset->key, c.served) << c.request;
    EXPECT_EQ(served.content_type, c.type) << c.request;
  }
}

TEST(ServeAsset, AnOverlongPathFallsBackToTheIndex) {
  SmallTable t({"/index.html"});
  std::string longest(5000, 'a');
  EXPECT_EQ(serve_asset(t.table, longest).asset->key, "/index.html");
}

TEST(EmbeddedAssets, HoldTheBuiltFrontEndWithAHashPerScript) {
  const AssetTable& table = embedded_assets();
  const Asset* index = table.get("/index.html");
  ASSERT_NE(index, nullptr);
  std::string_view html(reinterpret_cast<const char*>(index->bytes.data()), index->bytes.size());
  EXPECT_NE(html.find("<div id=\"root\">"), std::string_view::npos);

  size_t scripts = 0;
  for (const auto& asset : table.assets) {
    // Comparing addresses rather than keys shows that the lookup lands on this very entry, so two
    // entries with the same key would fail.
    EXPECT_EQ(table.get(asset.key), &asset) << asset.key;
    if (asset.key.ends_with(".js")) ++scripts;
  }
  EXPECT_GE(scripts, 1u);
  ASSERT_EQ(table.script_hashes.size(), scripts);
  for (auto h : table.script_hashes) {
    // The length is fixed: 8 characters for the quote and "sha256-", 44 for 32 hash bytes in
    // base64, and 1 for the closing quote, which makes 53.
    EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("'")) << h;
  }
  EXPECT_TRUE(std::is_sorted(table.script_hashes.begin(), table.script_hashes.end()));
}

}  // namespace
}  // namespace bm::app::shell

