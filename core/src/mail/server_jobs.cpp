#include "mail/server_jobs.h"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <map>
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

struct Queue {
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<MailServerJob> jobs;  // guarded by lock
  std::size_t working = 0;         // jobs taken off the queue and not done yet; guarded by lock
  bool started = false;            // guarded by lock
};

Queue& queue() {
  static Queue* instance = new Queue();  // lives on past exit: the worker may still hold it
  return *instance;
}

using Sessions = std::map<std::pair<std::string, std::string>, ImapSession>;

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

void run_job(Sessions& sessions, const MailServerJob& job) {
  std::string_view action = mail_action_name(job.action);
  auto key = std::make_pair(job.data_dir.string(), job.account_id);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto open = sessions.find(key);
    if (open == sessions.end()) {
      auto accounts = load_mail_accounts(job.data_dir);
      const AccountFile* account = nullptr;
      if (accounts)
        for (const AccountFile& a : *accounts)
          if (a.id == job.account_id) {
            account = &a;
            break;
          }
      if (!account) {
        system::log_line("mail", fmt::format("server {} skipped: account {} is gone", action, job.account_id));
        return;
      }
      auto session = imap_connect(*account);
      if (!session) {
        system::log_line("mail", fmt::format("server {} skipped for {}: {}", action, job.account_id, session.error()));
        return;
      }
      open = sessions.emplace(key, std::move(*session)).first;
    }
    auto done = apply(open->second, job);
    if (done) {
      system::log_line("mail", fmt::format("server marked {} uid(s) {} in {}", job.uids.size(), action, job.folder));
      return;
    }
    system::log_line("mail", fmt::format("server {} failed in {} ({} uid(s)), try {} of 2: {}", action, job.folder,
                                         job.uids.size(), attempt, done.error()));
    // The session may stand anywhere in a reply now; the retry signs in afresh.
    imap_logout(std::move(open->second));
    sessions.erase(open);
  }
}

// Works the queue off; with `until_empty` it returns once the queue is empty.
void mail_server_worker(bool until_empty) {
  Sessions sessions;
  Queue& q = queue();
  for (;;) {
    MailServerJob job;
    {
      std::unique_lock guard(q.lock);
      if (until_empty && q.jobs.empty()) break;
      q.wake.wait(guard, [&] { return !q.jobs.empty(); });
      job = std::move(q.jobs.front());
      q.jobs.pop_front();
      ++q.working;
    }
    run_job(sessions, job);
    std::lock_guard guard(q.lock);
    --q.working;
    if (q.jobs.empty() && q.working == 0) q.idle.notify_all();
  }
  for (auto& [key, session] : sessions) imap_logout(std::move(session));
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
  bool start = false;
  {
    std::lock_guard guard(q.lock);
    for (MailServerJob& job : jobs) q.jobs.push_back(std::move(job));
    start = !q.started;
    q.started = true;
  }
  q.wake.notify_one();
  if (!start) return;
  auto started = system::spawn_detached("mail-server", 0, [] { mail_server_worker(false); });
  if (started) return;
  {
    std::lock_guard guard(q.lock);
    q.started = false;
  }
  system::log_line("mail", "mail server worker could not start: changes go to the server on this thread");
  mail_server_worker(true);
}

bool wait_mail_server_jobs(std::chrono::nanoseconds limit) {
  Queue& q = queue();
  std::unique_lock guard(q.lock);
  return q.idle.wait_for(guard, limit, [&] { return q.jobs.empty() && q.working == 0; });
}

}  // namespace bm::mail
