// Random tokens and item ids from the operating system's random source. A failing
// random source is a program fault: the process stops rather than use weak bytes.
#pragma once
#include <cstddef>
#include <string>

namespace bm::vault {

std::string random_bytes(std::size_t n);
// n random bytes as 2n lower-case hexadecimal digits.
std::string random_hex(std::size_t n);
// A random version-4 UUID, lower-case 8-4-4-4-12.
std::string new_item_id();

}  // namespace bm::vault
