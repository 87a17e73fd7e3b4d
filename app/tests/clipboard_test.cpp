/*
 * Runs the clipboard and reveal commands by name through a real Dispatcher and checks their
 * answers, their errors and the lines they leave in the app log. The fixture first clears the
 * repeat table and records consent, then adds the commands. From there each test sets its own
 * surroundings: a PATH without programs, a private X display, or a project with a hub folder and a
 * recording opener.
 */
#include "system_clipboard.h"

#include <gtest/gtest.h>

#include "commands/clipboard.h"
#include "hub/hub_folders.h"
#include "reliability/failure_reporting.h"
#include "reliability/reporting.h"
#include "shell/dispatcher.h"
#include "shell/work_pool.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/recording_opener.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "system/paths.h"

namespace bm::app {
namespace {

class Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    reliability::clear_repeat_table();
    ASSERT_TRUE(reliability::record_consent(system::data_dir(), true));
    dispatcher.add(commands::clipboard_commands());
  }
  shell::WorkPool pool{1, "test"};
  shell::Dispatcher dispatcher{pool};
};

TEST_F(Clipboard, WithoutAnyClipboardProgramTheLastOnesStartFailureIsReportedAndReturned) {
  bm::testing::TempDir empty("bm-no-programs");
  bm::testing::ScopedEnv path("PATH", empty.path().c_str());
  // The error names the last program tried and so shows the order: without a Wayland session
  // wl-paste or wl-copy comes last, with one xsel does.
  struct Case {
    const char* wayland;
    const char* read_failure;
    const char* write_failure;
  } cases[] = {{nullptr, "wl-paste: No such file or directory", "wl-copy: No such file or directory"},
               // Set but empty is no Wayland session: the X programs still go first.
               {"", "wl-paste: No such file or directory", "wl-copy: No such file or directory"},
               {"wayland-0", "xsel: No such file or directory", "xsel: No such file or directory"}};
  for (const auto& c : cases) {
    // The first two cases fail with the same messages, and each must be recorded once; clearing
    // the table keeps the second from counting as a repeat.
    reliability::clear_repeat_table();
    bm::testing::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    bm::testing::LogSince log;
    EXPECT_EQ(dispatcher.call("read_text", Json::object()).error(), c.read_failure);
    EXPECT_EQ(dispatcher.call("copy_text", {{"text", "x"}}).error(), c.write_failure);
    EXPECT_EQ(log.count("recorded error.not_found from command read_text: "), 1u);
    EXPECT_EQ(log.count("recorded error.not_found from command copy_text: "), 1u);
    EXPECT_FALSE(log.has("clipboard: "));
  }
}

TEST_F(Clipboard, CopiesAndReadsThroughARealXClipboard) {
  bm::testing::XvfbDisplay x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  bm::testing::ScopedEnv display("DISPLAY", x.display().c_str());
  bm::testing::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  bm::testing::LogSince log;
  ASSERT_TRUE(dispatcher.call("copy_text", {{"text", "héllo 세계"}})) << "is xclip installed?";
  // The count is in UTF-8 bytes, not characters: "héllo " takes 7 and the two Korean syllables 3
  // each, which makes 13.
  EXPECT_TRUE(log.has("clipboard: copied 13 byte(s) to system clipboard"));
  EXPECT_EQ(dispatcher.call("read_text", Json::object()).value(), "héllo 세계");
  EXPECT_TRUE(log.has("clipboard: read 13 byte(s) from system clipboard"));

  // An empty text is a valid copy; only a missing key is refused.
  ASSERT_TRUE(dispatcher.call("copy_text", {{"text", ""}}));
  EXPECT_TRUE(log.has("clipboard: copied 0 byte(s) to system clipboard"));
  EXPECT_EQ(dispatcher.call("copy_text", Json::object()).error(), "invalid args `text` for command `copy_text`: command copy_text missing required key text");
}

// The file manager is the desktop's own program; a recording stand-in takes its place.
TEST_F(Clipboard, RevealPathOpensInsideProjectsAndRecordsRefusals) {
  namespace fs = std::filesystem;
  bm::testing::TempDir project("bm-reveal-cmd");
  bm::testing::TempDir outside("bm-reveal-out");
  bm::testing::RecordingOpener opener;
  auto hub = hub::hub_folder_name(project.path(), system::data_dir(), "");
  ASSERT_TRUE(hub::create_hub_folder(hub, project.path()));
  bm::testing::write_file(project / "src" / "main.c", "int main;");

  bm::testing::LogSince log;
  auto shown = dispatcher.call("reveal_path", {{"path", (project / "src" / "main.c").string()}});
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_TRUE(shown->is_null());
  // The opener gets the folder that holds the file, not the file. By convention "--" ends the
  // options, so a path starting with a dash is not read as one.
  EXPECT_EQ(opener.calls(), (bm::testing::RecordingOpener::Calls{{"--", (project / "src").string()}}));

  auto refused = dispatcher.call("reveal_path", {{"path", outside.path().string()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Path is outside allowed folders.");
  EXPECT_EQ(log.count("from command reveal_path: "), 1u) << log.text();
  EXPECT_EQ(opener.calls().size(), 1u) << "a refused path never reaches the opener";
  std::error_code ec;
  // The error_code form keeps a failed cleanup from throwing out of the test.
  fs::remove_all(hub, ec);
}

}  // namespace
}  // namespace bm::app
