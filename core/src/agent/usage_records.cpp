#include "agent/usage_records.h"

#include "agent/account_folders.h"
#include "system/log.h"

namespace bm::agent {

bool window_exhausted(const UsageWindow& window, double now) {
  return window.used_percent >= 100 && (!window.resets_at || *window.resets_at > now);
}

UsageState& usage_state() {
  static UsageState state;
  return state;
}

bool usage_read_due(const std::string& data_folder, bool asked, double now) {
  bool skipped_after_pass = false;
  bool due = [&] {
    auto& state = usage_state();
    std::lock_guard guard(state.mutex);
    if (state.running) return false;
    if (!state.last || !same_folder_text(state.last->data_dir, data_folder)) return true;
    double taken = state.last->taken_at;
    if (now < taken || now - taken >= 240) return true;
    if (!asked) return false;
    if (state.last_pass_end && now - *state.last_pass_end < 15) {
      skipped_after_pass = true;
      return false;
    }
    return true;
  }();
  if (skipped_after_pass)
    system::log_line(
        "limits", "usage read asked for right after one ended: showing that read instead of running every CLI again");
  return due;
}

}  // namespace bm::agent
