#pragma once
// Small helpers the system tests share.
#include <filesystem>
#include <ostream>
#include <string>

#include "system/host_load.h"

namespace bm::system::test {

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);
// The permission bits of a path, not following a link.
unsigned mode_of(const std::filesystem::path& path);
// The app log's lines so far (empty when there is no log).
std::string app_log();

}  // namespace bm::system::test

namespace bm::system {
// Readable failure output for wait details.
void PrintTo(const WaitDetail& detail, std::ostream* out);
void PrintTo(const Wait& wait, std::ostream* out);
}  // namespace bm::system
