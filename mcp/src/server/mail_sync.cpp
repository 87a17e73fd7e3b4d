#include "server/mail_sync.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "mail/server_jobs.h"
#include "system/log.h"

namespace bm::mcp {
namespace {

struct Pending {
  std::mutex lock;
  std::condition_variable drained;
  int count = 0;  // guarded by lock
};

Pending& pending() {
  static Pending instance;
  return instance;
}

}  // namespace

MailPush::MailPush() {
  std::lock_guard guard(pending().lock);
  ++pending().count;
}

MailPush::~MailPush() {
  std::lock_guard guard(pending().lock);
  if (--pending().count == 0) pending().drained.notify_all();
}

bool wait_for_mail_sync(std::chrono::nanoseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  {
    std::unique_lock guard(pending().lock);
    if (!pending().drained.wait_until(guard, deadline, [] { return pending().count == 0; })) return false;
  }
  // Marks, moves and deletes queued by the mail store go to the server on its own thread.
  auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
  return mail::wait_mail_server_jobs(left);
}

void finish_mail_sync() {
  if (!wait_for_mail_sync(std::chrono::seconds(10))) {
    system::log_line("mail", "exit with mail changes not yet on the server after 10 s");
  }
}

}  // namespace bm::mcp
