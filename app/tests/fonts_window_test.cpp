// The window's Korean texts and its icons (emoji and symbols) are drawn as glyphs, not as
// the empty box a font draws for a character it lacks. Each is drawn on the real screen
// beside a character no font has, and must look unlike it; a run whose fonts are only
// DejaVu shows the same check catching the boxes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "road/window_test.h"
#include "support/env.h"
#include "support/files.h"
#include "support/xvfb.h"
#include "system/paths.h"

namespace bm::app {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the window shows, one character a cell so each lies where the box would: the
// syllables of a Korean label ("설정", settings), the file tree's folders, the alert bell,
// the info mark.
const std::vector<std::string> kShown = {"설", "정", "한", "📁", "📂", "🔔", "ⓘ"};
// A code point no font maps (unassigned in the Greek block): every font's missing-glyph box.
const std::string kMissing = "\u0378";

struct Cell {
  std::string text;
  road::Box box;
};

class FontsWindow : public road::WindowTest {
 protected:
  FontsWindow() : WindowTest("640x480x24", "bm-fonts-window") {}

  // Draws each text in a cell of its own, black on white, in the page's own font, over
  // the whole page; gives the cells' places on the screen (the missing glyph's first).
  std::vector<Cell> draw_cells() {
    std::vector<std::string> texts = {kMissing};
    texts.insert(texts.end(), kShown.begin(), kShown.end());
    Json list = Json::array();
    for (const auto& t : texts) list.push_back(t);
    Json boxes = page_value(fmt::format(
        "const sheet = document.createElement('div');"
        "sheet.style.cssText = 'position:fixed;inset:0;background:#fff;z-index:2147483647;display:flex;"
        "flex-wrap:wrap;align-content:flex-start;gap:8px;padding:8px';"
        "const top = window.screenY + (window.outerHeight - window.innerHeight);"
        "const cells = {}.map((t) => {{ const c = document.createElement('span'); c.textContent = t;"
        " c.style.cssText = 'display:inline-block;width:120px;height:72px;line-height:72px;font-size:48px;"
        "color:#000;text-align:center;overflow:hidden'; sheet.append(c); return c; }});"
        "document.body.append(sheet);"
        "return cells.map((c) => {{ const r = c.getBoundingClientRect();"
        " return [Math.round(r.left + window.screenX), Math.round(r.top + top), Math.round(r.width),"
        " Math.round(r.height)]; }});",
        list.dump()));
    std::vector<Cell> cells;
    if (!boxes.is_array() || boxes.size() != texts.size()) return cells;
    for (std::size_t i = 0; i < texts.size(); ++i)
      cells.push_back({texts[i], {boxes[i][0].get<int>(), boxes[i][1].get<int>(), boxes[i][2].get<int>(),
                                  boxes[i][3].get<int>()}});
    return cells;
  }

  // The texts of `kShown` that the screen draws as glyphs: with ink, and unlike the box
  // of the missing glyph. Fails the test when the cells cannot be drawn or shot.
  std::vector<std::string> drawn_as_glyphs() {
    std::vector<Cell> cells = draw_cells();
    EXPECT_EQ(cells.size(), kShown.size() + 1) << "the cells were not drawn";
    if (cells.size() != kShown.size() + 1) return {};
    std::string shot = screen();
    int width = page_value("return screen.width;").get<int>();
    auto pixel = [&](int x, int y) -> std::array<int, 3> {
      std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
      if (i + 2 >= shot.size()) return {255, 255, 255};
      return {static_cast<unsigned char>(shot[i]), static_cast<unsigned char>(shot[i + 1]),
              static_cast<unsigned char>(shot[i + 2])};
    };
    const road::Box& missing = cells[0].box;
    std::size_t box_ink = 0;
    for (int y = 0; y < missing.height; ++y)
      for (int x = 0; x < missing.width; ++x) {
        auto p = pixel(missing.x + x, missing.y + y);
        box_ink += p[0] + p[1] + p[2] < 600;
      }
    // Without the box drawn there is nothing to tell a glyph from.
    EXPECT_GT(box_ink, 60u) << "the missing glyph's box is not on the screen";
    std::vector<std::string> glyphs;
    for (std::size_t c = 1; c < cells.size(); ++c) {
      const road::Box& box = cells[c].box;
      std::size_t ink = 0, unlike = 0;
      for (int y = 0; y < std::min(box.height, missing.height); ++y)
        for (int x = 0; x < std::min(box.width, missing.width); ++x) {
          auto here = pixel(box.x + x, box.y + y);
          auto box_pixel = pixel(missing.x + x, missing.y + y);
          bool inked = here[0] + here[1] + here[2] < 600;
          bool inked_box = box_pixel[0] + box_pixel[1] + box_pixel[2] < 600;
          ink += inked;
          unlike += inked != inked_box;
        }
      // A glyph has ink, and at least a tenth of its ink where the box has none or the reverse.
      if (ink > 60 && unlike * 10 > ink) glyphs.push_back(cells[c].text);
    }
    return glyphs;
  }
};

TEST_F(FontsWindow, KoreanTextAndIconsAreDrawnAsGlyphs) {
  ASSERT_TRUE(page_until("return !!document.querySelector('aside.sidebar');")) << program->output();
  EXPECT_EQ(drawn_as_glyphs(), kShown) << "drawn as the missing glyph's box: the Korean or emoji fonts are missing";
}

// The user's fontconfig file turns the Noto fonts away, as a machine without the Korean
// and emoji fonts has only DejaVu: the same check sees the boxes. (The web view's sandbox
// shows its processes the user's fontconfig folder, and no file elsewhere.)
class FontsWindowWithoutTheirFonts : public FontsWindow {
 protected:
  void prepare() override {
    bm::testing::write_file(system::home_dir() / ".config" / "fontconfig" / "fonts.conf",
                            "<?xml version=\"1.0\"?>\n<fontconfig><selectfont><rejectfont>\n"
                            "<glob>/usr/share/fonts/opentype/noto/*</glob>\n"
                            "<glob>/usr/share/fonts/truetype/noto/*</glob>\n"
                            "</rejectfont></selectfont></fontconfig>\n");
  }
};

TEST_F(FontsWindowWithoutTheirFonts, TheCheckSeesEveryCharacterAsTheMissingGlyph) {
  ASSERT_TRUE(fs::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
  ASSERT_TRUE(page_until("return !!document.querySelector('aside.sidebar');")) << program->output();
  // ⓘ is not in DejaVu either.
  EXPECT_EQ(drawn_as_glyphs(), std::vector<std::string>{});
}

}  // namespace
}  // namespace bm::app
