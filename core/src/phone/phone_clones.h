// Repositories the phone asked this computer to clone: one registry per process, kept
// in memory only, that the clone threads report into and the phone reads back.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "phone/phone_reply.h"
#include "system/json.h"

namespace bm::phone {

struct CloneOutcome {
  enum class Kind { done, failed, stopped } kind = Kind::done;
  Json project;         // done: the added project
  std::string problem;  // failed: a short code
  std::string detail;   // failed: a text for the user
};

struct CloneEntry {
  std::string id;
  std::string name;
  std::optional<CloneOutcome> outcome;
  std::chrono::steady_clock::time_point started;
  std::optional<std::chrono::steady_clock::time_point> finished;
  std::string stage = "connecting";
  std::shared_ptr<std::atomic<bool>> cancel;
  std::optional<std::uint8_t> percent;
};

// Whether the address names a remote repository git may fetch from (a scheme of its
// own with a host, or the short user@host:path form); local paths and options are not.
bool is_remote_repository_address(std::string_view address);

// 409 {"error": "The project could not be added.", "problem", "detail"}.
PhoneReply adding_error_reply(std::string_view problem, std::string_view detail);

// Registers a running clone under a fresh id (dropping entries that ended 600 seconds
// ago or more) and gives the entry's id and cancel flag.
std::pair<std::string, std::shared_ptr<std::atomic<bool>>> register_clone(std::string name);
// Moves a clone's stage and percent forward; an entry no longer there is left alone.
void report_clone_progress(std::string_view id, std::string stage, std::optional<std::uint8_t> percent);
// Stores a clone's outcome and finish time, unless its entry is gone.
void finish_clone(std::string_view id, CloneOutcome outcome);
// Removes an entry whose thread could not be started.
void forget_clone(std::string_view id);

// The phone's status object of one clone.
Json clone_json(const CloneEntry& entry);
// Copies of the clones the phone is to see: running ones and those that ended less than
// 600 seconds ago, in registry order.
std::vector<CloneEntry> listed_clones();

// GET adding/clones/<id>.
PhoneReply phone_clone_status(std::string_view id);
// POST adding/clones/<id>/stop: asks a running clone to stop, or dismisses an ended one.
PhoneReply stop_phone_clone(std::string_view id, std::string_view device);

// Tests only: moves every finish time back by the given seconds.
void age_clones_for_testing(std::chrono::seconds by);
// Tests only: empties the registry.
void reset_clones_for_testing();

}  // namespace bm::phone
