// What a thread is busy with, for whoever looks at the process's threads.
#pragma once
#include <string>

namespace bm::reliability {

// The calling thread's label; empty when none was set.
const std::string& thread_activity_label();

// Sets the calling thread's label for the scope's life and puts the previous one back.
class ActivityLabel {
 public:
  explicit ActivityLabel(std::string label);
  ~ActivityLabel();
  ActivityLabel(const ActivityLabel&) = delete;
  ActivityLabel& operator=(const ActivityLabel&) = delete;

 private:
  std::string m_previous;
};

}  // namespace bm::reliability
