// A mail call that finds the keyring locked waits for the user to open it from the
// window's notice: it leaves a marker in the data folder's mail-keyring-waiting folder
// and watches both the keyring and its marker. The window lists the markers and may
// delete them all, which answers every waiting call as locked.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::vault {

struct KeyringWaiting {
  std::string id;      // the process id, "-" and the nanoseconds since 1970
  std::string op;      // the mail operation that waits
  std::string author;  // who asked for it
  std::int64_t at = 0; // when the wait began, milliseconds since 1970
};

Json to_json(const KeyringWaiting& waiting);

// The marker folder inside a data folder.
std::filesystem::path keyring_waits_dir(const std::filesystem::path& data);

// BRINDLEMOR_KEYRING_WAIT_SECONDS read as whole seconds, 90 at most and when unreadable.
std::uint64_t keyring_wait_seconds();
// Blocks until the keyring opens (true: run the mail call again), the notice is closed
// or the wait of BRINDLEMOR_KEYRING_WAIT_SECONDS (90 s at most) runs out (false).
bool wait_for_keyring(std::string_view op, std::string_view author);
// The fresh markers, oldest first; stale (over 2 minutes old) and unreadable ones are deleted.
std::vector<KeyringWaiting> list_keyring_waits(const std::filesystem::path& data);
// Deletes every entry of the marker folder and counts the deletions.
std::size_t dismiss_keyring_waits(const std::filesystem::path& data);

}  // namespace bm::vault
