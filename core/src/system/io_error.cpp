#include "system/io_error.h"

#include <cstring>

namespace bm::system {

std::string IoError::text() const {
  if (kind != Kind::os) return message;
  char buffer[256];
  // The GNU strerror_r gives a pointer that may or may not be the buffer.
  return ::strerror_r(os_error, buffer, sizeof buffer);
}

IoError IoError::from_errno(int error) { return IoError{Kind::os, error, {}}; }

IoError IoError::of(Kind kind, std::string message) { return IoError{kind, 0, std::move(message)}; }

}  // namespace bm::system
