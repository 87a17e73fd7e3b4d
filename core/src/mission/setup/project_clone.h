#pragma once
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/unique_fd.h"

namespace bm::mission {

// How far a clone has come, in the order git reaches the steps.
enum class CloneStage : int { connecting = 0, preparing = 1, packing = 2, receiving = 3, resolving = 4, checking_out = 5 };

// One progress report read from git's error output.
struct CloneProgressEvent {
  int kind = 0;     // 1 when the line carried a percentage
  int percent = 0;  // 0 to 100
  int stage = 0;    // 1 to 5
  bool operator==(const CloneProgressEvent&) const = default;
};

using CloneProgressSink = std::function<void(const CloneProgressEvent&)>;
// Set by the clone's owner to ask for a stop; read by the clone once per cycle.
using CloneStopFlag = std::shared_ptr<std::atomic<bool>>;

// Why a clone gave no project: stopped by its owner, or the sentence the user sees.
struct CloneFailure {
  bool stopped = false;
  std::string text;
};

// The address as log lines and messages show it: no scheme, no user information, no
// query or fragment, no trailing ".git"; "an empty address" when nothing is left.
std::string address_for_log(std::string_view address);

// The folder a clone of the address goes into (the last path segment without ".git");
// possibly empty.
std::string folder_name_from_address(std::string_view address);

// git's arguments for the clone; restricted clones also refuse the local and command
// transports. The address always follows "--".
std::vector<std::string> clone_arguments(std::string_view address, const std::filesystem::path& destination,
                                         bool restrict);

// Whether git could take the address as an option or as a transport that runs a
// command or reads a descriptor of ours; such an address never reaches git.
bool is_refused_clone_address(std::string_view address);

// Removes the folder with everything in it, in up to five tries 50 ms apart.
[[nodiscard]] std::expected<void, std::string> remove_folder_with_retries(const std::filesystem::path& folder);

// Reads one line of git's error output as progress; none when it is not progress.
std::optional<CloneProgressEvent> read_clone_progress_line(std::string_view line);

// Sorts git's error lines into progress events worth sending and lines worth keeping.
class CloneLineHandler {
 public:
  // The event to send for the line, if any; a kept line goes to `kept`.
  std::optional<CloneProgressEvent> handle(std::string_view line, std::vector<std::string>& kept);

 private:
  std::optional<CloneProgressEvent> m_last;
};

// What the clone thread and its reader share.
struct CloneShared {
  std::mutex mutex;
  std::vector<std::string> kept;          // guarded by mutex
  std::vector<CloneProgressEvent> queue;  // guarded by mutex; drained by the clone thread
  bool done = false;                      // guarded by mutex
};

// Thread body: reads git's error output to its end, splitting at CR and LF.
void clone_stderr_reader(system::UniqueFd err, std::shared_ptr<CloneShared> shared);

// Clones the address into the parent folder and leaves the finished folder there; a
// failed, lost or stopped clone leaves nothing behind. Gives the new folder.
[[nodiscard]] std::expected<std::filesystem::path, CloneFailure> clone_into_folder(
    std::string_view address, const std::filesystem::path& parent, const CloneStopFlag& stop,
    const CloneProgressSink& sink, bool restrict);

// Adds a finished clone as a project and gives its key; the cloned folder stays when
// that fails.
[[nodiscard]] std::expected<std::string, std::string> add_cloned_folder(const std::filesystem::path& folder,
                                                                        const std::filesystem::path& data);

// The whole clone: the folder, then the project. Gives the project key.
[[nodiscard]] std::expected<std::string, CloneFailure> clone_repository(std::string_view address,
                                                                        const std::filesystem::path& parent,
                                                                        const std::filesystem::path& data,
                                                                        const CloneStopFlag& stop,
                                                                        const CloneProgressSink& sink, bool restrict);

// The window's name of a stage ("connecting" … "checkingOut") and the whole clone's
// share done after the event.
std::string_view window_clone_stage_name(int stage);
double clone_fraction(const CloneProgressEvent& event);
// The phone's name of a stage ("connecting", "preparing", "receiving", ...).
std::string_view phone_clone_stage_name(int stage);

// How the phone is told a clone's end: "added", "stopped", "notFound", "signIn",
// "network" or "other".
std::string phone_clone_outcome_code(const std::expected<std::string, CloneFailure>& result);

}  // namespace bm::mission
