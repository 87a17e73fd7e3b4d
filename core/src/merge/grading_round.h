// A grading round: the finished missions of one project hub graded and merged, each on a
// thread of its own, a bounded number at once, taking missions that become due while the
// round still runs.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "hub/mission_record.h"
#include "merge/merge_line_state.h"
#include "merge/merge_pipeline.h"
#include "merge/round_end_notice.h"
#include "merge/send_back.h"
#include "mission/adversary/adversary_runner.h"
#include "mission/hub_context.h"

namespace bm::merge {

// Raised by an update install before the program restarts: no new round and no new
// grading slots while it is above zero.
std::atomic<std::uint32_t>& draining_for_update();

// What one project's round works with.
struct GradingLineContext {
  mission::Hub hub;
  std::uint32_t slot_wish = 1;                        // gradings the machine allows now
  std::optional<std::chrono::nanoseconds> wake_base;  // absent in the timer step
  std::chrono::seconds aged_overlap_window{300};
  // Asked with the record right before a grading starts; once it says no, nothing more
  // starts in this round. Unset: every mission may start.
  std::function<bool(const hub::Mission&)> may_start;
};

// One message to the round: a wake-up, or a grading's report.
struct RoundMessage {
  bool wake = false;
  std::int64_t mission = 0;
  GradingOutcome outcome;
};

// The round's many-sender channel; the round is the only receiver.
class RoundChannel {
 public:
  enum class Received { Message, TimedOut, SendersGone };
  // False once the round stopped listening.
  bool send(RoundMessage message);
  Received receive(RoundMessage& out, std::chrono::steady_clock::time_point deadline);
  void add_sender();
  void drop_sender();
  void close();

 private:
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::deque<RoundMessage> m_queue;
  std::size_t m_senders = 0;
  bool m_closed = false;
};

// A counted send end of a round's channel.
class RoundSender {
 public:
  explicit RoundSender(std::shared_ptr<RoundChannel> channel);
  ~RoundSender();
  RoundSender(const RoundSender& other);
  RoundSender& operator=(const RoundSender&) = delete;
  bool send(RoundMessage message) const { return m_channel->send(std::move(message)); }

 private:
  std::shared_ptr<RoundChannel> m_channel;
};

// Owned by the caller: a wake that came while no round listened waits here.
struct WakeSlot {
  std::mutex mutex;
  bool pending = false;
  std::shared_ptr<RoundSender> sender;
};
void wake_grading_round(WakeSlot& slot);


using MissionFilter = std::function<bool(const hub::Mission&)>;
using WordDelivery = std::function<void(const hub::Mission&, const std::string& words)>;

struct ProgressMark {
  bool present = false;
  double time = 0;
  bool operator==(const ProgressMark&) const = default;
};

struct RoundResult {
  std::vector<std::pair<std::int64_t, GradingOutcome>> outcomes;
  std::vector<std::int64_t> taken;
  std::vector<std::int64_t> due;
  std::map<std::int64_t, ProgressMark> snapshot;
  bool paused = false;
};

RoundResult grade_line_round(const GradingLineContext& context, const MissionFilter& filter,
                             std::function<void(const hub::Mission&)> before_merge, const WordDelivery& deliver,
                             const std::optional<mission::AdversaryRunner>& adversary, WakeSlot* wake,
                             const LadderServices& services = default_ladder_services());

// The body of one "grade-{}" thread: the mission's pipeline, then its report.
void grade_mission_thread(const mission::Hub& hub, std::int64_t mission, std::shared_ptr<RoundEndHookSlot> round_end_hook_slot,
                          RoundSender sender, std::optional<mission::AdversaryRunner> adversary,
                          LadderServices services);

// The hub's finished missions that wait in the merge line, oldest in the line first.
std::vector<std::int64_t> merge_line_missions(const mission::Hub& hub);
std::vector<std::int64_t> list_missions_to_grade(const GradingLineContext& context, const MissionFilter& filter);
std::vector<std::int64_t> list_due_line_missions(const GradingLineContext& context);
std::map<std::int64_t, ProgressMark> snapshot_progress_marks(const GradingLineContext& context,
                                                             const std::vector<std::int64_t>& ids);

struct WaitingMark {
  std::int64_t mission = 0;
  bool present = false;
  double time = 0;
};
bool round_needs_followup(const std::vector<WaitingMark>& waiting, const std::vector<std::int64_t>& round_ids,
                          const std::map<std::int64_t, ProgressMark>& snapshot);

// `{"pid":..,"active":..,"slots":..}` written whole while gradings run, removed at zero.
void write_grading_activity(const std::filesystem::path& lock_path, std::size_t running, std::size_t slots);
inline constexpr std::string_view kGradingActivityFile = ".merge-grading-active.lock";

// The context the desktop program grades a hub with: slots from the machine.
GradingLineContext project_grading_context(mission::Hub hub, std::optional<std::chrono::nanoseconds> wake_base);

// One round for the project hub, as the desktop program's round runner calls it: every
// mission graded, slots from the machine, the adversary of this process.
RoundResult grade_project_round(const std::filesystem::path& hub_folder, WakeSlot* wake,
                                std::optional<std::chrono::nanoseconds> wake_base,
                                std::function<void(const hub::Mission&)> before_merge = {},
                                const WordDelivery& deliver = {});

}  // namespace bm::merge
