#include "bot/wake_runner.h"

#include <algorithm>
#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <optional>
#include <semaphore>

#include "bot/wake_prune.h"
#include "hub/hub_folders.h"
#include "system/log.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kJobStackBytes = 256 * 1024;
constexpr std::size_t kWatchStackBytes = 512 * 1024;

std::mutex g_hooks_lock;
JudgmentRunner g_judgment_runner;
WorkflowStarter g_workflow_starter;

std::counting_semaphore<kJudgmentsAtOnce>& judgment_slots() {
  static std::counting_semaphore<kJudgmentsAtOnce> slots(kJudgmentsAtOnce);
  return slots;
}
std::counting_semaphore<kProbesAtOnce>& probe_slots() {
  static std::counting_semaphore<kProbesAtOnce> slots(kProbesAtOnce);
  return slots;
}

template <typename Slots>
struct SlotHold {
  explicit SlotHold(Slots& slots) : m_slots(slots) { m_slots.acquire(); }
  ~SlotHold() { m_slots.release(); }
  Slots& m_slots;
};

}  // namespace

void set_judgment_runner(JudgmentRunner runner) {
  std::lock_guard guard(g_hooks_lock);
  g_judgment_runner = std::move(runner);
}

void set_workflow_starter(WorkflowStarter starter) {
  std::lock_guard guard(g_hooks_lock);
  g_workflow_starter = std::move(starter);
}

BotWatchRunner::BotWatchRunner(fs::path data) : m_data(std::move(data)) {}

BotWatchRunner::~BotWatchRunner() { stop(); }

bool BotWatchRunner::start() {
  auto thread = system::spawn_joinable("bot-watch", kWatchStackBytes, [this] { loop(); });
  if (!thread) {
    system::log_line("app", fmt::format("no thread for bot-watch: {}", thread.error()));
    return false;
  }
  m_thread = std::move(*thread);
  return true;
}

void BotWatchRunner::stop() {
  {
    std::lock_guard guard(m_lock);
    m_stopping = true;
  }
  m_changed.notify_all();
  m_thread.join();
  std::list<Job> jobs;
  {
    std::lock_guard guard(m_jobs_lock);
    jobs.swap(m_jobs);
  }
  for (auto& job : jobs) job.thread.join();
}

void BotWatchRunner::wake(const fs::path& hub, std::string reason) {
  {
    std::lock_guard guard(m_lock);
    m_asked.insert_or_assign(hub, std::move(reason));
  }
  m_changed.notify_all();
}

void BotWatchRunner::wake_all(std::string reason) {
  {
    std::lock_guard guard(m_lock);
    m_wake_all = true;
    for (const auto& [hub, next] : m_next) m_asked.insert_or_assign(hub, reason);
  }
  m_changed.notify_all();
}

void BotWatchRunner::loop() {
  while (true) {
    std::vector<SweepProject> due;
    {
      std::unique_lock guard(m_lock);
      while (!m_stopping) {
        double now = watch_now();
        bool any = m_wake_all || !m_asked.empty();
        std::optional<double> earliest;
        for (const auto& [hub, next] : m_next) {
          if (next <= now) any = true;
          if (!earliest || next < *earliest) earliest = next;
        }
        if (any) break;
        double wait = earliest ? std::clamp(*earliest - now, 0.05, 300.0) : 300.0;
        m_changed.wait_for(guard, std::chrono::duration<double>(wait));
      }
      if (m_stopping) return;
      double now = watch_now();
      bool all = m_wake_all;
      m_wake_all = false;
      // Projects come and go with the project list.
      std::map<fs::path, double> known;
      for (const auto& project : hub::list_project_hubs(m_data)) {
        fs::path hub = hub::hub_root(m_data) / project.folder;
        auto it = m_next.find(hub);
        known.emplace(hub, it != m_next.end() ? it->second : now);
      }
      for (const auto& [hub, reason] : m_asked)
        if (!known.contains(hub)) known.emplace(hub, now);
      m_next = std::move(known);
      for (const auto& [hub, next] : m_next) {
        auto asked = m_asked.find(hub);
        if (asked != m_asked.end()) due.push_back({hub, asked->second});
        else if (all || next <= now) due.push_back({hub, all ? "start" : "timer"});
      }
      m_asked.clear();
    }
    // Deleted projects leave the remembered web answers and GitHub listings with them.
    prune_bot_wake_state(m_data);
    SweepResult sweep = sweep_bot_watch(m_state, m_data, due, watch_now());
    {
      std::lock_guard guard(m_lock);
      for (const auto& [hub, next] : sweep.next_looks) m_next.insert_or_assign(hub, next);
    }
    start_jobs(std::move(sweep));
    ++m_sweeps;
    reap_done_jobs();
  }
}

void BotWatchRunner::spawn_job(const char* name, std::function<void()> body, const char* failure) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto thread = system::spawn_joinable(name, kJobStackBytes, [body = std::move(body), done] {
    body();
    done->store(true);
  });
  if (!thread) {
    system::log_line("app", fmt::format("no thread for {}: {}", name, thread.error()));
    system::log_line("bot", failure);
    return;
  }
  std::lock_guard guard(m_jobs_lock);
  m_jobs.push_back({std::move(*thread), std::move(done)});
}

void BotWatchRunner::reap_done_jobs() {
  std::list<Job> finished;
  {
    std::lock_guard guard(m_jobs_lock);
    for (auto it = m_jobs.begin(); it != m_jobs.end();)
      if (it->done->load()) finished.splice(finished.end(), m_jobs, it++);
      else ++it;
  }
  for (auto& job : finished) job.thread.join();
}

void BotWatchRunner::start_jobs(SweepResult sweep) {
  WorkflowStarter starter;
  {
    std::lock_guard guard(g_hooks_lock);
    starter = g_workflow_starter;
  }
  for (const auto& [hub, run] : sweep.workflow_runs) {
    if (starter) starter(run, hub);
    else system::log_line("workflow", fmt::format("bot wake: {} has no workflow starter installed", run.bot.name));
  }
  for (auto& job : sweep.judgments) {
    auto shared = std::make_shared<JudgmentJob>(std::move(job));
    spawn_job("bot-judgment", [this, shared] {
      SlotHold hold(judgment_slots());
      const auto started = std::chrono::steady_clock::now();
      // The run may take the job over; what the end needs is kept first.
      const fs::path hub = shared->hub_dir;
      const std::string bot_name = shared->bot.name;
      JudgmentRunner runner;
      {
        std::lock_guard guard(g_hooks_lock);
        runner = g_judgment_runner;
      }
      std::string word = "nothing";
      try {
        if (runner) word = runner(*shared);
        else system::log_line("bot", fmt::format("bot wake: {} has no judgment run installed", bot_name));
      } catch (...) {
        word = "a panic";
      }
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
      system::log_line("bot", fmt::format("bot wake: {}/{} judgment ended with {} after {}ms off the watch thread",
                                          hub.filename().string(), bot_name, word, ms));
      shared->in_flight.release();
      wake(hub, "judgment done");
    }, "bot wake: a judgment could not get a thread; the bot looks again on its next wake");
  }
  for (auto& job : sweep.probes) {
    auto shared = std::make_shared<ProbeJob>(std::move(job));
    spawn_job("bot-probe", [this, shared] {
      SlotHold hold(probe_slots());
      fs::path hub = shared->hub_dir;
      std::string hub_name = hub.filename().string();
      try {
        ProbeResult result = run_watch_probe(std::move(*shared));
        if (result.exit_code != 0)
          system::log_line("bot", fmt::format("bot wake: {} probe ended with exit {} off the watch thread", hub_name,
                                              result.exit_code));
      } catch (...) {
        system::log_line("bot", fmt::format("bot wake: {} probe panicked off the watch thread", hub_name));
      }
      shared->claim.release();
      wake(hub, "probe done");
    }, "bot wake: a probe could not get a thread; the bot asks for it again on its next wake");
  }
}

}  // namespace bm::bot
