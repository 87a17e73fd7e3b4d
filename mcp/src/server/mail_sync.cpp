#include "server/mail_sync.h"

#include <condition_variable>
#include <mutex>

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
  std::unique_lock guard(pending().lock);
  return pending().drained.wait_for(guard, limit, [] { return pending().count == 0; });
}

void finish_mail_sync() {
  if (!wait_for_mail_sync(std::chrono::seconds(10))) {
    system::log_line("mail", "exit with mail changes not yet on the server after 10 s");
  }
}

}  // namespace bm::mcp
