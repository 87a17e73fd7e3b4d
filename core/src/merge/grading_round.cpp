/*
 * Runs one grading round over a project's finished missions: it lists them in line order, starts a
 * detached thread for each free slot and collects the outcomes through a shared channel. The round
 * thread alone owns the lists of running, taken and returned missions; grading threads only send
 * messages. Each message or timeout leads back to the filling step, so a mission that finishes
 * during the round can still get a slot. A round ends when nothing runs and nothing more may
 * start, then publishes its progress marks and closes the channel. Wakes that find no live round
 * are kept for a later one.
 */
#include "merge/grading_round.h"

#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "merge/grading_concurrency.h"
#include "merge/grading_preparation.h"
#include "merge/hang_watchdog.h"
#include "merge/merge_line_step.h"
#include "reliability/grading_owner.h"
#include "system/atomic_file.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"

namespace bm::merge {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

void log_mission(const std::string& text) { system::log_line("mission", text); }

RoundMessage wake_message() {
  RoundMessage message;
  message.wake = true;
  return message;
}

bool contains(const std::vector<std::int64_t>& ids, std::int64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}
void erase(std::vector<std::int64_t>& ids, std::int64_t id) { std::erase(ids, id); }

bool extra_true(const hub::Mission& m, std::string_view key) {
  const auto* value = m.extra.find(key);
  return value && value->is_boolean() && value->get<bool>();
}

// The time of joining the line outranks the last update. merge_line_missions chooses its mark in
// the same order, so the two have to change together.
ProgressMark progress_mark(const hub::Mission& m) {
  if (m.lined) return {true, *m.lined};
  if (m.updated) return {true, *m.updated};
  return {};
}

// The mission's `updated` time as the round compares it: presence and value.
std::optional<double> updated_of(const mission::Hub& hub, std::int64_t id) {
  auto record = hub::read_mission_file(hub.hub_folder, id);
  return record ? record->updated : std::nullopt;
}

bool registered_under(const fs::path& hub_folder, std::int64_t id) {
  return in_flight_entry(hub_folder, id).has_value();
}

std::vector<std::int64_t> hub_mission_ids(const fs::path& hub_folder) {
  std::vector<std::int64_t> ids;
  for (const auto& summary : hub::read_missions(hub_folder))
    if (summary) ids.push_back(summary->id);
  return ids;
}

// A quarter of the base, held between 20 ms and 30 s: a base of 60 s gives 15 s, 200 s gives 30 s
// and 40 ms gives 20 ms. The slice bounds one wait for a message, and so how soon a quiet round
// looks for hung gradings.
std::chrono::nanoseconds wait_slice(const std::optional<std::chrono::nanoseconds>& base) {
  using namespace std::chrono_literals;
  if (!base) return 30s;
  auto slice = *base / 4;
  if (slice <= 20ms) return 20ms;
  if (slice >= 30s) return 30s;
  return slice;
}

}  // namespace

std::atomic<std::uint32_t>& draining_for_update() {
  static std::atomic<std::uint32_t> count{0};
  return count;
}

bool RoundChannel::send(RoundMessage message) {
  std::lock_guard held(m_mutex);
  // False tells the sender that its message will not be read, so it can keep what must not be
  // lost.
  if (m_closed) return false;
  m_queue.push_back(std::move(message));
  m_arrived.notify_one();
  return true;
}

RoundChannel::Received RoundChannel::receive(RoundMessage& out, SteadyClock::time_point deadline) {
  std::unique_lock held(m_mutex);
  m_arrived.wait_until(held, deadline, [&] { return !m_queue.empty() || m_senders == 0; });
  // The queue is looked at before the sender count, so messages already queued are still handed
  // out after the last sender has gone.
  if (!m_queue.empty()) {
    out = std::move(m_queue.front());
    m_queue.pop_front();
    return Received::Message;
  }
  return m_senders == 0 ? Received::SendersGone : Received::TimedOut;
}

void RoundChannel::add_sender() {
  std::lock_guard held(m_mutex);
  ++m_senders;
}

void RoundChannel::drop_sender() {
  std::lock_guard held(m_mutex);
  if (m_senders > 0) --m_senders;
  // The receiver also waits for the count to reach zero, so it has to be woken here though no
  // message came.
  m_arrived.notify_one();
}

void RoundChannel::close() {
  // Taken under the same mutex as send, so a message is either queued before the close or refused
  // after it.
  std::lock_guard held(m_mutex);
  m_closed = true;
  m_queue.clear();
}

// Each live RoundSender counts once on its channel, copies included, so the count reaches zero
// only when the last of them is destroyed.
RoundSender::RoundSender(std::shared_ptr<RoundChannel> channel) : m_channel(std::move(channel)) {
  m_channel->add_sender();
}
RoundSender::RoundSender(const RoundSender& other) : m_channel(other.m_channel) { m_channel->add_sender(); }
RoundSender::~RoundSender() { m_channel->drop_sender(); }

void wake_grading_round(WakeSlot& slot) {
  std::lock_guard held(slot.mutex);
  // A sender may still be in the slot although its channel is closed; the refused send then falls
  // through to the pending flag, which the next round that fills its slots turns into a message.
  if (slot.sender && slot.sender->send(wake_message())) return;
  slot.pending = true;
}

void write_grading_activity(const fs::path& lock_path, std::size_t running, std::size_t slots) {
  // The file exists only while gradings run: zero removes it, and other counts replace it whole.
  if (running == 0) {
    std::error_code ignored;
    fs::remove(lock_path, ignored);
    return;
  }
  Json activity = Json::object();
  activity["pid"] = static_cast<std::int64_t>(::getpid());
  activity["active"] = running;
  activity["slots"] = slots;
  (void)system::write_file_atomic(lock_path, system::json_text(activity));
}

std::vector<std::int64_t> merge_line_missions(const mission::Hub& hub) {
  struct Waiting {
    std::int64_t id;
    ProgressMark mark;
  };
  std::vector<Waiting> waiting;
  for (const auto& summary : hub::read_missions(hub.hub_folder)) {
    if (!summary || summary->status_code != hub::MissionStatus::running || summary->finished() != true) continue;
    ProgressMark mark = summary->lined() ? ProgressMark{true, *summary->lined()}
                                       : (summary->updated() ? ProgressMark{true, *summary->updated()} : ProgressMark{});
    waiting.push_back({summary->id, mark});
  }
  // Missions with a mark come before those without, then the oldest mark, then the lower id. With
  // id 7 at 50, id 3 at 50 and id 1 unmarked, the order is 3, 7, 1.
  std::stable_sort(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) {
    if (a.mark.present != b.mark.present) return a.mark.present;
    if (a.mark.time != b.mark.time) return a.mark.time < b.mark.time;
    return a.id < b.id;
  });
  std::vector<std::int64_t> ids;
  for (const auto& w : waiting) ids.push_back(w.id);
  return ids;
}

std::vector<std::int64_t> list_missions_to_grade(const GradingLineContext& context, const MissionFilter& filter) {
  const auto& hub = context.hub;
  std::vector<std::int64_t> ids;
  for (auto id : merge_line_missions(hub)) {
    auto record = hub::read_mission_file(hub.hub_folder, id);
    if (record && ready_for_grading(*record) && (!filter || filter(*record))) ids.push_back(id);
  }
  double now = hub::mission_time_now();
  // Reads the hub afresh and appends what the line pass did not list, so these come after the line
  // order. A mission with a branch qualifies only by a due blocked retry, one without a branch
  // only when it is neither blocked nor stuck and its folder exists.
  for (auto id : hub_mission_ids(hub.hub_folder)) {
    if (contains(ids, id)) continue;
    auto record = hub::read_mission_file(hub.hub_folder, id);
    if (!record || extra_true(*record, "aborted") || record->status != "running" || record->finished != true) continue;
    bool qualifies = false;
    if (record->branch) {
      qualifies = blocked_retry_due(*record, now);
    } else {
      std::error_code error;
      qualifies =
          !record->blocked && record->stuck != true && record->directory && fs::is_directory(*record->directory, error);
    }
    if (qualifies && (!filter || filter(*record))) ids.push_back(id);
  }
  return ids;
}

std::vector<std::int64_t> list_due_line_missions(const GradingLineContext& context) {
  std::vector<std::int64_t> ids;
  double now = hub::mission_time_now();
  for (auto id : hub_mission_ids(context.hub.hub_folder)) {
    auto record = hub::read_mission_file(context.hub.hub_folder, id);
    if (record && blocked_retry_due(*record, now)) ids.push_back(id);
  }
  return ids;
}

std::map<std::int64_t, ProgressMark> snapshot_progress_marks(const GradingLineContext& context,
                                                             const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, ProgressMark> snapshot;
  for (auto id : ids)
    if (auto record = hub::read_mission_file(context.hub.hub_folder, id)) snapshot[id] = progress_mark(*record);
  return snapshot;
}

// Tells whether a waiting mission brings something the round has not seen. A mission outside the
// round does so even without a mark; one inside only when its mark moved, as from 100 in the
// snapshot to 130 now. One missing from the snapshot has nothing to compare with and does not ask
// for another round.
bool round_needs_followup(const std::vector<WaitingMark>& waiting, const std::vector<std::int64_t>& round_ids,
                          const std::map<std::int64_t, ProgressMark>& snapshot) {
  for (const auto& mark : waiting) {
    if (!contains(round_ids, mark.mission)) return true;
    if (!mark.present) continue;
    auto seen = snapshot.find(mark.mission);
    if (seen == snapshot.end()) continue;
    if (!seen->second.present || seen->second.time != mark.time) return true;
  }
  return false;
}

void grade_mission_thread(const mission::Hub& hub, std::int64_t id, std::shared_ptr<RoundEndHookSlot> round_end_hook_slot,
                          RoundSender sender, std::optional<mission::AdversaryRunner> adversary,
                          LadderServices services) {
  auto ready = [slot = std::move(round_end_hook_slot)](const hub::Mission& m) { round_end_notice(*slot, m); };
  auto outcome = run_merge_line_step(
      hub, id, [&] { return run_merge_pipeline(hub, id, ready, adversary, services); }, services);
  auto* sent = std::get_if<SentBack>(&outcome);
  // Copied before the outcome is moved into the message, because the words are needed again if the
  // send is refused.
  std::string words = sent ? sent->words : std::string();
  if (!sender.send(RoundMessage{.wake = false, .mission = id, .outcome = std::move(outcome)}) && sent) {
    log_mission(
        fmt::format("{} grading ended after its round: its words for its agent are delivered by the line's timer", id));
    keep_words_for_agent(hub, id, words);
  }
}

RoundResult grade_line_round(const GradingLineContext& context, const MissionFilter& filter,
                             std::function<void(const hub::Mission&)> before_merge, const WordDelivery& deliver,
                             const std::optional<mission::AdversaryRunner>& adversary, WakeSlot* wake,
                             const LadderServices& services) {
  const auto& hub = context.hub;
  RoundResult result;
  if (draining_for_update().load() > 0) {
    system::log_line("update", "grading round skipped: process is draining for an update restart");
    return result;
  }
  auto due = list_due_line_missions(context);
  auto candidates = list_missions_to_grade(context, filter);
  // A grading that an earlier round stopped waiting for may still be at work on the mission, and a
  // second one must not start beside it.
  std::erase_if(candidates, [&](std::int64_t id) {
    if (!registered_under(hub.hub_folder, id)) return false;
    log_mission(fmt::format("{} skipped: an earlier grading of it is still ending", id));
    return true;
  });
  // Returns before the wake slot is touched, so a pending wake stays for the next round. The due
  // missions are still reported with their marks.
  if (candidates.empty()) {
    result.due = due;
    result.snapshot = snapshot_progress_marks(context, due);
    return result;
  }

  // Between 1 and 5 slots: a wish of 0 gives 1, a wish of 8 gives 5.
  const std::size_t slots = std::min<std::size_t>(context.slot_wish == 0 ? 1 : context.slot_wish, 5);
  log_mission(fmt::format("grading {} finished mission(s), up to {} at once", candidates.size(), slots));
  std::deque<std::int64_t> queue(candidates.begin(), candidates.end());
  const auto began = SteadyClock::now();
  const fs::path lock_path = hub.hub_folder / kGradingActivityFile;
  auto channel = std::make_shared<RoundChannel>();
  // The round's own sender keeps the count above zero during the loop, so a quiet spell is
  // received as a timeout, which runs the hung check, and not as the end of all senders.
  auto round_sender = std::make_shared<RoundSender>(channel);
  if (wake) {
    // The pending flag is taken and the sender published under one hold of the mutex, so a wake
    // arriving now goes either into the flag read here or to this round's channel.
    std::lock_guard held(wake->mutex);
    if (wake->pending) {
      wake->pending = false;
      round_sender->send(wake_message());
    }
    wake->sender = round_sender;
  }
  // The gradings hand their notices to the caller's hook only while this round lasts.
  auto hook = round_end_hook_slot(std::move(before_merge));
  const auto slice = wait_slice(context.wake_base);

  // `running` holds the busy slots, `taken` the order of first starts, `again` the missions
  // allowed a second start, and `cut` those no longer waited for whose threads may still report.
  std::vector<std::int64_t> running, taken, again, cut;
  struct LeftEntry {
    std::int64_t id;
    std::optional<double> updated;
  };
  std::vector<LeftEntry> left_line;
  std::map<std::int64_t, int> retakes;
  std::vector<std::pair<std::int64_t, GradingOutcome>> outcomes;
  bool woken = false, paused = false, drain_logged = false, handed_back = false;
  auto may_start = [&](std::int64_t id) {
    if (!context.may_start) return true;
    // Read at the moment of starting, since the mission may have queued for a while after it was
    // listed.
    auto record = hub::read_mission_file(hub.hub_folder, id);
    return record && context.may_start(*record);
  };

  auto draining = [] { return draining_for_update().load() > 0; };
  while (true) {
    if (!paused && !handed_back) {
      while (running.size() < slots && !draining()) {
        // The hub is listed again only once the queue has run dry with a slot still free, which is
        // how missions that finished during the round get in.
        if (queue.empty()) {
          due = list_due_line_missions(context);
          for (auto id : list_missions_to_grade(context, filter)) {
            if (registered_under(hub.hub_folder, id) && !contains(running, id)) {
              log_mission(fmt::format("{} skipped: an earlier grading of it is still ending", id));
              continue;
            }
            auto entry =
                std::find_if(left_line.begin(), left_line.end(), [&](const LeftEntry& e) { return e.id == id; });
            // A mission that left the line comes back only if its `updated` time changed since;
            // otherwise one that stays ready would be started over and over. Three such returns
            // are allowed per round, the fourth change is left for the next round.
            if (entry != left_line.end() && updated_of(hub, id) != entry->updated) {
              left_line.erase(entry);
              int& count = retakes[id];
              if (count < 3) {
                ++count;
                if (!contains(again, id)) again.push_back(id);
                log_mission(fmt::format(
                    "{} due again after it left the line in this round: taken again in the same round", id));
              } else {
                log_mission(fmt::format(
                    "{} due again after it left the line {} times in this round: left for the next round", id, count));
              }
            }
            if (contains(running, id)) continue;
            // A mission gets one start per round unless it was sent back or returned to the line.
            if (contains(taken, id) && !contains(again, id)) continue;
            if (std::find(queue.begin(), queue.end(), id) == queue.end()) queue.push_back(id);
          }
        }
        if (queue.empty()) break;
        auto id = queue.front();
        if (!may_start(id)) {
          // One refusal stops new starts for the rest of the round, also for the missions queued
          // behind it; gradings already running are still waited for.
          handed_back = true;
          queue.clear();
          break;
        }
        queue.pop_front();
        if (contains(again, id)) {
          // The permission is used up by this start, and the mission keeps its first place in
          // `taken`.
          erase(again, id);
          log_mission(fmt::format(
              "{} finished again after it was sent back in this round: graded again in the same round", id));
        } else {
          taken.push_back(id);
        }
        running.push_back(id);
        if (taken.size() >= 2) {
          double into = std::chrono::duration<double>(SteadyClock::now() - began).count();
          log_mission(fmt::format("{} took a free grading slot ({}/{} busy) {:.1f}s into the round{}", id,
                                  running.size(), slots, into, woken ? ", woken as it finished" : ""));
        }
        try {
          // Everything is captured by value because the detached thread can outlive the round; its
          // own sender is counted before the thread starts.
          std::thread thread([hub, id, hook, sender = RoundSender(channel), adversary, services]() mutable {
            // Linux allows 15 characters in a thread name and rejects longer ones, which leaves 9
            // digits after the prefix.
            auto name = fmt::format("grade-{}", id).substr(0, 15);
            pthread_setname_np(pthread_self(), name.c_str());
            grade_mission_thread(hub, id, hook, std::move(sender), adversary, services);
          });
          thread.detach();
        } catch (const std::system_error& error) {
          // The slot is freed, but the id stays in `taken`, so this round does not try it again.
          log_mission(fmt::format("{} not graded: no thread could be started: {}", id, error.what()));
          erase(running, id);
        }
      }
    }
    write_grading_activity(lock_path, running.size(), slots);
    if (draining() && !drain_logged) {
      drain_logged = true;
      system::log_line("update",
                       fmt::format("merge line paused assigning new grading slots ({}/{} active): process is draining "
                                   "for an update restart",
                                   running.size(), slots));
    }
    // Nothing started above and nothing is left to wait for. A paused, handed back or draining
    // round reaches this point once its last grading has reported or been cut.
    if (running.empty()) break;

    RoundMessage message;
    auto received = channel->receive(message, SteadyClock::now() + slice);
    woken = false;
    if (received == RoundChannel::Received::SendersGone) break;
    if (received == RoundChannel::Received::TimedOut) {
      cut_hung_gradings(hub.hub_folder, SteadyClock::now());
      std::vector<std::int64_t> newly_cut;
      // The ids are only gathered inside the registry call; logging and file writing follow after
      // it. Reading the registry also finds entries that were cut elsewhere.
      with_in_flight_registry([&](std::vector<InFlightEntry>& entries) {
        for (const auto& entry : entries)
          if (entry.cut && same_folder(entry.hub_folder, hub.hub_folder) && contains(running, entry.mission) &&
              !contains(cut, entry.mission))
            newly_cut.push_back(entry.mission);
      });
      for (auto id : newly_cut) {
        erase(running, id);
        write_grading_activity(lock_path, running.size(), slots);
        cut.push_back(id);
        log_mission(fmt::format("merge line: round no longer waits for the cut grading of {} ({}/{} busy)", id,
                                running.size(), slots));
      }
      continue;
    }
    if (message.wake) {
      // Nothing else to do: the next pass fills the free slots, and the flag only marks those
      // starts in the log.
      woken = true;
      continue;
    }
    const auto id = message.mission;
    auto* failed = std::get_if<GradingFailed>(&message.outcome);
    // The slot was already freed when the grading was cut, so only the `cut` list changes. The
    // outcome is still handled below, but the mission gets no second start from it.
    if (contains(cut, id)) {
      erase(cut, id);
      log_mission(fmt::format("merge line: {} cut grading ended while its round still ran: {}", id,
                              failed ? failed->text : std::string()));
    } else {
      auto updated = updated_of(hub, id);
      erase(running, id);
      write_grading_activity(lock_path, running.size(), slots);
      if (std::holds_alternative<SentBack>(message.outcome)) {
        // The agent may finish again while the round lasts; the mission starts a second time only
        // if a new listing then finds it ready.
        if (!contains(again, id)) again.push_back(id);
      } else if (std::holds_alternative<Left>(message.outcome)) {
        std::erase_if(left_line, [&](const LeftEntry& e) { return e.id == id; });
        // The time recorded here is what a later listing compares with to see whether the mission
        // changed after it left.
        left_line.push_back({id, updated});
      }
    }
    if (failed) {
      log_mission(fmt::format("{} not graded: {}", id, failed->text));
      continue;
    }
    if (std::holds_alternative<Deferred>(message.outcome)) {
      if (auto record = hub::read_mission_file(hub.hub_folder, id)) {
        if (const auto* mark = record->extra.find("deferrals"); mark && mark->is_object()) {
          auto kind = mark->find("kind");
          // These two kinds stop new starts for the whole round; a deferral of another kind leaves
          // the remaining missions their turn. The merge lock belongs to the project, so the next
          // mission would meet the same holder.
          if (kind != mark->end() && kind->is_string() && (*kind == "git" || *kind == "lock")) paused = true;
        }
      }
    } else if (auto* sent = std::get_if<SentBack>(&message.outcome)) {
      // Delivered before the outcome is moved into the results, as `sent` points into the message.
      if (auto record = hub::read_mission_file(hub.hub_folder, id); record && deliver) deliver(*record, sent->words);
    }
    outcomes.emplace_back(id, std::move(message.outcome));
  }

  if (wake) {
    std::lock_guard held(wake->mutex);
    // Another round may have put its own sender into the slot since, and that one must stay.
    if (wake->sender == round_sender) wake->sender.reset();
  }
  round_sender.reset();
  hook->remove();
  // Results arrive as gradings finish and are put in the order of first starts. The stable sort
  // keeps two results of one mission in sequence: with 4 and 9 taken, arrivals 9, 4, 9 become 4,
  // 9, 9.
  std::stable_sort(outcomes.begin(), outcomes.end(), [&](const auto& a, const auto& b) {
    auto pos = [&](std::int64_t id) { return std::find(taken.begin(), taken.end(), id) - taken.begin(); };
    return pos(a.first) < pos(b.first);
  });
  std::vector<std::int64_t> ids = taken;
  for (auto id : due)
    if (!contains(ids, id)) ids.push_back(id);
  // Taken after the gradings have changed their records, so that round_needs_followup reacts only
  // to later changes. Due missions are included even if the round did not grade them.
  result.snapshot = snapshot_progress_marks(context, ids);
  // From here a late grading's send is refused, and its thread keeps the words for the agent
  // itself.
  channel->close();
  write_grading_activity(lock_path, 0, slots);
  result.outcomes = std::move(outcomes);
  result.taken = std::move(taken);
  result.due = std::move(due);
  result.paused = paused;
  return result;
}

GradingLineContext project_grading_context(mission::Hub hub, std::optional<std::chrono::nanoseconds> wake_base) {
  GradingLineContext context;
  context.hub = std::move(hub);
  context.slot_wish = grading_concurrency();
  context.wake_base = wake_base;
  return context;
}

RoundResult grade_project_round(const fs::path& hub_folder, WakeSlot* wake,
                                std::optional<std::chrono::nanoseconds> wake_base,
                                std::function<void(const hub::Mission&)> before_merge,
                                const WordDelivery& deliver) {
  auto hub = mission::open_hub(hub_folder);
  // The empty result looks like that of a round with no candidates; only the log tells them apart.
  if (!hub) {
    log_mission(fmt::format("grading round not run: {}", hub.error()));
    return {};
  }
  auto context = project_grading_context(std::move(*hub), wake_base);
  return grade_line_round(context, {}, std::move(before_merge), deliver, mission::AdversaryRunner::for_this_process(),
                          wake);
}

}  // namespace bm::merge
