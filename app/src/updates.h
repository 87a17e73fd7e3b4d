// What decides and reports around the program's self-update: which offers the window
// sees after failed installs, the paired phone's two update hooks, the release link
// and the by-hand instructions, and the step just before a restart into a new version.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "phone/phone_hooks.h"
#include "shell/events.h"
#include "system/json.h"

namespace bm::app {

// An update the window's check offers.
struct UpdateOffer {
  std::string version;
  std::uint32_t failed_installs = 0;
  bool ask_install_by_hand = false;
  bool operator==(const UpdateOffer&) const = default;
};

// The offer as the window may see it, or none while failed installs hold it back.
std::optional<UpdateOffer> gate_update_offer(UpdateOffer offer);
// The version the last gated offer named, held or not.
std::optional<std::string> last_offered_version();
// The release feed did not answer; the update check counts each such check.
void count_failed_feed_check(std::string detail);
// The release feed answered; ends a run of failed checks with one line.
void note_feed_reachable();

// Logs a failed update step and counts it against the offered version, except for
// the steps "busy", "updater" and "check"; gives the error back.
std::string note_install_failure(const std::filesystem::path& data, const std::optional<std::string>& version,
                                 std::string_view step, std::string error);

// Only https links with a host, and http links to this computer, are opened.
[[nodiscard]] std::expected<void, std::string> open_download_link(std::string_view link);
// Shows the package's folder and tells the user how to install the package by hand.
std::string manual_install_instructions(const std::filesystem::path& package, std::string_view message,
                                        std::string_view sha256);

// Marks the restart (and whether the window had the focus) and stops new timer work.
void prepare_update_restart(const shell::EventBus* app);
// From now on the timer starts no new routine, resumed run or scheduled task.
void start_draining(std::string_view reason);

// An update the updater found: its version and its release notes.
struct FoundUpdate {
  std::string version;
  std::optional<std::string> notes;
};
// The answer of a phone hook: an HTTP status and its JSON body.
using PhoneUpdateAnswer = phone::HookAnswer;

// The updater of this build, installed by the program; until one is, checks find nothing.
using UpdaterCheck = std::function<std::optional<FoundUpdate>()>;
void set_updater_check(UpdaterCheck check);
// The install task the phone starts; until one is installed the install fails.
using UpdateInstall = std::function<std::expected<void, std::string>(const FoundUpdate& update)>;
void set_phone_update_install(UpdateInstall install);
// The application the phone hooks act for, set once by the desktop services.
void set_phone_update_app(const shell::EventBus* app);

PhoneUpdateAnswer phone_check_update(bool fresh);
PhoneUpdateAnswer phone_install_update();
PhoneUpdateAnswer phone_update_status();
PhoneUpdateAnswer phone_update_error(std::string text);

// Tests only: the phone state, its application and the gate's memory as at start.
void reset_update_state_for_testing();

}  // namespace bm::app
