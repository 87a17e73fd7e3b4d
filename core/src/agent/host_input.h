// Keystrokes on their way to the program: the terminal takes them only as fast as the
// program reads, so they wait here while the host goes on serving output and peeks.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace bm::agent {

// Past this many waiting bytes the host stops reading its viewer until the program
// has taken some, so a paste into a program that does not read costs bounded memory.
inline constexpr std::size_t kInputBacklogLimit = 1 << 20;

class InputBacklog {
 public:
  void append(std::string_view bytes);
  // The oldest bytes still waiting.
  std::string_view front() const { return std::string_view(m_bytes).substr(m_taken); }
  // The program's terminal took the first n bytes of front().
  void consume(std::size_t n);
  void clear();
  std::size_t size() const { return m_bytes.size() - m_taken; }
  bool empty() const { return size() == 0; }
  bool full() const { return size() >= kInputBacklogLimit; }

 private:
  std::string m_bytes;
  std::size_t m_taken = 0;  // bytes at the front already written
};

// Writes what the terminal takes without blocking; true while the terminal stays usable.
// A failure other than a full terminal drops the waiting bytes (the program cannot get them).
bool write_backlog(int fd, InputBacklog& backlog);

}  // namespace bm::agent
