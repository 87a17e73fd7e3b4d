/*
 * Writes, reads and removes the small JSON file that names the running service, and makes the
 * token stored in it. Writing and reading use the same four keys, so a change to one side needs
 * the other. Reading treats a missing, broken or incomplete file alike, as no service.
 */
#include "browser/service_file.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "system/atomic_file.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/posix.h"

namespace bm::browser {

namespace fs = std::filesystem;

std::string service_file_json(const ServiceFile& file) {
  Json object = Json::object();
  object["port"] = file.port;
  object["token"] = file.token;
  object["pid"] = file.pid;
  object["backend"] = file.backend;
  return system::json_text(object);
}

[[nodiscard]] std::expected<void, std::string> write_service_file(const fs::path& data, const ServiceFile& file) {
  std::error_code error;
  if (!fs::is_directory(data, error)) {
    fs::create_directories(data, error);
    if (error) return std::unexpected(error.message());
  }
  // Replaced atomically, so a reader sees either the old file or the new one and not half of it.
  auto written = system::write_file_atomic(data / kServiceFileName, service_file_json(file));
  if (!written) return std::unexpected(written.error().text());
  return {};
}

std::optional<ServiceFile> read_service_file(const fs::path& data) {
  auto text = system::posix::read_file(data / kServiceFileName);
  if (!text) return std::nullopt;
  // Parsed without exceptions: broken text gives a discarded value, which the object check below
  // turns away.
  Json object = Json::parse(*text, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  auto port = object.find("port");
  auto token = object.find("token");
  auto pid = object.find("pid");
  auto backend = object.find("backend");
  // All four keys must be there with the right type, since the typed reads below would throw on
  // another type.
  if (port == object.end() || !port->is_number_unsigned() || token == object.end() || !token->is_string() ||
      pid == object.end() || !pid->is_number_unsigned() || backend == object.end() || !backend->is_string())
    return std::nullopt;
  return ServiceFile{port->get<std::uint16_t>(), token->get<std::string>(), pid->get<std::uint32_t>(),
                     backend->get<std::string>()};
}

void remove_service_file_of(const fs::path& data, pid_t pid) {
  auto text = system::posix::read_file(data / kServiceFileName);
  if (!text) return;
  Json object = Json::parse(*text, nullptr, false);
  if (!object.is_object()) return;
  auto named = object.find("pid");
  // A negative pid is turned away before the cast, which would make it a huge unsigned number. A
  // file naming another process stays, so a program that is closing does not remove its
  // successor's entry.
  if (named == object.end() || !named->is_number_unsigned() || pid < 0 ||
      named->get<std::uint64_t>() != static_cast<std::uint64_t>(pid))
    return;
  (void)system::posix::unlink(data / kServiceFileName);
}

std::string new_service_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::fputs("the system random source failed\n", stderr);
    std::abort();
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  // Each byte gives two digits, high half first: 0xa7 becomes "a7", so 32 bytes fill the 64
  // reserved characters.
  for (unsigned char byte : bytes) {
    token.push_back(kDigits[byte >> 4]);
    token.push_back(kDigits[byte & 0xf]);
  }
  return token;
}

}  // namespace bm::browser
