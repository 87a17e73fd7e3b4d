#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace bm::mission {

// What one attempt to merge a mission came to; the mission's record says what follows.
struct NotMerged {
  std::string text;  // shown to the user
  bool operator==(const NotMerged&) const = default;
};
struct Merged {
  std::string commit;  // the full id now at the head of the base branch
  bool operator==(const Merged&) const = default;
};
struct Clashes {
  std::vector<std::string> files;
  bool operator==(const Clashes&) const = default;
};
struct ChecksRunning {
  std::vector<std::int64_t> pending;  // criterion ids
  bool operator==(const ChecksRunning&) const = default;
};
struct MergedCheckFailed {
  std::string output;  // the merged-tree check's output
  bool operator==(const MergedCheckFailed&) const = default;
};
using MergeOutcome = std::variant<NotMerged, Merged, Clashes, ChecksRunning, MergedCheckFailed>;

}  // namespace bm::mission
