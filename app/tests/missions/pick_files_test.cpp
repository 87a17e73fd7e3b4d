/*
 * Checks which file chooser the pick_mission_files command runs and what it makes of the outcome.
 * Zenity is asked first and kdialog serves when zenity is absent or fails; a cancel counts as an
 * answer, an empty list, while the failure of both is an error. Each test links the choosers it
 * wants into an otherwise empty folder and then makes the call. The fake picker's call log shows
 * which program ran and with which arguments, and a chosen path is followed on to the attachment
 * check.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "attachment_paths.h"
#include "../commands/hub_fixture.h"
#include "support/env.h"
#include "support/picker_driver.h"
#include "support/xvfb.h"

namespace bm::app::commands {
namespace {

// The window's file chooser through the command table on a private display: the real
// zenity answered by typed keys, and the chooser stand-in linked as kdialog (which this
// machine lacks) or as a broken zenity, in a folder that alone makes up the search path.
class PickFilesTest : public HubCommandsTest {
 protected:
  // Every name links to the same fake program. Creating a link throws if the name is already
  // taken, so an earlier zenity link has to be removed before another is installed.
  void install(std::initializer_list<const char*> names) {
    for (const char* name : names) fs::create_symlink(fs::path(BM_FAKE_PICKER) , bin.path() / name);
  }
  void install_real_zenity() { fs::create_symlink("/usr/bin/zenity", bin.path() / "zenity"); }
  std::string chooser_log() { return read_text(log_file()); }
  fs::path log_file() { return bin.path() / "calls.log"; }

  // Started before the search path is emptied below.
  testing::XvfbDisplay screen;
  // Members are built in the order they are declared, so `screen` must stand above this line for
  // its display name to exist.
  testing::ScopedEnv display{"DISPLAY", screen.display().c_str()};
  testing::TempDir bin{"bm-pickers"};
  testing::TempDir outside{"bm-outside"};
  // Empty at first; SetUp puts the `bin` folder here once the base fixture has been set up.
  testing::ScopedEnv path{"PATH", ""};
  testing::ScopedEnv log{"BM_FAKE_PICKER_LOG", ""};
  // Unset, so that the real zenity opens on the private X display and not on a Wayland session of
  // the desktop.
  testing::ScopedEnv wayland{"WAYLAND_DISPLAY", nullptr};
  void SetUp() override {
    HubCommandsTest::SetUp();
    ASSERT_FALSE(screen.display().empty()) << "Xvfb did not start";
    ::setenv("PATH", bin.path().c_str(), 1);
    ::setenv("BM_FAKE_PICKER_LOG", log_file().c_str(), 1);
  }
};

TEST_F(PickFilesTest, ChosenFileIsAnsweredAndLaterAcceptedAsAnAttachment) {
  install_real_zenity();
  install({"kdialog"});
  fs::path chosen = outside.path() / "plan.pdf";
  write_text(chosen, "pdf");
  // The typing has to be under way before the command is called, because the call does not return
  // until the chooser has closed. Swapping the two lines would leave the dialog waiting for an
  // answer.
  auto typed = testing::answer_chooser(screen.display(), "Choose files to attach", chosen.string());
  auto answer = call("pick_mission_files", Json::object());
  ASSERT_TRUE(typed.get());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::array({chosen.string()}));
  EXPECT_EQ(chooser_log(), "");  // zenity served; kdialog was never asked
  EXPECT_NE(log_text().find("attachment file picker opened"), std::string::npos);

  // Outside the project and the staging folder, yet accepted because the user chose it.
  std::vector<std::string> given = {chosen.string()};
  // The command answers with the path as chosen, while the attachment check gives back its
  // canonical form, hence the conversion in the expectation.
  EXPECT_EQ(accepted_attachment_paths(given, project.path()), std::vector<fs::path>{fs::canonical(chosen)});
}

TEST_F(PickFilesTest, CancelAnswersAnEmptyListWithoutTryingTheOtherChooser) {
  install_real_zenity();
  install({"kdialog"});
  // No path means that the dialog is closed without a choice.
  auto closed = testing::answer_chooser(screen.display(), "Choose files to attach", std::nullopt);
  auto answer = call("pick_mission_files", Json::object());
  ASSERT_TRUE(closed.get());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::array());
  EXPECT_EQ(chooser_log().find("kdialog"), std::string::npos);
  EXPECT_NE(log_text().find("attachment file picker opened"), std::string::npos);
}

TEST_F(PickFilesTest, KdialogServesWhenZenityIsMissingOrFails) {
  fs::path chosen = outside.path() / "a b.txt";
  write_text(chosen, "x");
  testing::ScopedEnv choice("BM_FAKE_PICKER_CHOICE", chosen.c_str());
  testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  install({"kdialog"});
  auto answer = call("pick_mission_files", Json::object());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::array({chosen.string()}));
  // The fake picker logs its name and then one argument per line, so this pins down the whole
  // command line, including the title in the language set above.
  EXPECT_EQ(chooser_log(), "kdialog\n--getopenfilename\n.\n--title\n작업에 첨부할 파일을 선택하세요\n--\n");

  // Starts a new log, so that the check at the end can only be met by the second call.
  fs::remove(log_file());
  install({"zenity"});
  // Zenity exits with 0 for a choice and 1 for a cancel; 5 is neither, so it counts as a failure
  // and kdialog, still linked, is asked next.
  testing::ScopedEnv broken("BM_FAKE_ZENITY_EXIT", "5");
  answer = call("pick_mission_files", Json::object());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::array({chosen.string()}));
  EXPECT_NE(chooser_log().find("zenity"), std::string::npos);
}

TEST_F(PickFilesTest, NoChooserIsAnErrorInTheUiLanguage) {
  auto answer = call("pick_mission_files", Json::object());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "No file picker could open.");

  // Without a display the real zenity ends as a cancel would; that is no answer either.
  install_real_zenity();
  {
    testing::ScopedEnv no_display{"DISPLAY", nullptr};
    answer = call("pick_mission_files", Json::object());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "No file picker could open.");
  }
  // The name must be free again before install can link the fake zenity.
  fs::remove(bin.path() / "zenity");

  install({"zenity", "kdialog"});
  // Both choosers now start and fail with their own exit codes; the error comes after the second
  // one has failed as well.
  testing::ScopedEnv broken("BM_FAKE_ZENITY_EXIT", "3");
  testing::ScopedEnv broken_too("BM_FAKE_KDIALOG_EXIT", "4");
  testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  answer = call("pick_mission_files", Json::object());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "파일 선택 창을 열지 못했습니다.");
}

TEST_F(PickFilesTest, WithoutADisplayNoChooserRunsAndThePageFallsBack) {
  install({"zenity", "kdialog"});
  // Had a chooser run, it would have offered this path. The error and the absence of a log file
  // together show that none was started.
  testing::ScopedEnv choice("BM_FAKE_PICKER_CHOICE", "/chosen");
  // An empty DISPLAY is treated like an unset one.
  testing::ScopedEnv no_display("DISPLAY", "");
  auto answer = call("pick_mission_files", Json::object());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "No file picker could open.");
  EXPECT_FALSE(fs::exists(log_file()));
}

}  // namespace
}  // namespace bm::app::commands
