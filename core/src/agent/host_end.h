// Asking a session's terminal host to end its program and itself, and waiting for it.
#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace bm::agent {

// Whether the host went: it reported the program's end or dropped the connection within
// the waiting time, or its socket file was gone within the same time again after that.
// The terminal client's sentence when the host cannot be reached or the ask not sent.
[[nodiscard]] std::expected<bool, std::string> ask_host_end(const std::filesystem::path& socket, std::chrono::nanoseconds waiting);

}  // namespace bm::agent
