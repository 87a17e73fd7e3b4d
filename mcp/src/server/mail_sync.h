#pragma once
#include <chrono>

namespace bm::mcp {

// Mail changes this process has made that are still being pushed to the mail
// server. A pusher holds a MailPush for as long as its change is on the way.
class MailPush {
 public:
  MailPush();
  ~MailPush();
  MailPush(const MailPush&) = delete;
  MailPush& operator=(const MailPush&) = delete;
};

// Waits until no change is on its way (held pushes and the mail store's queue of
// server changes) or the limit has passed; true when nothing is outstanding.
bool wait_for_mail_sync(std::chrono::nanoseconds limit);

// The entry's wait before a mail-touching mode ends: up to 10 s, then one log
// line when changes are still outstanding. Never changes the exit status.
void finish_mail_sync();

}  // namespace bm::mcp
