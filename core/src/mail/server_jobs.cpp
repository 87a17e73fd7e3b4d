#include "mail/server_jobs.h"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <algorithm>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>

#include "mail/accounts.h"
#include "mail/imap_change.h"
#include "mail/imap_session.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/threads.h"

namespace bm::mail {
namespace {

constexpr auto kIdleEnd = std::chrono::milliseconds(300);

struct Queue {
  std::mutex lock;
  std::condition_variable changed;  // jobs came, a batch ended, or the worker stopped
  std::deque<MailServerJob> jobs;   // guarded by lock
  std::size_t batch = 0;            // jobs of the batch being worked on; guarded by lock
  bool running = false;             // a worker runs; guarded by lock
};

Queue& queue() {
  static Queue* instance = new Queue();  // lives on past exit: the worker may still hold it
  return *instance;
}

// One signed-in session per store folder and account, kept while the worker runs.
struct CachedSession {
  std::filesystem::path store;
  std::string account_id;
  ImapSession session;
};
using Sessions = std::vector<CachedSession>;

std::expected<void, std::string> apply(ImapSession& session, const MailServerJob& job) {
  switch (job.action) {
    case MailAction::Read: return imap_store_flags(session, job.folder, job.uids, "\\Seen", true);
    case MailAction::Unread: return imap_store_flags(session, job.folder, job.uids, "\\Seen", false);
    case MailAction::Star: return imap_store_flags(session, job.folder, job.uids, "\\Flagged", true);
    case MailAction::Unstar: return imap_store_flags(session, job.folder, job.uids, "\\Flagged", false);
    case MailAction::Delete: return imap_delete_uids(session, job.folder, job.uids);
    case MailAction::Archive:
    case MailAction::Trash: return imap_move_uids(session, job.folder, job.uids, job.target_folder);
  }
  return {};
}

bool same_entry(const CachedSession& entry, const MailServerJob& job) {
  return entry.store == job.data_dir && entry.account_id == job.account_id;
}

void run_job(Sessions& sessions, const MailServerJob& job) {
  std::string_view action = mail_action_name(job.action);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto open = std::ranges::find_if(sessions, [&](const CachedSession& e) { return same_entry(e, job); });
    if (open == sessions.end()) {
      auto accounts = load_mail_accounts(job.data_dir);
      if (!accounts) return;  // an unreadable accounts file was reported where it is read
      auto account = std::ranges::find_if(*accounts, [&](const AccountFile& a) { return a.id == job.account_id; });
      if (account == accounts->end()) {
        system::log_line("mail", fmt::format("server {} skipped: account {} is gone", action, job.account_id));
        return;
      }
      auto session = imap_connect(*account);
      if (!session) {
        system::log_line("mail", fmt::format("server {} skipped for {}: {}", action, account->email, session.error()));
        return;
      }
      sessions.push_back({job.data_dir, job.account_id, std::move(*session)});
      open = std::prev(sessions.end());
    }
    auto done = apply(open->session, job);
    if (done) {
      system::log_line("mail", fmt::format("server marked {} uid(s) {} in {}", job.uids.size(), action, job.folder));
      return;
    }
    system::log_line("mail", fmt::format("server {} failed in {} ({} uid(s)), try {} of 2: {}", action, job.folder,
                                         job.uids.size(), attempt, done.error()));
    // The session may stand anywhere in a reply now: it is closed without a word, and the
    // retry signs in afresh.
    std::erase_if(sessions, [&](const CachedSession& e) { return same_entry(e, job); });
  }
}

// Works off the queue a batch at a time; ends after 300 ms without work, signing out.
void mail_server_worker() {
  Sessions sessions;
  Queue& q = queue();
  std::unique_lock guard(q.lock);
  for (;;) {
    const auto until = std::chrono::steady_clock::now() + kIdleEnd;
    if (!q.changed.wait_until(guard, until, [&] { return !q.jobs.empty(); })) {
      if (!sessions.empty()) {
        guard.unlock();
        for (CachedSession& entry : sessions) imap_logout(std::move(entry.session));
        sessions.clear();
        guard.lock();
        if (!q.jobs.empty()) continue;  // queued while signing out: this worker takes them
      }
      q.running = false;
      q.changed.notify_all();
      return;
    }
    std::vector<MailServerJob> batch(std::make_move_iterator(q.jobs.begin()), std::make_move_iterator(q.jobs.end()));
    q.jobs.clear();
    q.batch = batch.size();
    guard.unlock();
    for (const MailServerJob& job : batch) run_job(sessions, job);
    guard.lock();
    q.batch = 0;
    q.changed.notify_all();
  }
}

}  // namespace

std::string_view mail_action_name(MailAction action) {
  switch (action) {
    case MailAction::Read: return "Read";
    case MailAction::Unread: return "Unread";
    case MailAction::Star: return "Star";
    case MailAction::Unstar: return "Unstar";
    case MailAction::Archive: return "Archive";
    case MailAction::Trash: return "Trash";
    case MailAction::Delete: return "Delete";
  }
  return "Read";
}

void queue_mail_server_jobs(std::vector<MailServerJob> jobs) {
  if (jobs.empty()) return;
  Queue& q = queue();
  {
    std::lock_guard guard(q.lock);
    for (MailServerJob& job : jobs) q.jobs.push_back(std::move(job));
    q.changed.notify_all();
    if (q.running) return;
    q.running = true;
  }
  if (system::spawn_detached("mail-server", 0, [] { mail_server_worker(); })) return;
  system::log_line("mail", "mail server worker could not start: changes go to the server on this thread");
  mail_server_worker();
}

bool wait_mail_server_jobs(std::chrono::nanoseconds limit) {
  Queue& q = queue();
  std::unique_lock guard(q.lock);
  return q.changed.wait_for(guard, limit, [&] { return q.jobs.empty() && q.batch == 0; });
}

bool wait_mail_server_worker_end(std::chrono::nanoseconds limit) {
  Queue& q = queue();
  std::unique_lock guard(q.lock);
  return q.changed.wait_for(guard, limit, [&] { return !q.running; });
}

}  // namespace bm::mail
