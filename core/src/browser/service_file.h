#pragma once
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::browser {

// `desktop-browser.json` in the data folder: how agent tools find the agent browser
// service of a running program (its loopback port and secret token).
inline constexpr std::string_view kServiceFileName = "desktop-browser.json";

struct ServiceFile {
  std::uint16_t port = 0;
  std::string token;
  std::uint32_t pid = 0;
  std::string backend = "chrome";
  bool operator==(const ServiceFile&) const = default;
};

// One compact object: port, token, pid, backend.
std::string service_file_json(const ServiceFile& file);
// Written whole; the folder is made first when it is missing.
[[nodiscard]] std::expected<void, std::string> write_service_file(const std::filesystem::path& data, const ServiceFile& file);
std::optional<ServiceFile> read_service_file(const std::filesystem::path& data);
// Deletes the file only when it names this pid; every failure leaves things as they are.
void remove_service_file_of(const std::filesystem::path& data, pid_t pid);

// 32 bytes of the system's random source as 64 lowercase hexadecimal digits. The
// program stops when the random source fails: a guessable token is worse than none.
std::string new_service_token();

}  // namespace bm::browser
