#include "browser/x11_client.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cstddef>

#include "support/env.h"
#include "support/xvfb.h"
#include "x_test_window.h"

namespace bm::browser {
namespace {

TEST(X11Display, WithoutDisplayEveryOpenFailsWithOneSentence) {
  testing::ScopedEnv display("DISPLAY", nullptr);
  auto opened = open_x_display();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "cannot open X11 display (DISPLAY unset or refused)");
  EXPECT_EQ(x_symbol("libXcomposite-missing.so.1", "XCompositeRedirectWindow").error(),
            "missing X11 symbol XCompositeRedirectWindow");
  EXPECT_EQ(x_symbol(kLibX11, "XNoSuchFunction").error(), "missing X11 symbol XNoSuchFunction");
}

class X11Windows : public ::testing::Test {
 protected:
  testing::XvfbDisplay xvfb{"1280x800x24"};
  testing::ScopedEnv env{"DISPLAY", xvfb.display().c_str()};
  void SetUp() override { ASSERT_FALSE(xvfb.display().empty()); }
};

TEST_F(X11Windows, ReadsTitlesClassesPidsAndPlaces) {
  xtest::Conn c;
  ASSERT_NE(c.d, nullptr);
  Window chrome = c.window(30, 40, 400, 300, "google-chrome", "Google-chrome", "old name");
  Window driver = c.window(0, 0, 300, 300, "chromedriver", "Chromedriver");
  Window shell = c.window(0, 0, 300, 300, "chrome-headless-shell", "Chrome-headless-shell");
  Window term = c.window(0, 0, 300, 300, "xterm", "XTerm", "shell");
  Window bare = c.window(0, 0, 300, 300, nullptr, nullptr);
  c.set_utf8(chrome, "_NET_WM_NAME", "");
  long pid = 4242;
  XChangeProperty(c.d, chrome, XInternAtom(c.d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  c.set_utf8(term, "_NET_WM_NAME", "Terminal – 한글");
  XSync(c.d, False);

  auto d = open_x_display();
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(window_title(*d, chrome), "old name");  // an empty _NET_WM_NAME falls back
  EXPECT_EQ(window_title(*d, term), "Terminal – 한글");
  EXPECT_EQ(window_class(*d, chrome), std::string("google-chrome\0Google-chrome\0", 28));
  EXPECT_TRUE(is_chrome_window(*d, chrome));
  EXPECT_FALSE(is_chrome_window(*d, driver));
  EXPECT_FALSE(is_chrome_window(*d, shell));
  EXPECT_FALSE(is_chrome_window(*d, term));
  EXPECT_FALSE(is_chrome_window(*d, bare));
  EXPECT_EQ(window_pid(*d, chrome), 4242u);
  EXPECT_EQ(window_pid(*d, term), 0u);
  EXPECT_EQ(window_rect(*d, d->root(), chrome), (WindowRect{30, 40, 400, 300}));
  EXPECT_FALSE(window_rect(*d, d->root(), 0x7fffffe));
  EXPECT_TRUE(window_is_viewable(*d, chrome));
  XUnmapWindow(c.d, term);
  XSync(c.d, False);
  EXPECT_FALSE(window_is_viewable(*d, term));
  // WM_NAME is a format-8 property: no ids.
  auto ids = window_property_ids(*d, chrome, *intern_atom(*d, "WM_NAME"));
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->empty());
}

TEST_F(X11Windows, ClientWindowsListEachWindowOnceClientListFirst) {
  xtest::Conn c;
  Window a = c.window(0, 0, 200, 200, "a", "A");
  Window b = c.window(0, 0, 200, 200, "b", "B");
  Window inner = XCreateSimpleWindow(c.d, a, 0, 0, 10, 10, 0, 0, 0);
  Window deep = XCreateSimpleWindow(c.d, inner, 0, 0, 5, 5, 0, 0, 0);
  long list[1] = {static_cast<long>(b)};
  XChangeProperty(c.d, c.root(), XInternAtom(c.d, "_NET_CLIENT_LIST", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(list), 1);
  XSync(c.d, False);
  auto d = open_x_display();
  ASSERT_TRUE(d);
  auto windows = client_windows(*d, d->root());
  ASSERT_FALSE(windows.empty());
  EXPECT_EQ(windows.front(), b);
  EXPECT_EQ(std::count(windows.begin(), windows.end(), b), 1);
  auto at_a = std::find(windows.begin(), windows.end(), a);
  ASSERT_NE(at_a, windows.end());
  ASSERT_NE(at_a + 1, windows.end());
  EXPECT_EQ(*(at_a + 1), inner);  // a child of the root is followed by its own children
  EXPECT_EQ(std::find(windows.begin(), windows.end(), deep), windows.end());  // two levels only
}

}  // namespace
}  // namespace bm::browser
