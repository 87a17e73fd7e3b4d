#pragma once
#include <expected>
#include <string>

namespace bm::system {

// The failure of a file-system operation: the system's error number of the failing
// call, or one of our own kinds with its exact message.
struct IoError {
  enum class Kind { os, invalid_input, permission_denied, already_exists, write_zero };
  Kind kind = Kind::os;
  int os_error = 0;     // errno, for Kind::os
  std::string message;  // for our own kinds; empty for Kind::os

  // The text shown or logged: the message, or the system's text for the error number.
  std::string text() const;
  static IoError from_errno(int error);
  static IoError of(Kind kind, std::string message);
};

template <typename T>
using IoResult = std::expected<T, IoError>;

}  // namespace bm::system
