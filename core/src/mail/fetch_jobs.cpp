/*
 * Runs mail work on detached threads and lets callers wait for it with a deadline. Three entry
 * points turn a sync, an older-mail fetch and a server search into a key and a closure, which one
 * shared function starts or joins. The job object, held by shared pointer, carries the outcome
 * from the worker to the callers, while a process-wide registry maps keys to unfinished jobs. Each
 * has its own mutex, and no thread here holds both at once.
 */
#include "mail/fetch_jobs.h"

#include <fmt/format.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "mail/older_mail.h"
#include "mail/sync_run.h"
#include "system/log.h"
#include "system/threads.h"

namespace bm::mail {
namespace fs = std::filesystem;
namespace {

constexpr unsigned kOlderPerFolder = 100;
constexpr unsigned kSearchLimit = 50;

// The mutex guards the outcome, and the condition is signalled once the state leaves running.
struct MailJob {
  std::mutex lock;
  std::condition_variable done;
  MailJobOutcome outcome;
};

struct Registry {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<MailJob>> jobs;
};

// Never destroyed: a worker may still end while the program ends.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// Work for no particular account gets "*" in its key, so it never joins a job for a single
// account.
std::string account_key(const std::optional<std::string>& account) { return account ? *account : std::string("*"); }

MailJobResult result_of(const OlderMailOutcome& o) { return {o.errors, o.kept, o.nothing_older_left}; }

}  // namespace

// A caller that joins has its own work dropped and gets the outcome of the running job. Its wait
// still limits only its own waiting.
MailJobOutcome run_keyed_mail_job(const std::string& key, MailJobWork work, std::chrono::nanoseconds wait) {
  std::shared_ptr<MailJob> job;
  {
    // Held until the new job is in the map. A worker that ends at once must wait for this lock
    // before it removes its entry, otherwise the entry would be added afterwards and stay for
    // good.
    std::lock_guard guard(registry().lock);
    if (auto it = registry().jobs.find(key); it != registry().jobs.end()) {
      job = it->second;
    } else {
      job = std::make_shared<MailJob>();
      // The part before the first bar names the work in the log: "sync|/data|*" gives "sync".
      const std::string kind = key.substr(0, key.find('|'));
      auto started = system::spawn_detached("mail-fetch", 0, [job, key, kind, work = std::move(work), wait] {
        const auto start = std::chrono::steady_clock::now();
        auto done = work();
        {
          // The outcome is published before the registry entry goes, so a caller that finds the
          // job in between gets the finished result without waiting.
          std::lock_guard hold(job->lock);
          if (done) {
            job->outcome.state = MailJobOutcome::State::finished;
            job->outcome.result = std::move(*done);
          } else {
            job->outcome.state = MailJobOutcome::State::failed;
            job->outcome.error = std::move(done.error());
          }
        }
        job->done.notify_all();
        {
          std::lock_guard hold(registry().lock);
          if (auto it = registry().jobs.find(key); it != registry().jobs.end() && it->second == job)
            registry().jobs.erase(it);
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed > wait)
          system::log_line("mail", fmt::format("mail {} finished in the background after {} ms", kind,
                                               std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
      });
      if (!started) {
        system::log_line("mail", fmt::format("mail fetch thread did not start: {}", started.error()));
        return {MailJobOutcome::State::failed, fmt::format("The mail fetch could not start: {}", started.error()), {}};
      }
      registry().jobs.emplace(key, job);
    }
  }
  std::unique_lock hold(job->lock);
  // A negative wait counts as zero: the state is checked once, and a job still at work is returned
  // as running.
  const auto until = std::chrono::steady_clock::now() + std::max(wait, std::chrono::nanoseconds(0));
  job->done.wait_until(hold, until, [&] { return job->outcome.state != MailJobOutcome::State::running; });
  return job->outcome;
}

MailJobOutcome fetch_mail_with_deadline(const fs::path& data, const std::optional<std::string>& account,
                                        std::chrono::nanoseconds wait) {
  return run_keyed_mail_job(
      fmt::format("sync|{}|{}", data.string(), account_key(account)),
      [data, account]() -> std::expected<MailJobResult, std::string> {
        auto run = sync_all_mail(data, account, standard_sync_scans());
        if (!run) return std::unexpected(run.error());
        return MailJobResult{run->errors, run->added_messages, false};
      },
      wait);
}

MailJobOutcome fetch_older_mail_with_deadline(const fs::path& data, const std::optional<std::string>& account,
                                              std::string_view folder, std::chrono::nanoseconds wait) {
  return run_keyed_mail_job(
      fmt::format("older|{}|{}|{}", data.string(), account_key(account), folder),
      [data, account, folder = std::string(folder)]() -> std::expected<MailJobResult, std::string> {
        auto older = fetch_older_mail(data, account, folder, kOlderPerFolder);
        if (!older) return std::unexpected(older.error());
        return result_of(*older);
      },
      wait);
}

MailJobOutcome search_mail_with_deadline(const fs::path& data, const std::optional<std::string>& account,
                                         std::string_view folder, std::string_view text,
                                         std::chrono::nanoseconds wait) {
  return run_keyed_mail_job(
      fmt::format("search|{}|{}|{}|{}", data.string(), account_key(account), folder, text),
      [data, account, folder = std::string(folder),
       text = std::string(text)]() -> std::expected<MailJobResult, std::string> {
        auto found = search_mail_on_server(data, account, folder, text, kSearchLimit);
        if (!found) return std::unexpected(found.error());
        MailJobResult r = result_of(*found);
        // The shared conversion fills this with "nothing older left", which has no meaning for a
        // search.
        r.flag = false;
        return r;
      },
      wait);
}

}  // namespace bm::mail
